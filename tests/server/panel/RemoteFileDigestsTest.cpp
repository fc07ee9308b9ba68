// What a workstation holds, told by one md5sum (after a script of the caller's
// own, in the same program): a digest per path in the
// order asked (odd names included), "-" where no file is or it cannot be
// read, and no answer at all when the output is not md5sum's for the paths. The workstation is this
// machine, through a stand-in connection that runs commands here.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "RemoteErrors.h"
#include "RemoteFileDigests.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {
class LocalCommands : public RemoteShell {
public:
    std::string ReplacedOutput;  // when set, the command's output is this instead
    int Runs = 0;
    int32_t Execute(const std::vector<std::string>& argv, const std::string& input, CommandResult& result) override {
        ++Runs;
        const ChildStreams run = RunChildWithInput(argv, input);
        result.ExitStatus = run.ExitCode;
        result.Stdout = ReplacedOutput.empty() ? run.Stdout : ReplacedOutput;
        result.Stderr = run.Stderr;
        return 0;
    }
    int32_t Stat(const std::string&, RemoteFileInfo&) override { return RemoteErrors::FileNotFound; }
    int32_t ReadAt(const std::string&, uint64_t, size_t, std::string&) override { return RemoteErrors::FileNotFound; }
    int32_t Upload(const std::string&, const std::string&, uint32_t) override { return RemoteErrors::AccessDenied; }
};

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
}  // namespace

TEST(RemoteFileDigestsTest, OneCommandTellsEachPathsDigestInOrder) {
    TempDir folder;
    const std::string base = folder.Path() + "/";
    Write(base + "empty", "");
    Write(base + "abc", "abc");
    Write(base + "odd name\nwith  blanks \\ -", "abc");
    fs::create_directories(base + "folder");
    fs::create_symlink(base + "abc", base + "link");
    fs::create_symlink(base + "gone", base + "dangling");
    const std::vector<std::string> paths = {base + "abc",    base + "missing", base + "empty",   base + "folder",
                                            base + "odd name\nwith  blanks \\ -", base + "link", base + "dangling"};
    const std::vector<std::string> expected = {"900150983cd24fb0d6963f7d28e17f72", "-",
                                               "d41d8cd98f00b204e9800998ecf8427e", "-",
                                               "900150983cd24fb0d6963f7d28e17f72", "900150983cd24fb0d6963f7d28e17f72",
                                               "-"};
    LocalCommands shell;
    std::vector<std::string> digests;
    ASSERT_EQ(RemoteFileDigests::Of(shell, paths, digests), 0);
    EXPECT_EQ(digests, expected);
    EXPECT_EQ(shell.Runs, 1);
}

TEST(RemoteFileDigestsTest, AnAnswerOfAnotherShapeTellsNothing) {
    TempDir folder;
    const std::string file = folder.Path() + "/abc";
    Write(file, "abc");
    const std::string digest = "900150983cd24fb0d6963f7d28e17f72";
    const std::string answers[] = {
        digest + "  " + folder.Path() + "/other\n",          // a path not asked
        digest + "  " + file,                                 // no line end
        "900150983CD24FB0D6963F7D28E17F72  " + file + "\n",  // not as md5sum writes it
        digest + " " + file + "\n",
        "\\" + digest + "  " + file + "\\q\n",           // an escape md5sum does not write
        "sh: 1: md5sum: not found\n",
    };
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        LocalCommands shell;
        shell.ReplacedOutput = answer;
        std::vector<std::string> digests{"stale"};
        EXPECT_NE(RemoteFileDigests::Of(shell, {file}, digests), 0);
        EXPECT_TRUE(digests.empty());
    }
}

// A step of the caller's own runs first, in the same program: what it makes
// is looked at, and without paths it runs alone.
TEST(RemoteFileDigestsTest, AScriptOfTheCallerRunsFirstInTheSameProgram) {
    TempDir folder;
    const std::string made = folder.Path() + "/made by the script";
    const std::string script = "printf abc > '" + made + "'";
    LocalCommands shell;
    std::vector<std::string> digests;
    ASSERT_EQ(RemoteFileDigests::Of(shell, {made, folder.Path() + "/missing"}, digests, script), 0);
    EXPECT_EQ(digests, (std::vector<std::string>{"900150983cd24fb0d6963f7d28e17f72", "-"}));
    EXPECT_EQ(shell.Runs, 1);

    fs::remove(made);
    ASSERT_EQ(RemoteFileDigests::Of(shell, {}, digests, script), 0);
    EXPECT_TRUE(digests.empty());
    EXPECT_TRUE(fs::exists(made));
    EXPECT_EQ(shell.Runs, 2);
}
