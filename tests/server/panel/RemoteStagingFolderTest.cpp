// The deployment's staging folder on a workstation whose answers cannot be
// trusted: what mktemp says decides where the files go and what is removed
// at the end, so only one new folder directly in /tmp with the staging name
// is taken.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RemoteErrors.h"
#include "RemoteStagingFolder.h"
#include "common/foundation/LogFixture.h"

namespace {
// Answers mktemp as scripted and records every command and upload.
class LyingWorkstation : public RemoteShell {
public:
    // Handed back byte for byte as mktemp's standard output, so a script has to bring its own line
    // end.
    std::string MktempAnswer;
    int MktempStatus = 0;
    std::vector<std::vector<std::string>> Commands;
    std::vector<std::string> Uploads;

    // The return value 0 says the call itself went through; a failing mktemp shows only in
    // ExitStatus and Stderr. Any other program, rm included, gets exit status 0 and no output, and
    // nothing is run on this machine.
    int32_t Execute(const std::vector<std::string>& argv, const std::string&, CommandResult& result) override {
        Commands.push_back(argv);
        result = CommandResult{};
        result.ExitStatus = 0;
        if (argv.front() == "mktemp") {
            result.Stdout = MktempAnswer;
            result.ExitStatus = MktempStatus;
            if (MktempStatus != 0) result.Stderr = "mktemp: failed to create directory via template\n";
        }
        return 0;
    }
    int32_t Stat(const std::string&, RemoteFileInfo&) override { return RemoteErrors::FileNotFound; }
    int32_t ReadAt(const std::string&, uint64_t, size_t, std::string&) override { return RemoteErrors::FileNotFound; }
    // Keeps the destination alone; the local file is not opened, so /dev/null serves as well as
    // any.
    int32_t Upload(const std::string&, const std::string& remotePath, uint32_t) override {
        Uploads.push_back(remotePath);
        return 0;
    }
};

// A workstation that is this machine and makes, fills and removes folders
// itself (as SFTP does); the programs it is asked to run are recorded and run here.
class FolderMakingWorkstation : public RemoteShell {
public:
    // Holds only what came through Execute. MakeFolder, RemoveFile and RemoveFolder leave no
    // entry, so an empty list after a removal means that no program was needed for it.
    std::vector<std::vector<std::string>> Commands;
    std::vector<std::string> Made;
    int32_t Execute(const std::vector<std::string>& argv, const std::string&, CommandResult& result) override {
        Commands.push_back(argv);
        result = CommandResult{};
        std::string line;
        // The single quotes keep blanks and shell signs in an argument literal: rm -rf -- /tmp/a
        // reaches the shell as 'rm' '-rf' '--' '/tmp/a'.
        for (const auto& argument : argv) line += "'" + argument + "' ";
        // std::system gives a wait status rather than the exit code (256 for an exit of 1 on
        // Linux), so it is folded to 0 or 1.
        result.ExitStatus = std::system(line.c_str()) == 0 ? 0 : 1;
        return 0;
    }
    int32_t Stat(const std::string&, RemoteFileInfo&) override { return RemoteErrors::FileNotFound; }
    int32_t ReadAt(const std::string&, uint64_t, size_t, std::string&) override { return RemoteErrors::FileNotFound; }
    int32_t Upload(const std::string&, const std::string& remotePath, uint32_t) override {
        // The file has to exist for real, because it is what keeps rmdir from succeeding until the
        // uploads are unlinked.
        std::ofstream(remotePath) << "staged";
        return 0;
    }
    // mkdir takes the umask's bits off the mode; 0700 passes a usual umask of 022 unchanged, which
    // the test's check of the mode relies on.
    int32_t MakeFolder(const std::string& path, uint32_t mode) override {
        if (::mkdir(path.c_str(), mode) != 0) return 183;  // already there
        Made.push_back(path);
        return 0;
    }
    int32_t RemoveFile(const std::string& path) override {
        return ::unlink(path.c_str()) == 0 ? 0 : RemoteErrors::FileNotFound;
    }
    // rmdir takes only an empty folder. A file that nobody unlinked makes this answer 145, and
    // that refusal is what brings rm into play.
    int32_t RemoveFolder(const std::string& path) override { return ::rmdir(path.c_str()) == 0 ? 0 : 145; }
};

class RemoteStagingFolderTest : public LogFixture {};

// Made by the connection: private, in /tmp, and removed by the connection
// alone; something it did not put there leaves the removal to rm, which
// takes all.
TEST_F(RemoteStagingFolderTest, AFolderTheConnectionMadeGoesWithWhatWasPutThere) {
    for (const bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "a file planted beside the uploads" : "the uploads alone");
        FolderMakingWorkstation workstation;
        // Declared outside the block, because the staging object is gone by the time the folder's
        // absence is checked.
        std::string path;
        {
            RemoteStagingFolder staging(workstation);
            ASSERT_EQ(staging.Create(), 0);
            path = staging.Path();
            ASSERT_EQ(workstation.Made.size(), 1u);
            // MakeFolder is given the path without a final slash, while Path() carries one so that
            // a file name can be appended directly.
            EXPECT_EQ(path, workstation.Made.front() + "/");
            // rfind with start 0 can match only at the beginning, so a result of 0 means "starts
            // with".
            EXPECT_EQ(path.rfind(std::string("/tmp/") + RemoteStagingFolder::NamePrefix, 0), 0u);
            struct stat info {};
            ASSERT_EQ(::stat(path.c_str(), &info), 0);
            // st_mode also holds the file type; for this folder 040700 & 0777 leaves 0700.
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            EXPECT_EQ(staging.Upload("/dev/null", "0", 0644), 0);
            EXPECT_EQ(staging.Upload("/dev/null", "1", 0644), 0);
            // Written past staging.Upload, so the staging object has no record of this file and
            // cannot unlink it by name.
            if (planted) std::ofstream(path + "planted") << "x";
        }
        // The block's end has destroyed the staging object, and its destructor does the removal.
        EXPECT_FALSE(std::filesystem::exists(path));
        if (planted)
            EXPECT_EQ(workstation.Commands, (std::vector<std::vector<std::string>>{{"rm", "-rf", "--", path}}));
        else
            EXPECT_TRUE(workstation.Commands.empty());
    }
}

TEST_F(RemoteStagingFolderTest, TheFolderIsMadeInTmpWhateverTheLoginsTmpdir) {
    LyingWorkstation workstation;
    // Besides letters and digits the name has a hyphen, an underscore and a dot, all of which must
    // be accepted.
    workstation.MktempAnswer = "/tmp/tessaly-staging.Xq2Lw8aB-_.9\n";
    {
        RemoteStagingFolder staging(workstation);
        ASSERT_EQ(staging.Create(), 0) << LogText();
        EXPECT_EQ(workstation.Commands.front(),
                  (std::vector<std::string>{"mktemp", "-d", "-p", "/tmp", "tessaly-staging.XXXXXXXXXX"}));
        // The line end is dropped and a slash added: "...-_.9\n" becomes "...-_.9/".
        EXPECT_EQ(staging.Path(), "/tmp/tessaly-staging.Xq2Lw8aB-_.9/");
        EXPECT_EQ(staging.Upload("/dev/null", "0", 0644), 0);
    }
    EXPECT_EQ(workstation.Uploads, (std::vector<std::string>{"/tmp/tessaly-staging.Xq2Lw8aB-_.9/0"}));
    EXPECT_EQ(workstation.Commands.back(),
              (std::vector<std::string>{"rm", "-rf", "--", "/tmp/tessaly-staging.Xq2Lw8aB-_.9/"}));
}

TEST_F(RemoteStagingFolderTest, AnAnswerThatIsNoNewFolderInTmpIsRefusedAndNothingGoesThereOrIsRemoved) {
    const struct {
        const char* name;
        std::string answer;
        int status;
        const char* logged;
    } cases[] = {
        {"the root", "/\n", 0, "mktemp answered \"/\\n\", which is no new folder in /tmp"},
        {"a system folder", "/etc\n", 0, "mktemp answered \"/etc\\n\""},
        {"another temporary folder", "/var/tmp/tessaly-staging.Xq2Lw8\n", 0, "mktemp answered"},
        {"a folder without the staging name", "/tmp/tmp.Xq2Lw8\n", 0, "mktemp answered"},
        {"the staging name alone", "/tmp/tessaly-staging.\n", 0, "mktemp answered"},
        {"tmp itself", "/tmp\n", 0, "mktemp answered"},
        {"tmp with its slash", "/tmp/\n", 0, "mktemp answered"},
        {"a way out of tmp", "/tmp/../etc\n", 0, "mktemp answered"},
        {"the parent step alone", "/tmp/..\n", 0, "mktemp answered"},
        {"a folder below another", "/tmp/tessaly-staging.a/b\n", 0, "mktemp answered"},
        {"a blank in the name", "/tmp/tessaly-staging.a b\n", 0, "mktemp answered"},
        {"a second line", "/tmp/tessaly-staging.ab\n/etc\n", 0,
         "mktemp answered \"/tmp/tessaly-staging.ab\\n/etc\\n\""},
        {"a carriage return", "/tmp/tessaly-staging.ab\r\n", 0, "mktemp answered \"/tmp/tessaly-staging.ab?\\n\""},
        {"a relative path", "tmp/tessaly-staging.ab\n", 0, "mktemp answered"},
        {"nothing", "", 0, "mktemp answered \"\""},
        {"an endless answer", "/tmp/tessaly-staging." + std::string(100000, 'a') + " \n", 0,
         "aaaa...\", which is no new folder"},
        {"a failure that names a folder", "/tmp/tessaly-staging.ab\n", 1,
         "Unable to make a staging folder: mktemp: failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LyingWorkstation workstation;
        workstation.MktempAnswer = c.answer;
        workstation.MktempStatus = c.status;
        {
            RemoteStagingFolder staging(workstation);
            // The same 29 is expected for a wrong path with status 0 and for a mktemp that failed.
            EXPECT_EQ(staging.Create(), 29);
            EXPECT_EQ(staging.Path(), "");
            // With no folder taken, an upload must fail by itself instead of sending "0" to a path
            // made from an empty folder name.
            EXPECT_EQ(staging.Upload("/dev/null", "0", 0644), 29);
            EXPECT_NE(LogText().find(c.logged), std::string::npos) << LogText();
        }
        // mktemp only: no upload, and no removal of what it named.
        EXPECT_EQ(workstation.Commands.size(), 1u);
        EXPECT_TRUE(workstation.Uploads.empty());
    }
    // One case alone answers with over 100000 characters, so an answer logged whole would break
    // this bound.
    EXPECT_LT(LogText().size(), 20000u) << "an endless answer is shown cut short";
}
}  // namespace
