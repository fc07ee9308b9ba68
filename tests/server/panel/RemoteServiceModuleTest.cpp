// Remote service control against workstations of the test's own: sshd
// targets on 127.0.0.x (the harness) for a sudo account, and a stand-in
// connection for a root login. The client's own switches run there from the
// deployment folder under each target's machine root.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "Registry.h"
#include "RegistryKeys.h"
#include "RemoteErrors.h"
#include "RemoteServiceModule.h"
#include "TargetVariables.h"
#include "platform/jet/Database.h"
#include "support/ChildProcess.h"
#include "support/CommandLineWatch.h"
#include "support/FreePort.h"
#include "support/SshTestHarness.h"
#include "support/TestProcess.h"
#include "support/MachineRootPlaces.h"

namespace fs = std::filesystem;
using namespace RemoteServiceModule;

namespace {
std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// True while a service holds its pid file locked.
bool ServiceRuns(const std::string& root, const std::string& name) {
    const int fd = ::open((root + "run/access-tessaly/" + name + ".pid").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// What a deployment puts in a target's deployment folder (the required
// files, linked from the build or copied where links fail), and the client's
// database made from the template with the server at 127.0.0.1, so that the
// started client never broadcasts.
void PlaceClient(const std::string& root) {
    const fs::path bin = std::getenv("TESSALY_BIN_DIR");
    const fs::path folder = MachineRootPlaces::InstalledPrograms(root);
    const StringVector& files = RemoteService_RequiredFiles();
    for (int32_t i = 0; i < files.Count(); ++i) {
        const fs::path to = folder / files[i];
        fs::create_directories(to.parent_path());
        std::error_code linked;
        fs::create_hard_link(bin / files[i], to, linked);
        if (linked) fs::copy_file(bin / files[i], to, fs::copy_options::overwrite_existing);
    }
    const std::string database = MachineRootPlaces::WorkstationDatabase(root);
    fs::create_directories(fs::path(database).parent_path());
    fs::copy_file(bin / "QAVClientTemplate.mdb", database, fs::copy_options::overwrite_existing);
    auto db = Jet::Database::Open(database);
    db->Execute("UPDATE Settings SET ServerAddress = '127.0.0.1'");
    db->Close();
}

// Runs argv here, as the test's user, with input on its standard input.
CommandResult RunLocally(const std::vector<std::string>& argv, const std::string& input) {
    ChildStreams run = RunChildWithInput(argv, input);
    CommandResult result;
    result.ExitStatus = run.ExitCode;
    result.Stdout = std::move(run.Stdout);
    result.Stderr = std::move(run.Stderr);
    return result;
}

// A root login on a workstation that is this machine: `id -u` answers 0,
// `env` what the login's start-up files could make its variables (which must
// not count), everything else runs here; every command is recorded.
class RootLoginStandIn : public RemoteShell {
public:
    RootLoginStandIn(std::string environment, std::vector<std::vector<std::string>>& record)
        : m_environment(std::move(environment)), m_record(record) {}
    int32_t Execute(const std::vector<std::string>& argv, const std::string& input, CommandResult& result) override {
        m_record.push_back(argv);
        result = CommandResult{};
        result.ExitStatus = 0;
        if (argv == std::vector<std::string>{"/usr/bin/id", "-u"})
            result.Stdout = "0\n";
        else if (argv == std::vector<std::string>{"env"})
            result.Stdout = m_environment;
        else
            result = RunLocally(argv, input);
        return 0;
    }
    int32_t Stat(const std::string& path, RemoteFileInfo& info) override {
        std::error_code error;
        const auto status = fs::status(path, error);
        if (!fs::exists(status)) return RemoteErrors::FileNotFound;
        info.IsDirectory = fs::is_directory(status);
        info.Size = info.IsDirectory ? 0 : fs::file_size(path);
        return 0;
    }
    int32_t ReadAt(const std::string&, uint64_t, size_t, std::string&) override { return RemoteErrors::FileNotFound; }
    int32_t Upload(const std::string&, const std::string&, uint32_t) override { return RemoteErrors::AccessDenied; }

private:
    std::string m_environment;
    std::vector<std::vector<std::string>>& m_record;
};

// A root login whose client answers each run of a switch from a script (the
// last answer repeats); the client program is always there.
class ScriptedClient : public RemoteShell {
public:
    explicit ScriptedClient(std::vector<CommandResult> answers) : m_answers(std::move(answers)) {}
    int Runs = 0;
    int32_t Execute(const std::vector<std::string>& argv, const std::string&, CommandResult& result) override {
        result = CommandResult{};
        result.ExitStatus = 0;
        if (argv == std::vector<std::string>{"/usr/bin/id", "-u"}) {
            result.Stdout = "0\n";
        } else if (argv.back().front() == '-') {
            result = m_answers[std::min<size_t>(static_cast<size_t>(Runs), m_answers.size() - 1)];
            ++Runs;
        }
        return 0;
    }
    int32_t Stat(const std::string&, RemoteFileInfo&) override { return 0; }
    int32_t ReadAt(const std::string&, uint64_t, size_t, std::string&) override { return RemoteErrors::FileNotFound; }
    int32_t Upload(const std::string&, const std::string&, uint32_t) override { return RemoteErrors::AccessDenied; }

private:
    std::vector<CommandResult> m_answers;
};

CommandResult Answer(int exitStatus, const std::string& text) {
    CommandResult result;
    result.ExitStatus = exitStatus;
    result.Stderr = text;
    return result;
}

class RemoteServiceModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_panelRoot = m_folder.Path() + "/";
        ::setenv("TESSALY_ROOT", m_panelRoot.c_str(), 1);
        // The retry of a create waits 30 s at most: 6 s here, every 200 ms.
        ::setenv("TESSALY_TIME_SCALE", "0.2", 1);
        Globals::SetLogFilePath(m_folder / "QAVServer.log");
        // The administrator trusts a computer met for the first time.
        Globals::Gui().ShowMessageBox = [this](const std::string& prompt, int32_t, const std::string&, bool) {
            m_prompts.push_back(prompt);
            return Globals::MsgBoxAnswer::OK;
        };
    }
    void TearDown() override {
        Globals::Gui().ShowMessageBox = nullptr;
        for (const std::string& computer : m_computers) RemoteService_WorkstationDisconnect(computer);
        TransportHooks() = Transport{};
        Globals::SetLogFilePath("");
        ::unsetenv("TESSALY_TIME_SCALE");
        ::unsetenv("TESSALY_ROOT");
    }

    // Starts the harness with a sudo account, an account without rights and one target.
    bool StartHarness() {
        const std::string unavailable = SshTestHarness::Unavailable();
        if (!unavailable.empty()) {
            m_skip = unavailable;
            return false;
        }
        m_harness = std::make_unique<SshTestHarness>();
        m_admin = &m_harness->AddAccount(true);
        m_plain = &m_harness->AddAccount(false);
        m_target = &m_harness->AddTarget(TargetEnvironment());
        if (!m_harness->Start()) {
            ADD_FAILURE() << m_harness->Error();
            return false;
        }
        Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, RegistryKeys::AccessTessaly, RegistryKeys::SshPort,
                                        Reg::RegValue::Dword(static_cast<uint32_t>(m_harness->Port())));
        return true;
    }
    std::map<std::string, std::string> TargetEnvironment() const {
        return {{"TESSALY_TIME_SCALE", "0.05"},
                {"TESSALY_SERVER_PORT", std::to_string(FreeTcpUdpPort())},
                {"TESSALY_LOCAL_PORT", std::to_string(FreeTcpUdpPort())}};
    }
    int32_t Connect(const std::string& computer, const std::string& user, const std::string& password) {
        m_computers.push_back(computer);
        bool wasConnected = true;
        const int32_t result = RemoteService_WorkstationConnect(computer, user, password, wasConnected);
        EXPECT_FALSE(wasConnected);
        return result;
    }

    // The client's service from nothing to running and back, as a deployment
    // does it; root is the workstation's machine root.
    void RunTheServiceThroughItsLife(const std::string& computer, const std::string& root) {
        int32_t code = -1;
        ServiceManagerHandle manager = RemoteService_OpenServiceManager(computer, code);
        ASSERT_EQ(code, 0);
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(RemoteService_DeploymentDirectory(computer), MachineRootPlaces::InstalledPrograms(root));

        // No client there: nothing runs, the service does not exist.
        EXPECT_EQ(RemoteService_ServiceStop(manager), 1060);
        EXPECT_EQ(RemoteService_ServiceDelete(manager), 1060);
        EXPECT_EQ(RemoteService_ServiceStart(manager), 1060);

        PlaceClient(root);
        const bool machinePidFileBefore = fs::exists("/run/access-tessaly/QAVClient.pid");
        EXPECT_EQ(RemoteService_ServiceCreate(manager), 0);
        EXPECT_EQ(RemoteService_ServiceCreate(manager), 1073);
        EXPECT_EQ(RemoteService_ServiceStart(manager), 0);
        EXPECT_TRUE(ServiceRuns(root, "QAVClient"));
        EXPECT_NE(Read(MachineRootPlaces::Logs(root) + "QAVClient.log").find("] Service started"), std::string::npos);
        EXPECT_EQ(fs::exists("/run/access-tessaly/QAVClient.pid"), machinePidFileBefore);
        EXPECT_EQ(RemoteService_ServiceStop(manager), 0);
        EXPECT_TRUE(WaitUntil([&] { return !ServiceRuns(root, "QAVClient"); }));
        EXPECT_EQ(RemoteService_ServiceDelete(manager), 0);
        EXPECT_EQ(RemoteService_ServiceStop(manager), 1060);

        // Deleting a running service only marks it; the create that follows
        // at once waits until it has gone.
        EXPECT_EQ(RemoteService_ServiceCreate(manager), 0);
        EXPECT_EQ(RemoteService_ServiceStart(manager), 0);
        EXPECT_EQ(RemoteService_ServiceDelete(manager), 0);
        EXPECT_EQ(RemoteService_ServiceCreate(manager), 0);
        EXPECT_EQ(RemoteService_ServiceStart(manager), 0);
        EXPECT_TRUE(ServiceRuns(root, "QAVClient"));
        EXPECT_EQ(RemoteService_ServiceStop(manager), 0);
        EXPECT_TRUE(WaitUntil([&] { return !ServiceRuns(root, "QAVClient"); }));
        EXPECT_EQ(RemoteService_ServiceDelete(manager), 0);
        EXPECT_EQ(RemoteService_CloseServiceManager(manager), 0);
    }

    TempDir m_folder;
    std::string m_panelRoot;
    std::string m_skip;
    std::unique_ptr<SshTestHarness> m_harness;
    const SshTestAccount* m_admin = nullptr;
    const SshTestAccount* m_plain = nullptr;
    SshTestTarget* m_target = nullptr;
    std::vector<std::string> m_computers;
    std::vector<std::string> m_prompts;
};
}  // namespace

// Only the administrator's own answer trusts a computer met for the first
// time: unattended (TESSALY_AUTO_ANSWER, no box to show) the answer is no,
// the password is not sent and nothing is remembered.
TEST_F(RemoteServiceModuleTest, UnattendedANewComputerIsNotTrusted) {
    if (!StartHarness()) GTEST_SKIP() << m_skip;
    const std::string knownHosts = std::string(std::getenv("XDG_CONFIG_HOME")) + "/access-tessaly/known_hosts";
    ::setenv("TESSALY_AUTO_ANSWER", "1", 1);
    EXPECT_EQ(Connect(m_target->Address, m_admin->Name, m_admin->Password), 1223);
    ::unsetenv("TESSALY_AUTO_ANSWER");
    EXPECT_TRUE(m_prompts.empty());
    EXPECT_EQ(RemoteService_Workstation(m_target->Address), nullptr);
    EXPECT_EQ(Read(knownHosts).find(m_target->Address), std::string::npos);
    // Asked, the administrator's yes trusts it.
    EXPECT_EQ(Connect(m_target->Address, m_admin->Name, m_admin->Password), 0);
    EXPECT_EQ(m_prompts.size(), 1u);
}

TEST_F(RemoteServiceModuleTest, ConnectingAnswersTheCodeOfEachFailure) {
    if (!StartHarness()) GTEST_SKIP() << m_skip;
    EXPECT_EQ(Connect(m_target->Address, m_admin->Name, m_admin->Password + "wrong"), 1326);
    EXPECT_EQ(RemoteService_Workstation(m_target->Address), nullptr);
    EXPECT_EQ(Connect("127.0.0.9", m_admin->Name, m_admin->Password), 10061);
    TransportHooks().Resolver = [](const std::string&, int, std::vector<ResolvedAddress>&) { return false; };
    EXPECT_EQ(Connect("workstation-7", m_admin->Name, m_admin->Password), 11001);
    TransportHooks().Resolver = {};
    EXPECT_EQ(Connect(m_target->Address, m_admin->Name, m_admin->Password), 0);
    EXPECT_NE(RemoteService_Workstation(m_target->Address), nullptr);
    EXPECT_EQ(RemoteService_WorkstationDisconnect(m_target->Address), 0);
    EXPECT_EQ(RemoteService_Workstation(m_target->Address), nullptr);
    int32_t code = 0;
    EXPECT_EQ(RemoteService_OpenServiceManager(m_target->Address, code), nullptr);
    EXPECT_EQ(code, 1722);
}

TEST_F(RemoteServiceModuleTest, ASudoAccountControlsTheClientsServiceAndItsPasswordStaysSecret) {
    if (!StartHarness()) GTEST_SKIP() << m_skip;
    CommandLineWatch watch(m_admin->Password);
    ASSERT_EQ(Connect(m_target->Address, m_admin->Name, m_admin->Password), 0);
    RunTheServiceThroughItsLife(m_target->Address, m_target->Root);
    watch.Stop();
    EXPECT_GT(watch.Samples(), 0);
    EXPECT_FALSE(watch.Seen()) << "the password was on a command line";
    const std::string knownHosts = std::string(std::getenv("XDG_CONFIG_HOME")) + "/access-tessaly/known_hosts";
    ASSERT_TRUE(fs::exists(knownHosts));
    for (const std::string& file : {knownHosts, m_folder / "QAVServer.log", MachineRootPlaces::Logs(m_target->Root) + "QAVClient.log"})
        EXPECT_EQ(Read(file).find(m_admin->Password), std::string::npos) << file;
    // Nothing ran as the panel's own user on this machine's services.
    EXPECT_FALSE(ServiceRuns(m_panelRoot, "QAVClient"));
}

TEST_F(RemoteServiceModuleTest, AnAccountWithoutSudoRightsIsDenied) {
    if (!StartHarness()) GTEST_SKIP() << m_skip;
    ASSERT_EQ(Connect(m_target->Address, m_plain->Name, m_plain->Password), 0);
    int32_t code = 0;
    EXPECT_EQ(RemoteService_OpenServiceManager(m_target->Address, code), nullptr);
    EXPECT_EQ(code, 5);
    EXPECT_NE(Read(m_folder / "QAVServer.log").find("sudoers"), std::string::npos);
}

TEST_F(RemoteServiceModuleTest, ARootLoginRunsTheSameCommandsWithoutSudo) {
    const std::string root = m_folder / "workstation/";
    fs::create_directories(root);
    std::string environment = "HOME=/root\nTESSALY_ROOT=" + root + "\n";
    for (const auto& [name, value] : TargetEnvironment()) environment += name + "=" + value + "\n";
    // The panel's own values for the computer: what root's programs run with.
    struct PanelValues {
        std::string Name = TargetVariables::VariableName("workstation-1");
        ~PanelValues() { ::unsetenv(Name.c_str()); }
    } panelValues;
    ::setenv(panelValues.Name.c_str(), environment.c_str(), 1);
    std::vector<std::vector<std::string>> commands;
    TransportHooks().OpenShell = [&](const SshLogin& login, std::unique_ptr<RemoteShell>& shell) {
        EXPECT_EQ(login.User, "root");
        shell = std::make_unique<RootLoginStandIn>("HOME=/root\nTESSALY_ROOT=" + m_folder / "planted/" + "\n", commands);
        return 0;
    };
    ASSERT_EQ(Connect("workstation-1", "root", "root's password"), 0);
    RunTheServiceThroughItsLife("workstation-1", root);
    SshTestHarness::StopServicesUnder(root);
    ASSERT_FALSE(commands.empty());
    int clientRuns = 0;
    for (const auto& command : commands) {
        EXPECT_NE(command.front(), "sudo");
        if (command.front() == "/usr/bin/env" && command.back().front() == '-') {
            ++clientRuns;
            EXPECT_EQ(command[command.size() - 2], MachineRootPlaces::InstalledPrograms(root) + "QAVClient");
        }
    }
    EXPECT_GE(clientRuns, 13);
}

TEST_F(RemoteServiceModuleTest, ACreateRefusedAsMarkedForDeletionIsTriedAgainForAWhile) {
    const CommandResult marked =
        Answer(1, "Access Tessaly Client: Error installing service: The specified service has been marked for deletion.\n");
    const CommandResult installed = Answer(0, "Access Tessaly Client: Service Installed\n");
    const CommandResult loaderFailed =
        Answer(127, "QAVClient: error while loading shared libraries: libQt6Core.so.6: cannot open shared object file\n");
    struct Case {
        const char* Name;
        std::vector<CommandResult> Answers;
        int32_t Code;
        int MinRuns;
        int MaxRuns;
    };
    // 30 s at scale 0.2 is 6 s, with a try every 200 ms.
    const Case cases[] = {
        {"installed at once", {installed}, 0, 1, 1},
        {"marked twice, then installed", {marked, marked, installed}, 0, 3, 3},
        {"marked until the time is up", {marked}, 1072, 10, 32},
        {"the loader fails", {loaderFailed}, 1067, 1, 1},
    };
    for (const Case& c : cases) {
        ScriptedClient* client = nullptr;
        TransportHooks().OpenShell = [&](const SshLogin&, std::unique_ptr<RemoteShell>& shell) {
            auto scripted = std::make_unique<ScriptedClient>(c.Answers);
            client = scripted.get();
            shell = std::move(scripted);
            return 0;
        };
        ASSERT_EQ(Connect("workstation-2", "root", "pw"), 0);
        int32_t code = -1;
        ServiceManagerHandle manager = RemoteService_OpenServiceManager("workstation-2", code);
        ASSERT_EQ(code, 0);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(RemoteService_ServiceCreate(manager), c.Code) << c.Name;
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(client->Runs, c.MinRuns) << c.Name;
        EXPECT_LE(client->Runs, c.MaxRuns) << c.Name;
        if (c.Code == 1072) {
            EXPECT_GE(took, std::chrono::seconds(6)) << c.Name;
        }
        EXPECT_EQ(manager->LastClientOutput() + "\n", c.Answers.back().Stderr) << c.Name;
    }
    // The loader's own words are in the log, for the administrator.
    EXPECT_NE(Read(m_folder / "QAVServer.log").find("error while loading shared libraries"), std::string::npos);
}
