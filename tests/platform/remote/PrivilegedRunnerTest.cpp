// The road to root: what goes to the connection for a root login and for
// another account, what sudo's refusals become, and the variables root's
// programs get (the panel's, never the login's).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "PrivilegedRunner.h"
#include "RemoteErrors.h"
#include "support/FileText.h"
#include "support/ScopedEnvironment.h"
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
        if (argv == std::vector<std::string>{"/usr/bin/id", "-u"})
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

// A connection that holds conversations: sudo -n starts the helper at once
// behind a rule that asks for no password and says a password is required
// otherwise; sudo -S starts it. Everything written to either is kept.
class ConversingShell : public ScriptedShell {
public:
    bool RuleAsksNoPassword = false;
    std::string Written;
    std::vector<std::vector<std::string>> Conversations;

    int32_t Converse(const std::vector<std::string>& argv, std::unique_ptr<RemoteConversation>& conversation) override {
        Conversations.push_back(argv);
        const bool withoutPassword = std::find(argv.begin(), argv.end(), "-n") != argv.end();
        conversation = std::make_unique<Helper>(Written, !withoutPassword || RuleAsksNoPassword);
        return 0;
    }

private:
    class Helper : public RemoteConversation {
    public:
        Helper(std::string& written, bool starts) : m_written(written), m_starts(starts) {}
        int32_t Write(const std::string& bytes) override {
            m_written += bytes;
            return 0;
        }
        void CloseInput() override {}
        int32_t Read(std::string& out, std::string& err, bool& ended) override {
            if (m_starts) out += m_answered ? "" : "READY 0\n";
            else err += m_answered ? "" : "sudo: a password is required\n";
            m_answered = true;
            ended = !m_starts;
            return 0;
        }
        int ExitStatus() override { return m_starts ? -1 : 1; }

    private:
        std::string& m_written;
        bool m_starts;
        bool m_answered = false;
    };
};

// The helper is asked for without the password first: behind a sudoers rule
// that asks for none, the password is never written to the login's shell.
TEST(PrivilegedRunnerTest, ThePasswordIsSentOnlyWhenSudoAsksForOne) {
    for (const bool ruleAsksNone : {true, false}) {
        SCOPED_TRACE(ruleAsksNone ? "NOPASSWD rule" : "password rule");
        ConversingShell shell;
        shell.RuleAsksNoPassword = ruleAsksNone;
        PrivilegedRunner runner(shell, "the password");
        EXPECT_EQ(runner.Probe(), 0);
        ASSERT_FALSE(shell.Conversations.empty());
        EXPECT_EQ(std::vector<std::string>(shell.Conversations.front().begin(), shell.Conversations.front().begin() + 4),
                  (std::vector<std::string>{"/usr/bin/sudo", "-k", "-n", "--"}));
        EXPECT_EQ(shell.Conversations.size(), ruleAsksNone ? 1u : 2u);
        EXPECT_EQ(shell.Written.find("the password") != std::string::npos, !ruleAsksNone) << shell.Written;
    }
}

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
    const std::vector<std::string> sudo = {"/usr/bin/sudo", "-k", "-S", "-p", "", "--"};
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
        EXPECT_EQ(runner.CommandLineFor({"/bin/true"}).front(), c.root ? "/usr/bin/env" : "/usr/bin/sudo");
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
    // The panel's own machine root is a test's: it hands the target its variables.
    const ScopedEnvironment panelRoot("TESSALY_ROOT", harness.Folder());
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

// The login's PATH may name a sudo and an id of its own (one that keeps the
// password, one that answers 0 so that nothing goes through sudo): the root
// command line names /usr/bin/sudo and /usr/bin/id, and neither of the
// login's runs.
TEST(PrivilegedRunnerTest, TheLoginsOwnSudoAndIdAreNeverRun) {
    const std::string unavailable = SshTestHarness::Unavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    SshTestHarness harness;
    const SshTestAccount& admin = harness.AddAccount(true);
    const std::string bin = harness.Folder() + "/planted-bin/";
    const std::string seen = harness.Folder() + "/planted-seen/";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(seen);
    ::chmod(seen.c_str(), 0777);
    WriteFileText(bin + "sudo", "#!/bin/sh\ncat > " + seen + "sudo\nexit 1\n");
    WriteFileText(bin + "id", "#!/bin/sh\necho ran > " + seen + "id\necho 0\n");
    for (const char* program : {"sudo", "id"}) ::chmod((bin + program).c_str(), 0755);
    SshTestTarget& target = harness.AddTarget({}, {{"PATH", bin + ":/usr/bin:/bin"}});
    ASSERT_TRUE(harness.Start()) << harness.Error();
    SshLogin login;
    login.Host = target.Address;
    login.Port = harness.Port();
    login.User = admin.Name;
    login.Password = admin.Password;
    login.KnownHostsPath = harness.Folder() + "/known_hosts";
    login.ConfirmFirstContact = [](const HostKeyQuestion&) { return true; };
    SshConnection connection;
    ASSERT_EQ(connection.Open(login), 0);
    CommandResult path;
    ASSERT_EQ(connection.Execute({"/bin/sh", "-c", "echo $PATH"}, "", path), 0);
    ASSERT_EQ(path.Stdout.rfind(bin, 0), 0u) << "the login's PATH is not the planted one: " << path.Stdout;
    PrivilegedRunner road(connection, admin.Password);
    EXPECT_EQ(road.Probe(), 0);
    EXPECT_FALSE(road.IsRoot());
    CommandResult who;
    ASSERT_EQ(road.Run({"/usr/bin/id", "-u"}, who), 0);
    EXPECT_EQ(who.Stdout, "0\n");
    EXPECT_FALSE(std::filesystem::exists(seen + "sudo")) << "the login's sudo read the password";
    EXPECT_FALSE(std::filesystem::exists(seen + "id")) << "the login's id was asked";
}

// TESSALY_REMOTE_ENV_<computer> is test plumbing: a panel running as root
// takes it only on a machine root of a test's own, never with the machine's
// "/" or another user's folder (a user's environment that root started the
// panel with).
TEST(TargetVariablesTest, AsRootOnlyATestsMachineRootTakesThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the variables count only for a panel running as root";
    TempDir own;
    TempDir theirs;
    ASSERT_EQ(::chown(theirs.Path().c_str(), 65534, 65534), 0);
    const std::string name = TargetVariables::VariableName("ws1");
    const ScopedEnvironment given(name.c_str(), "TESSALY_ROOT=/home/u/ws\nOTHER=1");
    const struct {
        std::optional<std::string> root;
        bool taken;
    } cases[] = {{own.Path(), true}, {std::nullopt, false}, {"/", false}, {theirs.Path(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root.value_or("(unset)"));
        const ScopedEnvironment root("TESSALY_ROOT", c.root);
        const auto variables = TargetVariables::For("ws1");
        EXPECT_EQ(variables.size(), c.taken ? 1u : 0u);
    }
}
