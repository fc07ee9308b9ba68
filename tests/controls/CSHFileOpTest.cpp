// CSHFileOp in a temporary folder: deletes to the trash and for good,
// confirmations, wildcards, links, one-to-one destinations, collisions.
#include <gtest/gtest.h>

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

// Answers message boxes from a script and keeps their prompts; reported
// errors are kept too.
class CSHFileOpTest : public LogFixture {
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        m_savedGui = Globals::Gui();
        m_savedData = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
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
        fs::create_symlink(m_dir / "target.txt", m_dir / "dir/link");
    }
    void TearDown() override
    {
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
        return fs::exists(fs::symlink_status(m_dir / relative, ec));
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
};

}  // namespace

TEST_F(CSHFileOpTest, UndoableDeleteGoesToTheTrash)
{
    CSHFileOp op;
    op.AllowUndo = true;
    op.AddSourceFile(m_dir / "dir/a.txt");
    EXPECT_TRUE(op.DeleteFiles());
    EXPECT_FALSE(Exists("dir/a.txt"));
    EXPECT_EQ("a", ReadFileText(m_dir / "data/Trash/files/a.txt"));
    const std::string info = ReadFileText(m_dir / "data/Trash/info/a.txt.trashinfo");
    EXPECT_NE(std::string::npos, info.find("Path=" + (m_dir / "dir/a.txt")));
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
    EXPECT_EQ(1u, prompts.size());
}

TEST_F(CSHFileOpTest, EmptySourceListIsReportedAndTouchesNothing)
{
    CSHFileOp op;
    op.AddDestFile(m_dir / "elsewhere");
    for (bool result : {op.DeleteFiles(), op.CopyFiles(), op.MoveFiles(), op.RenameFiles()}) EXPECT_FALSE(result);
    ASSERT_EQ(4u, errors.size());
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
    EXPECT_EQ(CSHFileOp::FOF_MULTIDESTFILES | CSHFileOp::FOF_NOCONFIRMATION, op.Flags());
    EXPECT_TRUE(op.CopyFiles());
    EXPECT_EQ("a", ReadFileText(m_dir / "out/first.txt"));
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
    op.AddDestFile(m_dir / "copy.txt");
    EXPECT_EQ(CSHFileOp::FOF_NOCONFIRMATION, op.Flags());
    EXPECT_TRUE(op.CopyFiles());
    EXPECT_EQ("a", ReadFileText(m_dir / "copy.txt"));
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
    EXPECT_TRUE(op.CopyFiles());
    EXPECT_EQ("old", ReadFileText(m_dir / "dir/sub/a.txt"));
    answer = Globals::MsgBoxAnswer::Yes;
    EXPECT_TRUE(op.MoveFiles());
    EXPECT_EQ("a", ReadFileText(m_dir / "dir/sub/a.txt"));
    EXPECT_EQ(2u, prompts.size());
}

TEST_F(CSHFileOpTest, MissingSourceFails)
{
    CSHFileOp op;
    op.ConfirmOperation = false;
    op.AddSourceFile(m_dir / "dir/none.txt");
    op.AddSourceFile(m_dir / "dir/a.txt");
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
    EXPECT_EQ(0x214, op.Flags());
    op.CustomText = "Moving the repository";
    EXPECT_EQ(0x314, op.Flags());
}

// What the trash does not take stays in place: the operation fails.
TEST_F(CSHFileOpTest, ItemTheTrashRefusesIsKept)
{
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
