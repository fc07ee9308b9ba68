// CSHFileOp in a temporary folder: deletes to the trash and for good,
// confirmations, wildcards, links, one-to-one destinations, collisions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CSHFileOp.h"
#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "GlobalsMsgBox.h"
#include "common/foundation/LogFixture.h"
#include "support/FileText.h"

namespace fs = std::filesystem;

namespace {

// The top folder of the file system that holds path (its mount point).
fs::path MountTop(const fs::path& path)
{
    // Links are resolved first, since climbing through the parents of a link's own path could end
    // on the wrong file system. The weak form also accepts a path whose last parts do not exist.
    fs::path top = fs::weakly_canonical(path);
    struct stat own {};
    if (::stat(top.c_str(), &own) != 0) return top;
    // Climbs as long as the parent has the same device number. If /mnt is a file system of its
    // own, /mnt/a/b goes to /mnt/a and /mnt, then stops because / has another number. A failing
    // stat ends the climb as well.
    while (top.has_relative_path()) {
        struct stat parent {};
        if (::stat(top.parent_path().c_str(), &parent) != 0 || parent.st_dev != own.st_dev) break;
        top = top.parent_path();
    }
    return top;
}

// Where the trash convention puts an item: the trash in the user's data
// folder when the item lies on the home's file system, else the trash at the
// top of the item's own file system (".Trash/<uid>" when an administrator made
// a shared ".Trash" there, sticky and no link, else ".Trash-<uid>").
fs::path TrashFor(const fs::path& item)
{
    // The parent is examined, not the item, because resolving an item that is itself a link would
    // lead to the file system of its target.
    const fs::path top = MountTop(item.parent_path());
    const char* home = getenv("HOME");
    if (home && MountTop(home) == top) return fs::path(getenv("XDG_DATA_HOME")) / "Trash";
    const std::string uid = std::to_string(::getuid());
    struct stat shared {};
    // lstat() does not follow links, so a ".Trash" that is a link fails the folder check and the
    // name with the user's number is used.
    if (::lstat((top / ".Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
        return top / ".Trash" / uid;
    }
    return top / (".Trash-" + uid);
}

// Answers message boxes from a script and keeps their prompts; reported
// errors are kept too.
class CSHFileOpTest : public LogFixture {
protected:
    void SetUp() override
    {
        // The base class comes first because the temporary folder m_dir, used from here on, is
        // inherited from it.
        LogFixture::SetUp();
        m_savedGui = Globals::Gui();
        // A variable that was not set is kept as an empty string, which TearDown() takes as the
        // sign to unset it again.
        m_savedData = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        // The lambda reads answer at the time of the call, so a test can change the reply between
        // two operations.
        Globals::Gui().ShowMessageBox = [this](const std::string& prompt, int32_t, const std::string&, bool) {
            prompts.push_back(prompt);
            return answer;
        };
        Globals::ErrorDisplayHooks().ShowErrorDialog = [this](int32_t number, const std::string& source,
                                                              const std::string& description, const std::string& func) {
            errors.push_back({number, source, description, func});
        };
        fs::create_directories(m_dir / "dir/sub");
        WriteFileText(m_dir / "dir/a.txt", "a");
        WriteFileText(m_dir / "dir/.hidden", "h");
        WriteFileText(m_dir / "dir/sub/b.txt", "b");
        WriteFileText(m_dir / "target.txt", "t");
        // The link's target lies outside dir, so a delete that followed the link would show as a
        // missing target.txt.
        fs::create_symlink(m_dir / "target.txt", m_dir / "dir/link");
        // This has to come after XDG_DATA_HOME is set, because TrashFor() reads it. Whether the
        // trash exists is noted before any delete can create it.
        m_trash = TrashFor(m_dir / "dir/a.txt");
        m_trashExisted = fs::exists(m_trash);
    }
    void TearDown() override
    {
        // The trash is cleaned before the base class tears down, as the search needs the path of
        // the temporary folder.
        EmptyTheTrashOfThisTest();
        Globals::Gui() = m_savedGui;
        if (m_savedData.empty()) {
            ::unsetenv("XDG_DATA_HOME");
        } else {
            ::setenv("XDG_DATA_HOME", m_savedData.c_str(), 1);
        }
        LogFixture::TearDown();
    }
    bool Exists(const std::string& relative) const
    {
        std::error_code ec;
        // Looks at the link itself and not at its target, so a dangling link counts as existing.
        return fs::exists(fs::symlink_status(m_dir / relative, ec));
    }

    // A trash outside the test's folder (on another file system than the
    // home) loses what this test put into it, and goes when the test made it.
    void EmptyTheTrashOfThisTest()
    {
        std::error_code ec;
        // With the error code given, a missing info folder yields an empty loop instead of an
        // exception.
        for (const auto& entry : fs::directory_iterator(m_trash / "info", ec)) {
            const std::string info = ReadFileText(entry.path());
            // Only entries whose original path lies under this test's folder are touched. The
            // closing slash keeps a sibling out whose name merely begins the same way.
            if (info.find("\nPath=" + m_dir.Path() + "/") == std::string::npos) continue;
            // Dropping the last extension turns "a.txt.trashinfo" into "a.txt", the name of the
            // item under files.
            fs::remove_all(m_trash / "files" / entry.path().stem(), ec);
            fs::remove(entry.path(), ec);
        }
        if (!m_trashExisted) {
            // fs::remove() takes a folder only when it is empty, so items of others keep theirs.
            // The empty last part stands for the trash folder itself, which can go only after its
            // contents.
            for (const char* part : {"files", "info", "expunged", "directorysizes", ""}) fs::remove(m_trash / part, ec);
        }
    }

    struct Reported {
        int32_t number;
        std::string source, description, func;
    };
    std::vector<std::string> prompts;
    std::vector<Reported> errors;
    int32_t answer = Globals::MsgBoxAnswer::Yes;
    GuiProvider m_savedGui;
    std::string m_savedData;
    fs::path m_trash;
    bool m_trashExisted = false;
};

}  // namespace

TEST_F(CSHFileOpTest, UndoableDeleteGoesToTheTrash)
{
    CSHFileOp op;
    op.AllowUndo = true;
    op.AddSourceFile(m_dir / "dir/a.txt");
    EXPECT_TRUE(op.DeleteFiles());
    EXPECT_FALSE(Exists("dir/a.txt"));
    // The item keeps its own name in the trash, and the info file beside it records the full path
    // it came from.
    EXPECT_EQ("a", ReadFileText(m_trash / "files/a.txt")) << m_trash;
    const std::string info = ReadFileText(m_trash / "info/a.txt.trashinfo");
    EXPECT_NE(std::string::npos, info.find("Path=" + (m_dir / "dir/a.txt"))) << info;
    ASSERT_EQ(1u, prompts.size());
    EXPECT_NE(std::string::npos, prompts[0].find("Trash"));
}

TEST_F(CSHFileOpTest, ConfirmationAnsweredNoDeletesNothing)
{
    answer = Globals::MsgBoxAnswer::No;
    CSHFileOp op;
    op.AddSourceFile(m_dir / "dir/*");
    EXPECT_FALSE(op.DeleteFiles());
    EXPECT_TRUE(Exists("dir/a.txt"));
    EXPECT_TRUE(Exists("dir/sub/b.txt"));
    // One question covers the whole wildcard, not one for each item found.
    EXPECT_EQ(1u, prompts.size());
}

TEST_F(CSHFileOpTest, EmptySourceListIsReportedAndTouchesNothing)
{
    CSHFileOp op;
    op.AddDestFile(m_dir / "elsewhere");
    // A braced list is evaluated from left to right, so errors[0] belongs to DeleteFiles(). Each
    // of the four operations reports once and returns false.
    for (bool result : {op.DeleteFiles(), op.CopyFiles(), op.MoveFiles(), op.RenameFiles()}) EXPECT_FALSE(result);
    ASSERT_EQ(4u, errors.size());
    // The number is 0x80040000 plus 1000 (0x3E8). The cast turns it into the negative value that a
    // signed 32-bit number holds for these bits.
    EXPECT_EQ(static_cast<int32_t>(0x800403E8), errors[0].number);
    EXPECT_EQ("No source files specified file operation", errors[0].description);
    EXPECT_EQ("CSHFileOp.DoOperation", errors[0].func);
    EXPECT_TRUE(prompts.empty());
    EXPECT_FALSE(Exists("elsewhere"));
    EXPECT_TRUE(Exists("dir/a.txt"));
}

// "dir/*" empties dir and keeps it; a link goes, its target stays.
TEST_F(CSHFileOpTest, WildcardEmptiesTheFolderWithoutFollowingLinks)
{
    for (bool undo : {false, true}) {
        // The first pass has emptied the folder for good, so the second needs a new file and a new
        // link to move to the trash.
        if (undo) {
            WriteFileText(m_dir / "dir/c.txt", "c");
            fs::create_symlink(m_dir / "target.txt", m_dir / "dir/link");
        }
        CSHFileOp op;
        op.ConfirmOperation = false;
        op.AllowUndo = undo;
        op.AddSourceFile(m_dir / "dir/*");
        EXPECT_TRUE(op.DeleteFiles()) << undo;
        EXPECT_TRUE(fs::is_directory(m_dir / "dir"));
        EXPECT_TRUE(fs::is_empty(m_dir / "dir")) << undo;
        EXPECT_EQ("t", ReadFileText(m_dir / "target.txt"));
    }
    EXPECT_TRUE(prompts.empty());
}

TEST_F(CSHFileOpTest, FilesOnlyLeavesFolders)
{
    CSHFileOp op;
    op.ConfirmOperation = false;
    // Only entries directly in dir that are not folders go; sub stays together with its contents.
    op.IncludeDirectories = false;
    op.AddSourceFile(m_dir / "dir/*");
    EXPECT_TRUE(op.DeleteFiles());
    EXPECT_FALSE(Exists("dir/a.txt"));
    EXPECT_TRUE(Exists("dir/sub/b.txt"));
}

TEST_F(CSHFileOpTest, TwoSourcesToTwoDestinationsMapOneToOne)
{
    CSHFileOp op;
    op.ConfirmOperation = false;
    op.AddSourceFile(m_dir / "dir/a.txt");
    op.AddSourceFile(m_dir / "dir/sub");
    op.AddDestFile(m_dir / "out/first.txt");
    op.AddDestFile(m_dir / "out/second");
    // The flag for several destinations is derived from the second AddDestFile(); no option sets
    // it.
    EXPECT_EQ(CSHFileOp::FOF_MULTIDESTFILES | CSHFileOp::FOF_NOCONFIRMATION, op.Flags());
    EXPECT_TRUE(op.CopyFiles());
    EXPECT_EQ("a", ReadFileText(m_dir / "out/first.txt"));
    // The folder is copied under its new name: b.txt lies directly in out/second, not in
    // out/second/sub. The missing folder out is created on the way.
    EXPECT_EQ("b", ReadFileText(m_dir / "out/second/b.txt"));
    // The lists survive: the same operation runs again, now as a move.
    fs::remove_all(m_dir / "out");
    EXPECT_TRUE(op.MoveFiles());
    EXPECT_EQ("a", ReadFileText(m_dir / "out/first.txt"));
    EXPECT_FALSE(Exists("dir/a.txt"));
    EXPECT_FALSE(Exists("dir/sub"));
}

TEST_F(CSHFileOpTest, OneDestinationIsAFolderOrANewName)
{
    CSHFileOp op;
    op.ConfirmOperation = false;
    op.AddSourceFile(m_dir / "dir/a.txt");
    // copy.txt does not exist yet, so the single destination is taken as the new name of the file.
    op.AddDestFile(m_dir / "copy.txt");
    EXPECT_EQ(CSHFileOp::FOF_NOCONFIRMATION, op.Flags());
    EXPECT_TRUE(op.CopyFiles());
    EXPECT_EQ("a", ReadFileText(m_dir / "copy.txt"));
    // Without clearing, the list would hold two destinations for one source. The next one is an
    // existing folder, so the file goes into it under its own name.
    op.ClearDestFiles();
    op.AddDestFile(m_dir / "dir/sub");
    EXPECT_TRUE(op.CopyFiles());
    EXPECT_EQ("a", ReadFileText(m_dir / "dir/sub/a.txt"));
}

TEST_F(CSHFileOpTest, RenameOnCollisionPicksAFreeName)
{
    CSHFileOp op;
    op.ConfirmOperation = false;
    op.RenameOnCollision = true;
    op.AddSourceFile(m_dir / "dir/a.txt");
    // Copying a.txt into the folder it is already in collides at once. Numbering starts at 2, and
    // the second copy finds that taken and uses 3.
    op.AddDestFile(m_dir / "dir");
    EXPECT_TRUE(op.CopyFiles());
    EXPECT_TRUE(op.CopyFiles());
    EXPECT_EQ("a", ReadFileText(m_dir / "dir/a (2).txt"));
    EXPECT_EQ("a", ReadFileText(m_dir / "dir/a (3).txt"));
}

TEST_F(CSHFileOpTest, ReplacingAsksAndNoKeepsTheTarget)
{
    WriteFileText(m_dir / "dir/sub/a.txt", "old");
    CSHFileOp op;
    op.AddSourceFile(m_dir / "dir/a.txt");
    op.AddDestFile(m_dir / "dir/sub");
    answer = Globals::MsgBoxAnswer::No;
    // Answering No keeps the old target, yet the operation still counts as successful, unlike a
    // refused delete.
    EXPECT_TRUE(op.CopyFiles());
    EXPECT_EQ("old", ReadFileText(m_dir / "dir/sub/a.txt"));
    answer = Globals::MsgBoxAnswer::Yes;
    EXPECT_TRUE(op.MoveFiles());
    EXPECT_EQ("a", ReadFileText(m_dir / "dir/sub/a.txt"));
    // One prompt comes from the copy and one from the move, each for the same existing target.
    EXPECT_EQ(2u, prompts.size());
}

TEST_F(CSHFileOpTest, MissingSourceFails)
{
    CSHFileOp op;
    op.ConfirmOperation = false;
    op.AddSourceFile(m_dir / "dir/none.txt");
    op.AddSourceFile(m_dir / "dir/a.txt");
    // One missing source is enough to make the result false. The test leaves open what happens to
    // a.txt.
    EXPECT_FALSE(op.DeleteFiles());
}

TEST_F(CSHFileOpTest, FlagsFollowTheOptions)
{
    CSHFileOp op;
    EXPECT_EQ(0, op.Flags());
    op.AllowUndo = true;
    EXPECT_EQ(0x40, op.Flags());
    op.AllowUndo = false;
    op.ConfirmOperation = false;
    op.ConfirmMakeDir = false;
    op.SilentMode = true;
    // The two confirmations count in reverse, as switching one off adds its flag: 0x10 for the
    // operation and 0x200 for making folders. Silent mode adds 0x4, which gives 0x214, and the
    // custom text then adds 0x100.
    EXPECT_EQ(0x214, op.Flags());
    op.CustomText = "Moving the repository";
    EXPECT_EQ(0x314, op.Flags());
}

// What the trash does not take stays in place: the operation fails.
TEST_F(CSHFileOpTest, ItemTheTrashRefusesIsKept)
{
    // The link points to nothing, which makes it the item that the trash does not take.
    fs::create_symlink(m_dir / "nowhere", m_dir / "dir/dangling");
    CSHFileOp op;
    op.ConfirmOperation = false;
    op.AllowUndo = true;
    op.AddSourceFile(m_dir / "dir/dangling");
    op.AddSourceFile(m_dir / "dir/a.txt");
    EXPECT_FALSE(op.DeleteFiles());
    EXPECT_TRUE(Exists("dir/dangling"));
    EXPECT_FALSE(Exists("dir/a.txt"));  // the others went on
}
