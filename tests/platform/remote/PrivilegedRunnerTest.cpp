// The road to root: what goes to the connection for a root login and for
// another account, what sudo's refusals become, and the variables root's
// programs get (the panel's, never the login's).
#include <gtest/gtest.h>

#include "PrivilegedRunner.h"
#include "RemoteErrors.h"
#include "support/SshTestHarness.h"
#include "SshConnection.h"
#include "TargetVariables.h"

namespace {
// A connection that answers `id -u` and `env` as scripted and records everything else.
class ScriptedShell : public RemoteShell {
public:
    std::string Uid = "1234";
    int UidStatus = 0;
    // What the login's start-up files could make its environment.
    std::string Environment = "HOME=/home/x\nTESSALY_ROOT=/home/x/planted\nTESSALY_PLANTED=1\nPATH=/usr/bin\n";
    CommandResult Answer;  // for any other command
    std::vector<std::vector<std::string>> Commands;
    std::vector<std::string> Inputs;

    int32_t Execute(const std::vector<std::string>& argv, const std::string& input, CommandResult& result) override {
        Commands.push_back(argv);
        Inputs.push_back(input);
        result = CommandResult{};
        result.ExitStatus = 0;
        if (argv == std::vector<std::string>{"id", "-u"})
            result.Stdout = Uid + "\n", result.ExitStatus = UidStatus;
        else if (argv == std::vector<std::string>{"env"})
            result.Stdout = Environment;
        else
            result = Answer;
        return 0;
    }
    int32_t Stat(const std::string&, RemoteFileInfo&) override { return RemoteErrors::FileNotFound; }
    int32_t ReadAt(const std::string&, uint64_t, size_t, std::string&) override { return RemoteErrors::FileNotFound; }
    int32_t Upload(const std::string&, const std::string&, uint32_t) override { return RemoteErrors::AccessDenied; }
};

// The panel's own values for the workstation.
const std::map<std::string, std::string> PanelValues = {{"TESSALY_ROOT", "/srv/ws"}, {"TESSALY_TIME_SCALE", "0.05"}};
const std::vector<std::string> EnvPrefix = {"/usr/bin/env", "TESSALY_ROOT=/srv/ws", "TESSALY_TIME_SCALE=0.05",
                                            "TESSALY_AUTO_ANSWER=1"};

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
}  // namespace

TEST(PrivilegedRunnerTest, ARootLoginRunsProgramsDirectlyWithoutInput) {
    ScriptedShell shell;
    shell.Uid = "0";
    shell.Answer.ExitStatus = 0;
    PrivilegedRunner runner(shell, "secret", {}, PanelValues);
    CommandResult result;
    ASSERT_EQ(runner.Run({"/opt/x/QAVClient", "-start"}, result), 0);
    EXPECT_TRUE(runner.IsRoot());
    EXPECT_EQ(shell.Commands.back(), Joined(EnvPrefix, {"/opt/x/QAVClient", "-start"}));
    EXPECT_EQ(shell.Inputs.back(), "");
}

TEST(PrivilegedRunnerTest, AnotherAccountGoesThroughSudoWithThePasswordOnItsInput) {
    ScriptedShell shell;
    shell.Answer.ExitStatus = 0;
    PrivilegedRunner runner(shell, "pass word ", {}, PanelValues);
    CommandResult result;
    ASSERT_EQ(runner.Run({"/opt/x/QAVClient", "-stop"}, result), 0);
    ASSERT_EQ(runner.Run({"/opt/x/QAVClient", "-start"}, result), 0);
    EXPECT_FALSE(runner.IsRoot());
    const std::vector<std::string> sudo = {"sudo", "-k", "-S", "-p", "", "--"};
    EXPECT_EQ(shell.Commands.back(), Joined(Joined(sudo, EnvPrefix), {"/opt/x/QAVClient", "-start"}));
    EXPECT_EQ(shell.Inputs.back(), "pass word \n");
    // Who the login is is asked once; its variables never.
    EXPECT_EQ(shell.Commands.size(), 3u);
    for (const auto& command : shell.Commands)
        for (const auto& argument : command) EXPECT_EQ(argument.find("pass word"), std::string::npos);
}

// The login's environment may say anything: root's programs get the
// panel's values and TESSALY_AUTO_ANSWER=1, the login's are never asked for.
TEST(PrivilegedRunnerTest, TheMachineRootAndVariablesAreThePanelsOwn) {
    struct Case {
        std::map<std::string, std::string> Panel;
        std::string Root;
        std::vector<std::string> Prefix;
    };
    const Case cases[] = {
        {PanelValues, "/srv/ws/", EnvPrefix},
        {{{"TESSALY_ROOT", "/srv/ws/"}}, "/srv/ws/", {"/usr/bin/env", "TESSALY_ROOT=/srv/ws/", "TESSALY_AUTO_ANSWER=1"}},
        {{{"TESSALY_ROOT", ""}}, "/", {"/usr/bin/env", "TESSALY_ROOT=", "TESSALY_AUTO_ANSWER=1"}},
        {{}, "/", {"/usr/bin/env", "TESSALY_AUTO_ANSWER=1"}},
        {{{"TESSALY_AUTO_ANSWER", "0"}, {"PATH", "/home/x/bin"}}, "/", {"/usr/bin/env", "TESSALY_AUTO_ANSWER=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Panel));
        ScriptedShell shell;
        shell.Uid = "0";
        PrivilegedRunner runner(shell, "p", {}, c.Panel);
        ASSERT_EQ(runner.Prepare(), 0);
        EXPECT_EQ(runner.MachineRoot(), c.Root);
        EXPECT_EQ(runner.CommandLineFor({"/bin/true"}), Joined(c.Prefix, {"/bin/true"}));
        for (const auto& command : shell.Commands) EXPECT_NE(command.front(), "env");
    }
}

TEST(PrivilegedRunnerTest, AMachineRootThatLeadsElsewhereIsRefusedBeforeAnythingRuns) {
    const char* const roots[] = {"srv/ws", "./srv", "/srv/../etc", "/srv/ws/..", "/srv/./ws", "/srv/w\rs",
                                 "/srv/w\x1b[2Js"};
    for (const char* root : roots) {
        SCOPED_TRACE(root);
        ScriptedShell shell;
        std::vector<std::string> logged;
        PrivilegedRunner runner(shell, "p", [&](const std::string& text) { logged.push_back(text); },
                                {{"TESSALY_ROOT", root}});
        EXPECT_EQ(runner.Prepare(), RemoteErrors::InvalidParameter);
        CommandResult result;
        EXPECT_EQ(runner.Run({"/bin/mkdir", "-p", "--", runner.MachineRoot() + "opt"}, result),
                  RemoteErrors::InvalidParameter);
        EXPECT_EQ(runner.MachineRoot(), "/");
        // Nothing ran, as root or otherwise.
        EXPECT_EQ(shell.Commands.size(), 0u);
        ASSERT_FALSE(logged.empty());
        EXPECT_NE(logged.back().find("is no absolute path of plain steps"), std::string::npos);
        EXPECT_EQ(logged.back().find_first_of("\r\n\x1b"), std::string::npos) << logged.back();
    }
}

TEST(PrivilegedRunnerTest, OnlyAPlainZeroFromIdMakesTheLoginRoot) {
    const struct {
        const char* answer;
        int status;
        bool root;
    } cases[] = {
        {"0", 0, true},      {" 0 \r", 0, true}, {"1000", 0, false}, {"", 0, false},     {"00", 0, false},
        {"0x0", 0, false},   {"-0", 0, false},   {"0\n0", 0, false}, {"root", 0, false}, {"0", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        ScriptedShell shell;
        shell.Uid = c.answer;
        PrivilegedRunner runner(shell, "secret");
        shell.UidStatus = c.status;
        ASSERT_EQ(runner.Prepare(), 0);
        EXPECT_EQ(runner.IsRoot(), c.root);
        EXPECT_EQ(runner.CommandLineFor({"/bin/true"}).front(), c.root ? "/usr/bin/env" : "sudo");
    }
}

TEST(PrivilegedRunnerTest, SudosOwnRefusalsAreAccessDeniedAndTheProgramsFailuresAreNot) {
    struct Case {
        int ExitStatus;
        std::string Stderr;
        int32_t Code;
    };
    const Case cases[] = {
        {1, "Sorry, try again.\nsudo: no password was provided\nsudo: 1 incorrect password attempt\n", 5},
        {1, "tessaly-t1abc is not in the sudoers file.\n", 5},
        {1, "Sorry, user x is not allowed to execute '/bin/true' as root on host.\n", 5},
        {1, "Access Tessaly Client: Service is not installed\n", 0},
        {1, "sudo: unable to resolve host ws7: Name or service not known\nAccess Tessaly Client: Service is not installed\n", 0},
        {127, "sudo: /opt/x/QAVClient: command not found\n", 0},
        {0, "", 0},
    };
    for (const Case& c : cases) {
        ScriptedShell shell;
        shell.Answer.ExitStatus = c.ExitStatus;
        shell.Answer.Stderr = c.Stderr;
        std::string log;
        PrivilegedRunner runner(shell, "p", [&log](const std::string& text) { log += text; });
        CommandResult result;
        EXPECT_EQ(runner.Run({"/opt/x/QAVClient", "-stop"}, result), c.Code) << c.Stderr;
        if (c.Code == 5) {
            EXPECT_NE(log.find(c.Stderr.substr(0, 10)), std::string::npos) << log;
        }
    }
}

// The same against the real sudo, through sshd: an account with a drop-in
// becomes root with the panel's variables for the target, and none its login
// has of its own; one without is refused.
TEST(PrivilegedRunnerTest, RealSudoRunsAsRootForAnAccountWithRightsOnly) {
    const std::string unavailable = SshTestHarness::Unavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    SshTestHarness harness;
    const SshTestAccount& admin = harness.AddAccount(true);
    const SshTestAccount& plain = harness.AddAccount(false);
    SshTestTarget& target = harness.AddTarget({{"TESSALY_TIME_SCALE", "0.05"}}, {{"TESSALY_PLANTED", "by the login"}});
    ASSERT_TRUE(harness.Start()) << harness.Error();
    const auto login = [&](const SshTestAccount& account) {
        SshLogin l;
        l.Host = target.Address;
        l.Port = harness.Port();
        l.User = account.Name;
        l.Password = account.Password;
        l.KnownHostsPath = harness.Folder() + "/known_hosts";
        l.ConfirmFirstContact = [](const HostKeyQuestion&) { return true; };
        return l;
    };

    SshConnection adminConnection;
    ASSERT_EQ(adminConnection.Open(login(admin)), 0);
    PrivilegedRunner adminRoad(adminConnection, admin.Password, {}, TargetVariables::For(target.Address));
    EXPECT_EQ(adminRoad.Probe(), 0);
    EXPECT_EQ(adminRoad.MachineRoot(), target.Root);
    CommandResult environment;
    ASSERT_EQ(adminRoad.Run({"/usr/bin/env"}, environment), 0);
    EXPECT_NE(environment.Stdout.find("TESSALY_ROOT=" + target.Root + "\n"), std::string::npos) << environment.Stdout;
    EXPECT_NE(environment.Stdout.find("TESSALY_TIME_SCALE=0.05\n"), std::string::npos);
    EXPECT_NE(environment.Stdout.find("TESSALY_AUTO_ANSWER=1\n"), std::string::npos);
    EXPECT_EQ(environment.Stdout.find("TESSALY_PLANTED"), std::string::npos) << environment.Stdout;
    CommandResult who;
    ASSERT_EQ(adminRoad.Run({"/usr/bin/id", "-u"}, who), 0);
    EXPECT_EQ(who.Stdout, "0\n") << who.Stderr;
    // One sudo, so one password check, for all of them: the same helper runs each.
    CommandResult parent, sameParent;
    ASSERT_EQ(adminRoad.Run({"/bin/sh", "-c", "echo $PPID"}, parent), 0);
    ASSERT_EQ(adminRoad.Run({"/bin/sh", "-c", "echo $PPID"}, sameParent), 0);
    EXPECT_EQ(parent.Stdout, sameParent.Stdout);
    EXPECT_NE(parent.Stdout, "");

    // A wrong password is refused (sudo's retry ends with the end of its input).
    SshConnection wrongConnection;
    ASSERT_EQ(wrongConnection.Open(login(admin)), 0);
    std::string wrongLog;
    PrivilegedRunner wrongRoad(wrongConnection, admin.Password + "-wrong",
                               [&wrongLog](const std::string& text) { wrongLog += text; });
    EXPECT_EQ(wrongRoad.Probe(), RemoteErrors::AccessDenied);
    EXPECT_NE(wrongLog.find("incorrect password"), std::string::npos) << wrongLog;
    EXPECT_EQ(wrongRoad.Run({"/usr/bin/id", "-u"}, who), RemoteErrors::AccessDenied);

    SshConnection plainConnection;
    ASSERT_EQ(plainConnection.Open(login(plain)), 0);
    std::string log;
    PrivilegedRunner plainRoad(plainConnection, plain.Password, [&log](const std::string& text) { log += text; });
    EXPECT_EQ(plainRoad.Probe(), RemoteErrors::AccessDenied);
    EXPECT_NE(log.find("sudoers"), std::string::npos) << log;
    EXPECT_EQ(plainRoad.Run({"/usr/bin/id", "-u"}, who), RemoteErrors::AccessDenied);
}
