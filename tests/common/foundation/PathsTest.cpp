/*
 * Checks the path helpers: splitting path text, querying the file system, judging whether names
 * are acceptable, and handing a file to the desktop's handler. Tests that need real files create
 * them in a temporary folder of their own, while the purely textual ones use fixed strings.
 * Results that denote a folder end in a slash, which callers can rely on when they append a name.
 * The handler test changes PATH for the whole process and has to put it back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "UtilPaths.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

TEST(Paths, AddBackslash) {
    // The separator added is a forward slash. Empty text stays empty; a slash added to it would
    // turn it into the root folder.
    EXPECT_EQ(Util::AddBackslash(""), "");
    EXPECT_EQ(Util::AddBackslash("/x"), "/x/");
    EXPECT_EQ(Util::AddBackslash("/x/"), "/x/");
}

TEST(Paths, SelfAndAppPath) {
    const std::string self = Util::Self();
    // Linux keeps /proc/self/exe as a link to the running program, which gives an independent
    // answer to compare with.
    EXPECT_EQ(fs::canonical("/proc/self/exe").string(), self);
    EXPECT_EQ(Util::AppPath(), self.substr(0, self.rfind('/') + 1));
    EXPECT_EQ(Util::AppPath().back(), '/');
}

TEST(Paths, SplittingPaths) {
    TempDir dir;
    EXPECT_EQ(Util::GetDirectory("/x/file.txt"), "/x/");
    // An existing folder given without a final slash is returned whole, not cut to its parent.
    // This depends on the file system, hence the real folder; the other cases are cut after the
    // last slash.
    EXPECT_EQ(Util::GetDirectory(dir.Path()), dir.Path() + "/");
    EXPECT_EQ(Util::GetDirectory("/x/"), "/x/");
    EXPECT_EQ(Util::GetDirectory("file.txt"), "");
    EXPECT_EQ(Util::GetFilename("/a/b.c"), "b.c");
    EXPECT_EQ(Util::GetFilename("b"), "b");
    // A dot in a folder's name starts no extension, and of several dots in the file name only the
    // last one counts.
    EXPECT_EQ(Util::StripExtension("/a.b/file"), "/a.b/file");
    EXPECT_EQ(Util::StripExtension("/dir/file.tar.gz"), "/dir/file.tar");
    // The second argument keeps the dot in the result; the letter case is left as it is.
    EXPECT_EQ(Util::GetExtension("file.MDB", true), ".MDB");
    EXPECT_EQ(Util::GetExtension("file.MDB"), "MDB");
    EXPECT_EQ(Util::GetExtension("/a.b/file", true), "");
}

TEST(Paths, ExistenceAndWildcards) {
    TempDir dir;
    WriteFileText(dir / "one.mdb", "x");
    // A folder named like a database file: neither an exact name nor a pattern may count it as a
    // file. The pattern "sub*" matches nothing else, so it has to give false.
    fs::create_directory(dir / "sub.mdb");
    EXPECT_TRUE(Util::FileExists(dir / "one.mdb"));
    EXPECT_FALSE(Util::FileExists(dir / "sub.mdb"));
    EXPECT_FALSE(Util::FileExists(dir.Path() + "/"));
    EXPECT_FALSE(Util::FileExists(""));
    EXPECT_TRUE(Util::FileExists(dir / "*.mdb", true));
    EXPECT_FALSE(Util::FileExists(dir / "sub*", true));
    EXPECT_FALSE(Util::FileExists(dir / "*.none", true));
    EXPECT_TRUE(Util::DirExists(dir / "sub.mdb/"));
    EXPECT_FALSE(Util::DirExists(""));
    EXPECT_FALSE(Util::DirExists(dir / "one.mdb"));
}

TEST(Paths, CreateLongDirectory) {
    TempDir dir;
    std::string error;
    EXPECT_TRUE(Util::CreateLongDirectory(dir / "a/b/c", &error));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(Util::CreateLongDirectory(dir / "a/b/c/", &error));  // exists: nothing to do
    WriteFileText(dir / "file", "x");
    EXPECT_FALSE(Util::CreateLongDirectory(dir / "file/below", &error));  // a level that cannot be made
}

TEST(Paths, DoesDirectoryContainFilesOrFolders) {
    TempDir dir;
    fs::create_directories(dir / "only/empty/deeper");
    // With false as the last argument a subfolder is enough. With true only files count, at
    // whatever depth: the nested empty folders give false until f is written three levels down.
    EXPECT_TRUE(Util::DoesDirectoryContainFilesOrFolders(dir / "only", "", false));
    EXPECT_FALSE(Util::DoesDirectoryContainFilesOrFolders(dir / "only", "", true));
    WriteFileText(dir / "only/empty/deeper/f", "x");
    EXPECT_TRUE(Util::DoesDirectoryContainFilesOrFolders(dir / "only", "", true));
    fs::create_directories(dir / "ignored");
    WriteFileText(dir / "ignored/Thumbs.db", "x");
    // The name to ignore is compared without regard to case, so a folder holding only Thumbs.db
    // counts as empty.
    EXPECT_FALSE(Util::DoesDirectoryContainFilesOrFolders(dir / "ignored", "THUMBS.DB", true));
    EXPECT_TRUE(Util::DoesDirectoryContainFilesOrFolders(dir / "ignored", "", true));
    EXPECT_FALSE(Util::DoesDirectoryContainFilesOrFolders(dir / "missing", "", true));
    EXPECT_FALSE(Util::DoesDirectoryContainFilesOrFolders("", "", true));
}

TEST(Paths, FileLenBeyondFourGiB) {
    TempDir dir;
    const std::string path = dir / "big";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // The shift needs a 64-bit operand, since 3 << 31 does not fit an int. Cut to 32 bits, the
    // size would read as 2147495993, so a narrow type anywhere in FileLen would show. Being
    // sparse, the file takes hardly any disk space.
    const int64_t size = (int64_t{3} << 31) + 12345;  // 6 GiB and a bit, sparse
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    EXPECT_EQ(Util::FileLen(path), size);
    EXPECT_EQ(Util::FileLen(dir.Path()), 0);         // a folder: error 53, reported
    EXPECT_EQ(Util::FileLen(dir / "missing"), 0);    // reported
}

TEST(Paths, VolumeOfAPath) {
    TempDir dir;
    // None of these levels exists, yet the volume has to be found, as for a target folder still to
    // be created.
    const std::string volume = Util::GetPathVolume(dir / "not/yet/there");
    ASSERT_FALSE(volume.empty());
    EXPECT_EQ(volume.back(), '/');
    // rfind from position 0 tests for a prefix: the volume must be a leading part of the folder's
    // path.
    EXPECT_EQ((dir.Path() + "/").rfind(volume, 0), 0u) << volume;
    // /proc is a mount of its own on Linux, which gives a second volume without any setup.
    EXPECT_EQ(Util::GetPathVolume("/proc/self"), "/proc/");
    EXPECT_TRUE(Util::IsSameVolume(dir / "a", dir / "b"));
    EXPECT_FALSE(Util::IsSameVolume(dir / "a", "/proc/self"));
}

TEST(Paths, ValidPathnames) {
    // A path must be absolute, with no empty, "." or ".." level. A blank is fine inside a level,
    // as in "Program Files", but not at either end of one. A single level may have 255 bytes, not
    // 256.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/opt/Program Files/App", true},
        {"/opt/App/", true},
        {"relative/path", false},
        {"/a//b", false},
        {"/a/ /b", false},
        {"/a /b", false},
        {"/ a", false},
        {"/a:b", false},
        {"/a?b", false},
        {"/a*b", false},
        {"/a\\b", false},
        {"/a|b", false},
        {"/a\"b", false},
        {"/a\tb", false},
        {"/a/../b", false},
        {"/a/./b", false},
        {"/" + std::string(256, 'n'), false},
        {"/" + std::string(255, 'n'), true},
        {"/" + std::string(4094, 'n').replace(200, 1, "/"), false},  // 4095 bytes and more
    };
    for (const auto& [path, valid] : cases) EXPECT_EQ(Util::IsValidPathname(path), valid) << path.substr(0, 40);
}

TEST(Paths, ValidShortcutNames) {
    EXPECT_TRUE(Util::IsValidShortcutName("My App"));
    EXPECT_FALSE(Util::IsValidShortcutName("Sub/My App"));
    // The second argument allows a folder before the name, but a name must still follow the last
    // slash.
    EXPECT_TRUE(Util::IsValidShortcutName("Sub/My App", true));
    EXPECT_FALSE(Util::IsValidShortcutName("My App/", true));
    EXPECT_FALSE(Util::IsValidShortcutName("My*App"));
    EXPECT_FALSE(Util::IsValidShortcutName(""));
}

TEST(Paths, ShellOpenUsesTheDesktopHandler) {
    TempDir dir;
    // A stand-in for the desktop's handler, found on PATH like the real one.
    const std::string record = dir / "opened";
    // The script writes each argument on a line of its own, then renames the finished file. The
    // record thus appears complete, and the waiting loop below cannot read half of it.
    WriteFileText(dir / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record + ".tmp\"\nmv \"" + record +
                                        ".tmp\" \"" + record + "\"\n");
    ::chmod((dir / "xdg-open").c_str(), 0755);
    // Copied into a string, because setenv may invalidate the pointer that getenv returned.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.Path() + ":" + oldPath).c_str(), 1);
    // If a shell read this name, the blanks would split it and the $( ) part would be run.
    const std::string target = dir / "page with blanks; $(echo no).html";
    const bool opened = Util::ShellOpen(target);
    ::setenv("PATH", oldPath.c_str(), 1);
    // Asserted only once PATH is restored: a failed ASSERT leaves the test at once and would keep
    // the changed PATH for later tests.
    ASSERT_TRUE(opened);
    // The handler may still be running when ShellOpen returns, so the test waits for its record,
    // ten seconds at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFileText(record), target + "\n");  // one argument, nothing interpreted

    ::setenv("PATH", dir.Path().c_str(), 1);
    // PATH now names only the temporary folder, so once the script is gone no handler installed on
    // the machine can be found.
    fs::remove(dir / "xdg-open");
    EXPECT_FALSE(Util::ShellOpen("/x"));  // no handler at all
    ::setenv("PATH", oldPath.c_str(), 1);
}

// Names under which a file may be published and pushed: relative, never
// leaving the version's folder, whatever a stored row says.
TEST(Paths, IsSafeRelativeName) {
    // Two dots are refused only as a whole level, so "..hidden/x" and "a/..b" pass. "Data/.." is
    // refused even though it would not leave the folder: the presence of such a level decides, not
    // where the path ends up.
    const struct {
        const char* name;
        bool safe;
    } cases[] = {
        {"App.mdb", true},        {"Reports/Header.bmp", true}, {"..hidden/x", true}, {"a/..b", true},
        {"", false},              {"/etc/passwd", false},       {"..", false},        {"../x", false},
        {"Data/../../x", false},  {"Data/..", false},           {"a//../b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Util::IsSafeRelativeName(c.name), c.safe) << c.name;
}
