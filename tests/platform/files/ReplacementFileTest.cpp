/*
 * Exercises replacing a file through a temporary: new content goes to the temporary, which takes
 * the target's name when it is committed or published. Each test starts with a fresh folder whose
 * target "file" holds "old", and most pass the folder's open descriptor so that bare names are
 * resolved inside it. The tests then read the target and list the folder's other names, so both a
 * damaged target and a forgotten temporary show up. Steps run in the order create, write, then
 * commit, or close and publish.
 */
#include "ReplacementFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "UniqueFd.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using Flush = ReplacementFile::Flush;
using Leftover = ReplacementFile::Leftover;

namespace {
// A folder holding the target "file" with its old content, opened.
class ReplacementFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFileText(dir / "file", "old");
        // The descriptor stands for the folder in the calls to Create. O_DIRECTORY makes the open
        // fail if the path is something else.
        folder.Reset(::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder.Valid());
    }
    // The names in the folder other than the target.
    std::vector<std::string> Others() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
            // Names with a leading dot are listed too, so a temporary such as ".file.tmp" would be
            // reported; an empty result means that nothing was left behind.
            if (entry.path().filename() != "file") names.push_back(entry.path().filename());
        }
        return names;
    }
    // Looks at the entry itself and not at what a link points to. The mask drops the file type and
    // keeps the permission bits; a missing file gives 0, which no test here expects.
    static mode_t ModeOf(const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    TempDir dir;
    UniqueFd folder;
};

TEST_F(ReplacementFileTest, CommitPutsTheNewContentInPlaceAndLeavesNoTemporary) {
    for (const Flush flush : {Flush::Skip, Flush::ToDisk}) {
        ReplacementFile file;
        ASSERT_TRUE(file.Create(folder.Get(), "file", ".file.tmp", 0640, Leftover::Remove));
        ASSERT_TRUE(file.Write("new ", 4));
        ASSERT_TRUE(file.Write("content", 7));
        // Two writes have been made by now, and they must not show under the target's name.
        EXPECT_EQ(ReadFileText(dir / "file"), "old") << "the target is untouched until the commit";
        ASSERT_TRUE(file.Commit(flush));
        EXPECT_EQ(file.Fd(), -1);
        EXPECT_EQ(ReadFileText(dir / "file"), "new content");
        // 0640 has none of the bits that 0022 takes away, so the expected mode is 0640 itself.
        EXPECT_EQ(ModeOf(dir / "file"), 0640u & ~0022u);
        // The object is still in scope, so the commit itself must have taken the temporary away,
        // not the destructor.
        EXPECT_TRUE(Others().empty());
        // Puts the old content back so that the second flush mode starts from the same state.
        WriteFileText(dir / "file", "old");
    }
}

TEST_F(ReplacementFileTest, WorksWithPathsFromTheWorkingFolder) {
    ReplacementFile file;
    // AT_FDCWD makes the names ordinary paths, so both have to carry the folder themselves.
    ASSERT_TRUE(file.Create(AT_FDCWD, (dir / "file").c_str(), (dir / "file.new").c_str(), 0600, Leftover::Remove));
    ASSERT_TRUE(file.Write("new", 3));
    ASSERT_TRUE(file.Commit(Flush::Skip));
    EXPECT_EQ(ReadFileText(dir / "file"), "new");
    EXPECT_TRUE(Others().empty());
}

// Whatever step fails or is never reached, the target keeps its content and
// the temporary is gone.
TEST_F(ReplacementFileTest, AbandonedOrFailedReplacementLeavesTheTargetAndRemovesTheTemporary) {
    {
        ReplacementFile file;
        ASSERT_TRUE(file.Create(folder.Get(), "file", ".file.tmp", 0600, Leftover::Remove));
        ASSERT_TRUE(file.Write("half", 4));
        // The temporary can be seen under its name while the object lives; leaving the scope has
        // to remove it.
        EXPECT_TRUE(fs::exists(dir / ".file.tmp"));
    }  // dropped before the commit
    EXPECT_EQ(ReadFileText(dir / "file"), "old");
    EXPECT_TRUE(Others().empty());

    {
        ReplacementFile file;
        ASSERT_TRUE(file.Create(folder.Get(), "file", ".file.tmp", 0600, Leftover::Remove));
        ASSERT_TRUE(file.Write("new", 3));
        file.Discard();
        EXPECT_EQ(file.Fd(), -1);
        // After Discard the object holds no replacement, so Commit has to report failure and leave
        // the target alone.
        EXPECT_FALSE(file.Commit(Flush::Skip)) << "nothing is left to commit";
    }
    EXPECT_EQ(ReadFileText(dir / "file"), "old");
    EXPECT_TRUE(Others().empty());

    // The rename fails: a folder that is not empty holds the target's name.
    fs::create_directories(dir / "busy/inside");
    {
        ReplacementFile file;
        ASSERT_TRUE(file.Create(folder.Get(), "busy", ".busy.tmp", 0600, Leftover::Remove));
        ASSERT_TRUE(file.Write("new", 3));
        // Cleared first, so that a value found afterwards was set during the commit. Which error
        // it is does not matter here.
        errno = 0;
        EXPECT_FALSE(file.Commit(Flush::ToDisk));
        EXPECT_NE(errno, 0);
    }
    EXPECT_TRUE(fs::is_directory(dir / "busy/inside"));
    // Looked for after the object is gone, so the removal may happen in Commit or in the
    // destructor.
    EXPECT_FALSE(fs::exists(dir / ".busy.tmp"));
}

// A file under the temporary name is removed or refused as asked; a link
// there is never written through.
TEST_F(ReplacementFileTest, LeftoverUnderTheTemporaryName) {
    // This is what the planted link points to. Were the temporary opened through the link, this
    // content would be overwritten.
    WriteFileText(dir / "elsewhere", "precious");
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "link" : "file");
        // Clears the name for this round, as creating a link fails where an entry exists. It
        // removes a link itself, not its target, and does nothing when the name is free.
        fs::remove(dir / ".file.tmp");
        if (link)
            fs::create_symlink(dir / "elsewhere", dir / ".file.tmp");
        else
            WriteFileText(dir / ".file.tmp", "left by a dead writer");

        ReplacementFile refused;
        errno = 0;
        EXPECT_FALSE(refused.Create(folder.Get(), "file", ".file.tmp", 0600, Leftover::Refuse));
        // The same error is expected for a plain file and for a link, since both occupy the name.
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(refused.Fd(), -1);
        // symlink_status examines the link itself; plain exists() would follow it and answer for
        // "elsewhere".
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / ".file.tmp"))) << "a refused leftover stays";

        ReplacementFile file;
        // The same leftover is still in place, so this Create has to clear it before making its
        // own file.
        ASSERT_TRUE(file.Create(folder.Get(), "file", ".file.tmp", 0600, Leftover::Remove));
        ASSERT_TRUE(file.Write("new", 3));
        ASSERT_TRUE(file.Commit(Flush::Skip));
        EXPECT_EQ(ReadFileText(dir / "file"), "new");
        EXPECT_EQ(ReadFileText(dir / "elsewhere"), "precious");
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / ".file.tmp")));
        WriteFileText(dir / "file", "old");
    }
}

// A caller may close the temporary, check it by its name, then publish it.
TEST_F(ReplacementFileTest, ClosedTemporaryCanBeCheckedBeforeItIsPublished) {
    ReplacementFile file;
    ASSERT_TRUE(file.Create(folder.Get(), "file", ".file.tmp", 0600, Leftover::Remove));
    ASSERT_TRUE(file.Write("new", 3));
    ASSERT_TRUE(file.Close(Flush::ToDisk));
    // Close gives up the descriptor but keeps the file under its temporary name, ready to be read
    // or changed by path.
    EXPECT_EQ(file.Fd(), -1);
    EXPECT_EQ(ReadFileText(dir / ".file.tmp"), "new");
    ASSERT_EQ(::chmod((dir / ".file.tmp").c_str(), 0755), 0);
    ASSERT_TRUE(file.Publish());
    EXPECT_EQ(ReadFileText(dir / "file"), "new");
    // The mode was set on the temporary, not on the target; finding it here shows that the very
    // same file was moved into place, not copied into the old one.
    EXPECT_EQ(ModeOf(dir / "file"), 0755u);
    EXPECT_TRUE(Others().empty());
}

TEST_F(ReplacementFileTest, CreateFailsCleanly) {
    ReplacementFile file;
    errno = 0;
    // The temporary's name leads into a folder that does not exist, so it cannot be created.
    EXPECT_FALSE(file.Create(folder.Get(), "file", "missing/.file.tmp", 0600, Leftover::Remove));
    EXPECT_EQ(errno, ENOENT);
    // PATH_MAX counts the closing null byte, so a name of that many characters is already one too
    // long. errno still holds ENOENT from the call above, so the second check needs a newly set
    // value.
    const std::string tooLong(PATH_MAX, 'x');
    EXPECT_FALSE(file.Create(folder.Get(), "file", tooLong.c_str(), 0600, Leftover::Remove));
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(file.Fd(), -1);
    EXPECT_EQ(ReadFileText(dir / "file"), "old");
    EXPECT_TRUE(Others().empty());
}
}  // namespace

// In a folder others may write, the temporary's name cannot be foretold: a
// link planted under any name a guess would give is never written through.
TEST_F(ReplacementFileTest, AUniqueTemporaryIsNamedAfreshEachTimeAndNeverThroughALink) {
    // The link bears the bare prefix as its name and points at the target. Writing through it
    // would turn "old" into "new", which the check after the loop would catch.
    ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / ".file.").c_str()), 0);
    std::set<std::string> names;
    for (int i = 0; i < 4; ++i) {
        ReplacementFile file;
        ASSERT_TRUE(file.CreateUnique(folder.Get(), "copy", ".file.", 0600));
        // Taken before the commit, while the temporary still has this name.
        const std::string name = file.TemporaryName();
        EXPECT_EQ(name.rfind(".file.", 0), 0u);
        // The six characters of the prefix are followed by twelve more, 18 in total.
        EXPECT_EQ(name.size(), std::string(".file.").size() + 12);
        names.insert(name);
        ASSERT_TRUE(file.Write("new", 3));
        ASSERT_TRUE(file.Commit(Flush::Skip));
    }
    // A set drops duplicates, so four entries mean that no name came twice, even though each
    // earlier temporary was already gone and its name free again.
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(ReadFileText(dir / "file"), "old");
    EXPECT_EQ(ReadFileText(dir / "copy"), "new");
}

TEST_F(ReplacementFileTest, PublishIfAbsentKeepsWhatIsAlreadyThere) {
    ReplacementFile first;
    ASSERT_TRUE(first.CreateUnique(folder.Get(), "made", ".made.", 0600));
    ASSERT_TRUE(first.Write("first", 5));
    ASSERT_TRUE(first.PublishIfAbsent());
    ReplacementFile second;
    ASSERT_TRUE(second.CreateUnique(folder.Get(), "made", ".made.", 0600));
    ASSERT_TRUE(second.Write("second", 6));
    // The name was taken by the first file, so the second is refused where a commit would have
    // replaced it.
    EXPECT_FALSE(second.PublishIfAbsent());
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFileText(dir / "made"), "first");
    // Both objects are still alive, so publishing must have cleaned up the temporary in the
    // refused case as well as in the successful one.
    std::vector<std::string> others = Others();
    EXPECT_EQ(others, std::vector<std::string>{"made"});
}
