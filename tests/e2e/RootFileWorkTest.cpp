// The real programs run as root with what another user can change: a machine
// root of theirs (as "su" without "-" hands it over), a repository folder of
// theirs named in the settings, and their PATH, HOME and TMPDIR. Nothing of
// root's goes to them, nothing of theirs comes into root's folders, and their
// database is not opened.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "MachineLogQueries.h"
#include "ServerMachine.h"
#include "Registry.h"
#include "RegistryKeys.h"
#include "support/FileText.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"
#include "support/TestProcess.h"
#include "support/TreeOwner.h"

namespace fs = std::filesystem;

namespace {
constexpr uid_t User = 65534;

std::string MoveRecordText(const std::string& oldFolder, const std::string& newFolder) {
    return "Access Tessaly repository move\nold=" + oldFolder + "\nnew=" + newFolder + "\nstep=moving\n";
}

uid_t OwnerOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

class RootFileWorkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the programs as root beside another user's folders";
        ::chmod(scratch.Path().c_str(), 0755);
    }
    // Runs the program to its end (a role that went on running is stopped
    // after the time given and counts as not refused).
    std::optional<int> RunToEnd(const std::string& program, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env, std::chrono::seconds limit) {
        auto process = machine.Start(program, args, env);
        return process->WaitExit(limit);
    }
    ProgramMachine machine;
    TempDir scratch;
};
}  // namespace

TEST_F(RootFileWorkTest, AMachineRootAnotherUserCanChangeIsRefusedBeforeItsMoveRecordIsRead) {
    const std::string userRoot = scratch / "user-root";
    const std::string rootOnly = scratch / "root-only/";
    const std::string rootEmpty = scratch / "root-empty/";
    const struct {
        std::vector<std::string> args;  // the panel, the service
        std::string oldFolder;
        std::string newFolder;
    } cases[] = {
        // Undone, the record would move root's entries into the user's folder ...
        {{}, userRoot + "/own/", rootOnly},
        {{"-service_mode"}, userRoot + "/own/", rootOnly},
        // ... and the user's file into a folder only root may enter.
        {{}, rootEmpty, userRoot + "/theirs/"},
        {{"-service_mode"}, rootEmpty, userRoot + "/theirs/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.args.empty() ? std::string("panel") : c.args[0]) + " " + c.newFolder);
        fs::remove_all(userRoot);
        fs::remove_all(rootOnly);
        fs::remove_all(rootEmpty);
        fs::create_directories(userRoot + "/etc/access-tessaly");
        fs::create_directories(userRoot + "/own");
        fs::create_directories(userRoot + "/theirs");
        WriteFileText(userRoot + "/theirs/planted", "theirs");
        WriteFileText(userRoot + "/etc/access-tessaly/RepositoryMove", MoveRecordText(c.oldFolder, c.newFolder));
        GiveTree(userRoot, User, User);
        fs::create_directories(rootOnly + "keep");
        WriteFileText(rootOnly + "precious", "root's");
        fs::create_directories(rootEmpty);
        ::chmod(rootOnly.c_str(), 0700);
        ::chmod(rootEmpty.c_str(), 0700);

        const std::string err = scratch / "stderr";
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>'" + err + "'", machine.BinDir() + "/QAVServer"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto process = machine.StartCommand(argv, {{"TESSALY_ROOT", userRoot}});
        const std::optional<int> exit = process->WaitExit(std::chrono::seconds(20));
        process.reset();
        ASSERT_TRUE(exit.has_value()) << "the program ran on";
        EXPECT_NE(*exit, 0);
        EXPECT_NE(ReadFileText(err).find("TESSALY_ROOT=\"" + userRoot + "\" is not root's own: \"" + userRoot +
                                         "\" belongs to uid 65534"),
                  std::string::npos)
            << ReadFileText(err);
        EXPECT_TRUE(fs::exists(rootOnly + "precious"));
        EXPECT_TRUE(fs::exists(rootOnly + "keep"));
        EXPECT_TRUE(fs::is_empty(userRoot + "/own"));
        EXPECT_TRUE(fs::is_empty(rootEmpty));
        EXPECT_TRUE(fs::exists(userRoot + "/theirs/planted"));
        EXPECT_TRUE(fs::exists(userRoot + "/etc/access-tessaly/RepositoryMove"));
        EXPECT_FALSE(fs::exists(userRoot + "/etc/access-tessaly/HKLM.db"));
        EXPECT_EQ(OwnerOf(userRoot), User);
        EXPECT_EQ(OwnerOf(userRoot + "/etc/access-tessaly"), User);
    }
}

TEST_F(RootFileWorkTest, TheServiceOpensNoRepositoryAnotherUserCanChangeNorWritesItsErrorThere) {
    const std::string userRepository = scratch / "user-repository/";
    fs::create_directories(userRepository);
    fs::copy_file(machine.BinDir() + "/QAVServerTemplate.mdb", userRepository + "Frontends.mdb");
    ::chmod((userRepository + "Frontends.mdb").c_str(), 0666);
    GiveTree(userRepository, User, User);
    const std::string before = ReadFileText(userRepository + "Frontends.mdb");
    ::setenv("TESSALY_ROOT", machine.Root().c_str(), 1);
    Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, RegistryKeys::AccessTessaly, RegistryKeys::RepositoryPath,
                                    Reg::RegValue::String(userRepository));
    ::unsetenv("TESSALY_ROOT");

    const std::optional<int> exit = RunToEnd("QAVServer", {"-service_mode"}, {}, std::chrono::seconds(20));
    ASSERT_TRUE(exit.has_value()) << "the service ran on";
    EXPECT_NE(*exit, 0);
    EXPECT_EQ(ReadFileText(userRepository + "Frontends.mdb"), before);
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(userRepository)) entries.push_back(entry.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"Frontends.mdb"});
    const std::string log = machine.Log("QAVServer");
    EXPECT_NE(log.find("The repository folder \"" + userRepository + "\" is not used: \"" +
                       userRepository.substr(0, userRepository.size() - 1) + "\" belongs to uid 65534"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("New repository created in"), std::string::npos);
}

// su without "-" hands root a PATH with /tmp in it, the user's HOME and
// TMPDIR: the program runs nothing from the first and keeps nothing in the
// others, and says so in one line.
TEST_F(RootFileWorkTest, PathHomeAndTemporaryFolderOfAnotherUserAreNotTaken) {
    const std::string sticky = scratch / "sticky";
    const std::string theirs = scratch / "theirs";
    fs::create_directories(sticky);
    ::chmod(sticky.c_str(), 01777);
    fs::create_directories(theirs + "/tmp");
    GiveTree(theirs, User, User);
    const std::optional<int> exit =
        RunToEnd("QAVServer", {"-stop"}, {{"PATH", sticky + ":/usr/bin:/bin"}, {"HOME", theirs}, {"TMPDIR", theirs + "/tmp"}},
                 std::chrono::seconds(20));
    ASSERT_TRUE(exit.has_value());
    const std::string log = machine.Log("QAVServer");
    EXPECT_NE(log.find("Ignored from the environment, as another user may change it: PATH entry " + sticky +
                       ", HOME, TMPDIR"),
              std::string::npos)
        << log;
}

// The repository's one mode rule, whoever made it: the service's first start
// (which the package's installation runs) gives it to root and the
// administrators group with nothing for other users, as a relocation does.
TEST_F(RootFileWorkTest, TheFirstStartMakesTheRepositoryRootsAndTheAdministratorsAlone) {
    ServerMachine server;
    ASSERT_TRUE(server.Start()) << server.Log();
    const std::string database = server.DatabaseFile();
    ASSERT_FALSE(database.empty());
    struct stat info {};
    ASSERT_EQ(::stat(fs::path(database).parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 02770u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 0u);
    ASSERT_EQ(::stat(database.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);
}
