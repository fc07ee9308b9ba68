// The real programs run as root beside an ordinary user (uid 65534) who
// prepares what root is handed: the user's environment (as "su" without "-"
// or "sudo -E" leave it), a source folder whose parent is the user's, the
// settings' folder of a member of the administrators group, a machine root
// whose default access list names the user. Nothing of the user's runs as
// root, nothing of root's reaches the user. Each attack has a control that
// shows its set-up works: the same set-up does take effect where the
// programs' rules do not stand in its way.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/acl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Registry.h"
#include "ServerMachine.h"
#include "SiteKeys.h"
#include "support/ChildProcess.h"
#include "support/ControlPanelRun.h"
#include "support/FileText.h"
#include "support/FreePort.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"
#include "support/TestProcess.h"
#include "support/TreeOwner.h"
#include "support/XvfbServer.h"

namespace fs = std::filesystem;

namespace {
constexpr uid_t User = 65534;

// The command run as the ordinary user.
std::vector<std::string> AsUser(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return argv;
}

bool Connects(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// The names of a process's environment.
std::set<std::string> EnvironmentNames(int pid) {
    const std::string text = ReadFileText("/proc/" + std::to_string(pid) + "/environ");
    std::set<std::string> names;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\0', start);
        const std::string entry = text.substr(start, end - start);
        names.insert(entry.substr(0, entry.find('=')));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return names;
}

struct stat StatOf(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

std::string MessageOfLine(const std::string& log, const std::string& head) {
    for (const std::string& message : LogMessages(log))
        if (message.rfind(head, 0) == 0) return message;
    return {};
}

class RootInputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the programs as root beside another user";
        ::chmod(scratch.Path().c_str(), 0755);
    }
    TempDir scratch;
};
}  // namespace

// The user's environment names an OpenSSL configuration that loads the
// user's module, and the other loaders' folders of plug-ins: the service
// that -start starts (with the site's keys, so that it speaks TLS) loads
// none of it and has none of it, and nor has anything else the list omits.
TEST_F(RootInputsTest, AnotherUsersEnvironmentLoadsNothingIntoTheServiceThatStartStarts) {
    const std::string theirs = scratch / "theirs";
    fs::create_directories(theirs);
    fs::copy_file(LOAD_MARK_PATH, theirs + "/libmark.so");
    WriteFileText(theirs + "/openssl.cnf",
                  "openssl_conf = init\n[init]\nproviders = providers\n[providers]\nmark = mark\n[mark]\nmodule = " +
                      theirs + "/libmark.so\nactivate = 1\n");
    GiveTree(theirs, User, User);
    const std::string mark = theirs + "/loaded-by-0";
    const std::map<std::string, std::string> hostile = {
        {"OPENSSL_CONF", theirs + "/openssl.cnf"}, {"OPENSSL_MODULES", theirs}, {"OPENSSL_ENGINES", theirs},
        {"GCONV_PATH", theirs},                     {"GTK_MODULES", "mark"},    {"GTK_PATH", theirs},
        {"GIO_EXTRA_MODULES", theirs},              {"QT_PLUGIN_PATH", theirs}, {"QT_QPA_PLATFORMTHEME", "gtk3"},
        {"LOCPATH", theirs},                        {"TESSALY_PLANTED", "kept"}};

    // Control: the configuration makes OpenSSL run the user's module as root.
    ServerMachine server(hostile);
    auto control = server.Machine().StartCommand({"/usr/bin/openssl", "version"}, hostile);
    ASSERT_TRUE(control->WaitExit(std::chrono::seconds(20)).has_value());
    ASSERT_TRUE(fs::exists(mark)) << "the set-up loads the user's module";
    fs::remove(mark);

    ASSERT_TRUE(SetSiteKeys(server.Machine().Root(), {"SitePrefix-RootInputs", "SiteSuffix-RootInputs"}));
    ASSERT_TRUE(server.Start()) << server.Log();
    const int pid = server.Machine().ServicePid("QAVServer");
    ASSERT_GT(pid, 0);
    const std::set<std::string> names = EnvironmentNames(pid);
    for (const auto& [name, value] : hostile)
        EXPECT_EQ(names.count(name), name == "TESSALY_PLANTED" ? 1u : 0u) << name;
    EXPECT_EQ(names.count("OPENSSL_CONF"), 0u);
    EXPECT_FALSE(fs::exists(mark)) << "the user's module ran as root";
    // The switch said what it cleared, by name.
    const std::string cleared =
        MessageOfLine(server.Log(), "Cleared from the environment, as a program run as root needs none of it: ");
    for (const char* name : {"OPENSSL_CONF", "GCONV_PATH", "GTK_MODULES", "QT_PLUGIN_PATH", "LOCPATH"})
        EXPECT_NE(cleared.find(name), std::string::npos) << name << ": " << server.Log();
    EXPECT_EQ(cleared.find(theirs), std::string::npos) << cleared;
}

// QT_QPA_PLATFORM=vnc would serve root's control panel on every address with
// no password. Root's panel runs on the display; the same program run as the
// user (whom no list binds) does serve.
TEST_F(RootInputsTest, RootsPanelServesNoPlatformButTheDisplay) {
    XvfbServer display;
    ASSERT_TRUE(display.Ok()) << display.Error();
    ProgramMachine machine;
    ::chmod(machine.Root().c_str(), 0755);
    const int port = FreeTcpUdpPort();

    // Control: the user's own run serves on the port.
    auto users = machine.StartCommand(AsUser({machine.BinDir() + "/QAVServer"}),
                                      {{"QT_QPA_PLATFORM", "vnc:port=" + std::to_string(port)},
                                       {"TESSALY_AUTO_ANSWER", ""}});
    EXPECT_TRUE(WaitUntil([&] { return Connects(port); }, std::chrono::seconds(30)))
        << "the set-up serves the panel on the port";
    users.reset();
    ASSERT_TRUE(WaitUntil([&] { return !Connects(port); }, std::chrono::seconds(15)));

    auto panel = machine.Start("QAVServer", {}, {{"QT_QPA_PLATFORM", "vnc:port=" + std::to_string(port)},
                                                 {"DISPLAY", display.Display()}});
    ASSERT_TRUE(WaitUntil([&] { return LogHasMessage(machine.Log("QAVServer"), "Control Panel Started"); },
                          std::chrono::seconds(60)))
        << machine.Log("QAVServer");
    EXPECT_FALSE(Connects(port));
    const std::string ignored =
        MessageOfLine(machine.Log("QAVServer"), "Ignored from the environment, as another user may change it: ");
    EXPECT_NE(ignored.find("QT_QPA_PLATFORM"), std::string::npos) << machine.Log("QAVServer");
}

// The user owns the folder above a frontend's source folder and swaps the
// source folder for a link to a folder only root may read, holding files of
// the names the frontend lists: root publishes none of them.
TEST_F(RootInputsTest, APublishTakesNothingThroughASourceFolderSwappedForALink) {
    ServerMachine server;
    const ProgramMachine& machine = server.Machine();
    ASSERT_TRUE(server.Start()) << server.Log();
    server.Stop();
    fs::copy_file(REPOSITORY_STEP_PROGRAM, machine.BinDir() + "/tessaly-repository-step");
    const std::string home = scratch / "home";
    const std::string source = home + "/App/";
    for (const std::string& folder : {source + "Reports", scratch / "root-only/Reports"}) fs::create_directories(folder);
    for (const std::string file : {"App.mdb", "Reports/Header.bmp", "icon.png"}) {
        WriteFileText(source + file, "the user's " + file);
        WriteFileText(scratch / ("root-only/" + file), "root's secret");
    }
    ::chmod((scratch / "root-only").c_str(), 0700);
    GiveTree(home, User, User);
    const ProgramResult setup = machine.Run("tessaly-repository-step", {"setup", source});
    ASSERT_EQ(setup.ExitCode, 0) << setup.Stderr;

    // The user swaps the folder; through the link root reads its own files.
    ASSERT_EQ(RunChild(AsUser({"/bin/mv", source.substr(0, source.size() - 1), home + "/App-old"})).ExitCode, 0);
    ASSERT_EQ(RunChild(AsUser({"/bin/ln", "-s", scratch / "root-only", home + "/App"})).ExitCode, 0);
    ASSERT_EQ(ReadFileText(source + "App.mdb"), "root's secret") << "the set-up leads root to its own files";

    const ProgramResult publish = machine.Run("tessaly-repository-step", {"publish", "1"});
    EXPECT_EQ(publish.ExitCode, 1);
    EXPECT_NE(publish.Stderr.find("\"" + home + "/App\" is a symbolic link"), std::string::npos) << publish.Stderr;
    const std::string repository = fs::path(server.DatabaseFile()).parent_path();
    for (const auto& entry : fs::recursive_directory_iterator(repository)) {
        if (entry.is_regular_file() && entry.path().extension() != ".mdb") {
            EXPECT_NE(ReadFileText(entry.path()), "root's secret") << entry.path();
        }
    }
}

// A member of the administrators group may write the settings' folder: a
// link put in place of the machine hive (to a root-only file, or naming one
// that does not exist in a root-only folder) is not written, created, or
// given the hive's owner and mode by root's program.
TEST_F(RootInputsTest, AnAdministratorsLinkInPlaceOfTheMachineHiveIsNotFollowed) {
    ProgramMachine machine;
    ::chmod(machine.Root().c_str(), 0755);
    const std::string program = machine.Root() + "/open-frontend";
    WriteFileText(program, "#!/bin/sh\n");
    ::chmod(program.c_str(), 0755);
    // Control: the group's member may replace the hive (the group is nogroup).
    ASSERT_EQ(machine.Run("QAVClient", {"-access-program", "11", program}).ExitCode, 0);
    ::setenv("TESSALY_ROOT", machine.Root().c_str(), 1);
    ASSERT_EQ(Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Access Tessaly",
                                              "Administrators Group", Reg::RegValue::String("nogroup")),
              0);
    ::unsetenv("TESSALY_ROOT");
    const std::string hive = machine.Root() + "/etc/access-tessaly/HKLM.db";
    EXPECT_EQ(StatOf(hive).st_mode & 07777, 0664u);
    EXPECT_EQ(StatOf(hive).st_gid, 65534u);
    const std::string rootOnly = scratch / "root-only/";
    fs::create_directories(rootOnly);
    ::chmod(rootOnly.c_str(), 0700);
    const std::string victim = rootOnly + "victim";
    for (const std::string& target : {victim, rootOnly + "made"}) {
        SCOPED_TRACE(target);
        WriteFileText(victim, "");
        ::chmod(victim.c_str(), 0600);
        ASSERT_EQ(RunChild(AsUser({"/bin/ln", "-sf", target, hive})).ExitCode, 0) << "the member replaces the hive";
        const ProgramResult named = machine.Run("QAVClient", {"-access-program", "10", program});
        EXPECT_EQ(named.ExitCode, 1) << named.Stdout;
        EXPECT_EQ(StatOf(victim).st_size, 0);
        EXPECT_EQ(StatOf(victim).st_mode & 07777, 0600u);
        EXPECT_EQ(StatOf(victim).st_uid, 0u);
        EXPECT_EQ(StatOf(victim).st_gid, 0u);
        EXPECT_FALSE(fs::exists(rootOnly + "made"));
    }
}

// The folder root keeps its settings in has a default access list that hands
// what is made in it to the user: root makes nothing there, which its own
// chmod would then open to the user.
TEST_F(RootInputsTest, NothingIsMadeWhereADefaultAccessListHandsItToTheUser) {
    ProgramMachine machine;
    ::chmod(machine.Root().c_str(), 0755);
    const std::string program = machine.Root() + "/open-frontend";
    WriteFileText(program, "#!/bin/sh\n");
    ::chmod(program.c_str(), 0755);
    const std::string etc = machine.Root() + "/etc";
    fs::create_directories(etc);
    acl_t list = ::acl_from_text("u::rwx,u:65534:rwx,g::r-x,m::r-x,o::r-x");
    ASSERT_EQ(::acl_set_file(etc.c_str(), ACL_TYPE_DEFAULT, list), 0);
    ::acl_free(list);

    // Control: a folder root makes there and opens to its group is the user's to write.
    fs::create_directory(etc + "/probe");
    ::chmod((etc + "/probe").c_str(), 0775);
    EXPECT_EQ(RunChild(AsUser({"/usr/bin/touch", etc + "/probe/written"})).ExitCode, 0)
        << "the set-up hands root's folder to the user";
    fs::remove_all(etc + "/probe");

    const ProgramResult named = machine.Run("QAVClient", {"-access-program", "11", program});
    EXPECT_EQ(named.ExitCode, 1) << named.Stdout;
    EXPECT_FALSE(fs::exists(etc + "/access-tessaly"));
}

// The caller's umask goes to root with its environment ("su" keeps it): with
// 0, what root's programs make with the modes they leave to the umask (the
// log folder, which root then opens its logs in by name) would be everyone's
// to write. An installed server and workstation, installed, started and
// stopped under that umask, make nothing another account may write.
TEST_F(RootInputsTest, TheCallersUmaskOpensNothingThatRootMakes) {
    ProgramMachine machine(ProgramMachine::ProgramFolder::Installed);
    ::chmod(machine.Root().c_str(), 0755);
    std::set<std::string> before;
    for (const auto& entry : fs::recursive_directory_iterator(machine.Root())) before.insert(entry.path().string());
    const mode_t previous = ::umask(0);
    // Control: a program that keeps the umask makes a file everyone may write.
    const ChildResult control = RunChild({"/usr/bin/touch", scratch / "probe"});
    EXPECT_EQ(control.ExitCode, 0);
    EXPECT_EQ(StatOf(scratch / "probe").st_mode & 0777, 0666u) << "the set-up opens what is made";
    for (const std::string program : {"QAVServer", "QAVClient"}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(machine.Run(program, {"-install"}).ExitCode, 0) << machine.Log(program);
        EXPECT_EQ(machine.Run(program, {"-start"}).ExitCode, 0) << machine.Log(program);
        EXPECT_TRUE(WaitUntil([&] { return LogHasMessage(machine.Log(program), "Service started"); },
                              std::chrono::seconds(60)))
            << machine.Log(program);
        EXPECT_TRUE(machine.StopService(program));
    }
    ::umask(previous);
    for (const auto& entry : fs::recursive_directory_iterator(machine.Root())) {
        if (before.count(entry.path().string()) != 0 || entry.is_symlink()) continue;
        EXPECT_EQ(StatOf(entry.path()).st_mode & S_IWOTH, 0u) << entry.path() << " is everyone's to write";
    }
}
