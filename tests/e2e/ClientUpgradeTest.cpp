// The client service's self-upgrade as processes: a scripted server names a
// new executable; the service starts it in update mode once no local process
// is connected, refuses newcomers meanwhile, and stops; the update step puts
// the new file in place and starts the service again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include "ClientMachine.h"
#include "SystemdStandIns.h"
#include "LocalLink.h"
#include "Registry.h"
#include "UtilMessage.h"
#include "platform/acl/AccessList.h"
#include "support/FileText.h"
#include "support/NssWrapper.h"
#include "support/MachineRootPlaces.h"

using namespace std::chrono_literals;
using Probe::Message;
using Probe::ServerPeer;
using Probe::WorkstationPeer;
namespace fs = std::filesystem;

namespace {
constexpr const char* ClientKey = "SOFTWARE\\Access Tessaly\\Client";
constexpr const char* ServiceKey = "SYSTEM\\CurrentControlSet\\Services\\QAVClient";

// The machine's registry, read and written by the test itself.
class MachineRegistry {
public:
    explicit MachineRegistry(const ProgramMachine& machine) { ::setenv("TESSALY_ROOT", machine.Root().c_str(), 1); }
    ~MachineRegistry() { ::unsetenv("TESSALY_ROOT"); }
    static bool Updating() {
        Reg::RegValue value;
        return Reg::MachineRegistry().GetValue(Reg::HKEY_LOCAL_MACHINE, ClientKey, "Updating", value) == 0;
    }
    static void SetImagePath(const std::string& commandLine) {
        EXPECT_EQ(Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, ServiceKey, "ImagePath",
                                                  Reg::RegValue::String(commandLine, Reg::REG_EXPAND_SZ)),
                  0);
    }
};

// A workstation with a scripted server whose address its database names; the
// time scale leaves the local peers of a test well inside the idle limit.
struct UpgradeSetup {
    ServerPeer server;
    ClientMachine client{{{"TESSALY_TIME_SCALE", "0.2"}}};
    std::vector<std::unique_ptr<WorkstationPeer>> peers;
    // The new version: the program with bytes of its own appended (an
    // executable runs with trailing data), so that its arrival shows. Made
    // before the link is up: reading the program can take a loaded machine
    // longer than the workstation waits for the answer to a ping, and nothing
    // answers the link meanwhile.
    const std::string newProgram = ReadFileText(Installed()) + "\nnew version " + std::to_string(::getpid());

    UpgradeSetup() {
        // A workstation takes a new program only from a server with the
        // site's own keys.
        client.SetMachineText("SOFTWARE\\Access Tessaly", "Check Value Prefix", "SiteKeyU");
        client.SetMachineText("SOFTWARE\\Access Tessaly", "Check Value Suffix", "SiteKeyV");
        server.SetKeys({"SiteKeyU", "SiteKeyV"});
        EXPECT_TRUE(server.Listen(client.Machine().ServerPort(), "127.0.0.1"));
        // A cached version whose template folder receives the new program.
        client.PrepareDatabase(
            {"UPDATE Settings SET ServerAddress = '127.0.0.1'",
             "INSERT INTO DeployedFrontends (FrontendID, FrontendVersionID, Username, FrontendName, "
             "FrontendLocation, FrontendFilename, FriendlyVersionNumber, DestinationLocation, FileCount) "
             "VALUES (90, 91, NULL, 'Client', '" + TemplateFolder() + "', 'QAVClient', '1.0', 1, 1)"});
    }
    ProgramMachine& Machine() { return client.Machine(); }
    std::string Installed() { return Machine().BinDir() + "/QAVClient"; }
    std::string TemplateFolder() {
        return MachineRootPlaces::Workstation(Machine().Root()) + "Frontends/90/_template/";
    }
    std::string NewPath() { return TemplateFolder() + "QAVClient-new"; }

    // The server pushes the bytes to path (in the template folder) on this
    // link, as it pushes every file: only such a file may be named.
    void Push(const std::string& path, const std::string& bytes) {
        auto& link = server.Link();
        ASSERT_TRUE(link.SendMessage("PUSH", "FILE_BEGIN", {path, std::to_string(bytes.size()), "0"}));
        ASSERT_TRUE(server.ReceiveAnsweringPings("FILE_BEGIN_OK", 10000).has_value()) << client.Log();
        constexpr size_t kBlock = 65536;
        for (size_t at = 0; at < bytes.size(); at += kBlock) {
            const bool last = at + kBlock >= bytes.size();
            ASSERT_TRUE(link.SendRaw(Util::BuildMessage("PUSH", "FILE_DATA", bytes.substr(at, kBlock))));
            ASSERT_TRUE(server.ReceiveAnsweringPings(last ? "FILE_COMPLETE" : "FILE_MORE", 10000).has_value())
                << client.Log();
        }
    }
    int Run(const std::vector<std::string>& args) { return Machine().Run("QAVClient", args, client.Env()).ExitCode; }

    // Registered with the service manager and started by it.
    void InstallAndStart() {
        ASSERT_EQ(Run({"-install"}), 0);
        ASSERT_EQ(Run({"-start"}), 0);
        ASSERT_TRUE(client.WaitLog("Service started")) << client.Log();
    }
    void Login() {
        ASSERT_TRUE(server.Accept(15000)) << client.Log();
        ASSERT_TRUE(server.Login().has_value()) << client.Log();
    }
    void SendUpdatedBinary(const std::string& path) {
        ASSERT_TRUE(server.Link().SendMessage("", "UPDATED_BINARY", {path}));
    }

    // The new version pushed to the template folder.
    std::string WriteNewProgram() {
        Push(NewPath(), newProgram);
        return newProgram;
    }
    // A new executable that writes its arguments to <root>/args<n> and ends,
    // pushed to path.
    std::string WriteRecorder(const std::string& path, int n = 0) {
        Push(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + ArgsFile(n) + "\"\n");
        return path;
    }
    // The same recorder written to path on the workstation by the test itself.
    std::string WriteLocalRecorder(const std::string& path, int n = 0) {
        WriteFileText(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + ArgsFile(n) + "\"\n");
        EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
        return path;
    }
    std::string ArgsFile(int n = 0) { return Machine().Root() + "/args" + std::to_string(n); }

    // A local process that has connected and been accepted (it says nothing).
    WorkstationPeer& Connect(const std::function<std::string()>& log) {
        const int before = Incoming(log());
        peers.push_back(std::make_unique<WorkstationPeer>());
        EXPECT_TRUE(peers.back()->Connect("127.0.0.1", Machine().LocalPort()));
        EXPECT_TRUE(WaitUntil([&] { return Incoming(log()) > before; })) << log();
        return *peers.back();
    }
    WorkstationPeer& Connect() {
        return Connect([this] { return client.Log(); });
    }
    static int Incoming(const std::string& log) {
        int count = 0;
        for (const auto& line : LogLines(log)) {
            const std::string message = LogMessageOf(line);
            if (message.size() > 21 && message.compare(message.size() - 21, 21, ": Incoming Connection") == 0) ++count;
        }
        return count;
    }
};

int Count(const std::string& log, const std::string& message) {
    int count = 0;
    for (const auto& line : LogLines(log))
        if (LogMessageOf(line) == message) ++count;
    return count;
}

// True when the messages occur in this order in the log.
bool InOrder(const std::string& log, const std::vector<std::string>& messages) {
    size_t next = 0;
    for (const auto& line : LogLines(log))
        if (next < messages.size() && LogMessageOf(line) == messages[next]) ++next;
    return next == messages.size();
}

void ExpectUpdatedBinary(WorkstationPeer& peer, const std::string& path) {
    const auto message = peer.Receive(10000);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->context, "");
    EXPECT_EQ(message->cmd, "UPDATED_BINARY");
    EXPECT_EQ(message->Fields(), std::vector<std::string>{path});
}

// A newcomer while an upgrade is pending: exactly one "UPDATED_BINARY", then closed.
void ExpectRefused(WorkstationPeer& peer, const std::string& path) {
    ExpectUpdatedBinary(peer, path);
    EXPECT_FALSE(peer.Receive(10000).has_value());
    EXPECT_TRUE(peer.Closed());
}

// A newcomer with no upgrade pending: nothing arrives and the link stays.
void ExpectAccepted(WorkstationPeer& peer) {
    EXPECT_FALSE(peer.Receive(1000).has_value());
    EXPECT_FALSE(peer.Closed());
}

// Processes of the program with the argument that no test object owns (a
// helper that a wait mode started again): killed when the object goes.
class StrayProcesses {
public:
    StrayProcesses(std::string program, std::string argument)
        : m_program(std::move(program)), m_argument(std::move(argument)) {}
    ~StrayProcesses() {
        for (pid_t pid : Find()) ::kill(pid, SIGKILL);
    }
    std::vector<pid_t> Find() const {
        std::vector<pid_t> found;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string cmdline = ReadFileText(entry.path() / "cmdline");
            if (cmdline.rfind(m_program + '\0', 0) == 0 && cmdline.find('\0' + m_argument + '\0') != std::string::npos)
                found.push_back(static_cast<pid_t>(std::stol(name)));
        }
        return found;
    }

private:
    std::string m_program;
    std::string m_argument;
};

size_t Occurrences(const std::string& text, const std::string& part, size_t from = 0) {
    size_t count = 0;
    for (size_t at = text.find(part, from); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}
}  // namespace

TEST(ClientUpgrade, NoLocalProcessUpdatesAtOnceAndTheServiceComesBack) {
    UpgradeSetup setup;
    setup.InstallAndStart();
    setup.Login();
    const int oldPid = setup.Machine().ServicePid("QAVClient");
    ASSERT_GT(oldPid, 0);
    const std::string installed = setup.Installed();
    const std::string program = setup.WriteNewProgram();
    setup.SendUpdatedBinary(setup.NewPath());

    ASSERT_TRUE(setup.client.WaitLog("Update executable started, stopping service.")) << setup.client.Log();
    const std::string log = setup.client.Log();
    EXPECT_TRUE(InOrder(log, {"Upgrade is available from \"" + installed + "\" to \"" + setup.NewPath() + "\"",
                              "Everyone is disconnected. Beginning update",
                              "Spawned \"" + setup.NewPath() + "\" -update-mode \"" + installed + "\" -service_mode",
                              "Update executable started, stopping service."}))
        << log;
    // The old service ends, the update step replaces the program and starts
    // the service again, which clears "Updating".
    ASSERT_TRUE(WaitUntil([&] { return setup.Machine().ServicePid("QAVClient") != oldPid; }, 20s));
    ASSERT_TRUE(setup.client.WaitLog("Now running on new binary", 30s)) << setup.client.Log();
    EXPECT_TRUE(WaitUntil([&] { return setup.Machine().ServicePid("QAVClient") > 0; }, 10s));
    EXPECT_EQ(ReadFileText(installed), program);
    MachineRegistry registry(setup.Machine());
    EXPECT_TRUE(WaitUntil([] { return !MachineRegistry::Updating(); }, 10s));
}

// Where systemd runs the service, a stop of its unit ends every process in
// it: the update step, which must outlive the service it replaces, runs as a
// unit of its own.
TEST(ClientUpgrade, OnTheSystemdRoadTheUpdateStepIsAUnitOfItsOwn) {
    UpgradeSetup setup;
    const std::string calls = setup.Machine().Root() + "/systemd-calls";
    for (const auto& [name, value] : WriteSystemdStandIns(setup.Machine().Root() + "/systemd-bin", calls))
        setup.client.Env()[name] = value;
    setup.InstallAndStart();
    setup.Login();
    const int oldPid = setup.Machine().ServicePid("QAVClient");
    const std::string installed = setup.Installed();
    const std::string program = setup.WriteNewProgram();
    setup.SendUpdatedBinary(setup.NewPath());

    ASSERT_TRUE(setup.client.WaitLog("Update executable started, stopping service.")) << setup.client.Log();
    const std::string unit = "QAVClient-update-" + std::to_string(oldPid);
    EXPECT_TRUE(setup.client.LogHas("Spawned \"" + setup.NewPath() + "\" -update-mode \"" + installed +
                                    "\" -service_mode as the unit " + unit))
        << setup.client.Log();
    ASSERT_TRUE(WaitUntil([&] { return setup.Machine().ServicePid("QAVClient") != oldPid; }, 20s));
    ASSERT_TRUE(setup.client.WaitLog("Now running on new binary", 30s)) << setup.client.Log();
    EXPECT_EQ(ReadFileText(installed), program);
    const std::string called = ReadFileText(calls);
    EXPECT_NE(called.find("systemd-run --unit=" + unit + " --service-type=exec --collect --quiet -- " +
                          setup.NewPath() + " -update-mode " + installed + " -service_mode\n"),
              std::string::npos)
        << called;
    // The service comes back through systemd.
    EXPECT_NE(called.find("start QAVClient.service\n", called.find("systemd-run")), std::string::npos) << called;
}

TEST(ClientUpgrade, TwoLocalProcessesThenTheLastOneToLeaveStartsIt) {
    UpgradeSetup setup;
    setup.InstallAndStart();
    setup.Login();
    WorkstationPeer& first = setup.Connect();
    WorkstationPeer& second = setup.Connect();
    const std::string path = setup.WriteRecorder(setup.NewPath());
    setup.SendUpdatedBinary(path);
    ExpectUpdatedBinary(first, path);
    ExpectUpdatedBinary(second, path);
    EXPECT_TRUE(setup.client.WaitLog("Still 2 clients connected. Cannot update yet"));

    first.Close();
    ASSERT_TRUE(setup.client.WaitLog("Still 1 clients connected. Cannot update yet")) << setup.client.Log();
    WorkstationPeer& newcomer = setup.Connect();
    ExpectRefused(newcomer, path);
    EXPECT_TRUE(setup.client.WaitLog("No new connections while updating"));
    EXPECT_EQ(Count(setup.client.Log(), "Everyone is disconnected. Beginning update"), 0);

    second.Close();
    ASSERT_TRUE(setup.client.WaitLog("Update executable started, stopping service.")) << setup.client.Log();
    const std::string expected = "-update-mode\n" + setup.Installed() + "\n-service_mode\n";
    EXPECT_TRUE(WaitUntil([&] { return ReadFileText(setup.ArgsFile()) == expected; })) << ReadFileText(setup.ArgsFile());
    EXPECT_TRUE(WaitUntil([&] { return setup.Machine().ServicePid("QAVClient") == 0; }, 10s));
}

// The service itself closes the last process (a refused handshake, a
// command before the login): the upgrade starts all the same.
TEST(ClientUpgrade, TheLastProcessClosedByTheServiceStartsIt) {
    struct Case {
        std::vector<std::string> frames;  // what the process sends, in order
        std::string reason;
    };
    const Case cases[] = {
        {{Util::BuildMessage("", "LOGIN", "x")}, "Invalid initial command: LOGIN"},
        {{LocalLink::HelloMessage("UI").Build(""), Util::BuildMessage("", "PING", "")}, "Must login first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        UpgradeSetup setup;
        setup.InstallAndStart();
        setup.Login();
        WorkstationPeer& peer = setup.Connect();
        const std::string path = setup.WriteRecorder(setup.NewPath());
        setup.SendUpdatedBinary(path);
        ExpectUpdatedBinary(peer, path);
        for (const std::string& frame : c.frames) ASSERT_TRUE(peer.SendRaw(frame));
        EXPECT_TRUE(peer.WaitClosed(10000));
        ASSERT_TRUE(setup.client.WaitLog("Update executable started, stopping service.")) << setup.client.Log();
        EXPECT_TRUE(InOrder(setup.client.Log(), {"Still 1 clients connected. Cannot update yet",
                                                 "#0[127.0.0.1]: Closing connection: " + c.reason,
                                                 "Everyone is disconnected. Beginning update"}))
            << setup.client.Log();
    }
}

TEST(ClientUpgrade, MissingFileIsInvalidAndASecondPathReplacesThePendingOne) {
    UpgradeSetup setup;
    ASSERT_TRUE(setup.client.Start()) << setup.client.Log();
    setup.Login();
    auto& link = setup.server.Link();
    const std::string missing = setup.TemplateFolder() + "QAVClient-nowhere";
    for (const std::vector<std::string>& params : {std::vector<std::string>{missing}, std::vector<std::string>{""},
                                                   std::vector<std::string>{}}) {
        ASSERT_TRUE(link.SendMessage("u1", "UPDATED_BINARY", params));
        const auto reply = link.ReceiveCommand("GENERAL_ERROR");
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->context, "u1");
        std::vector<std::string> expected{"87", "Invalid parameters", "UPDATED_BINARY"};
        if (!params.empty() && !params[0].empty()) expected.push_back(params[0]);
        EXPECT_EQ(reply->Fields(), expected);
    }
    // Nothing is pending: a newcomer is served.
    ExpectAccepted(setup.Connect());
    EXPECT_FALSE(setup.client.LogHas("Upgrade is available from \"" + setup.Installed() + "\" to \"" + missing + "\""));

    // With a process connected the upgrade waits; a second path replaces the first.
    WorkstationPeer& peer = setup.Connect();
    const std::string one = setup.WriteRecorder(setup.TemplateFolder() + "QAVClient-one", 1);
    const std::string two = setup.WriteRecorder(setup.TemplateFolder() + "QAVClient-two", 2);
    setup.SendUpdatedBinary(one);
    ExpectUpdatedBinary(peer, one);
    setup.SendUpdatedBinary(two);
    ExpectUpdatedBinary(peer, two);
    ExpectRefused(setup.Connect(), two);
}

// A copy of the program in another folder runs the service role while the
// registered service is the installed one: it must not replace itself.
TEST(ClientUpgrade, AServiceFromAnotherFolderKeepsTheUpgradePending) {
    UpgradeSetup setup;
    ASSERT_EQ(setup.Run({"-install"}), 0);
    const std::string other = setup.Machine().Root() + "/other";
    fs::create_directories(other);
    for (const auto& entry : fs::directory_iterator(setup.Machine().BinDir()))
        if (entry.is_regular_file() && entry.path().extension() != ".log")
            fs::create_hard_link(entry.path(), other + "/" + entry.path().filename().string());
    const auto otherLog = [&] { return ReadFileText(other + "/QAVClient.log"); };
    auto process = setup.Machine().Start("../other/QAVClient", {"-service_mode"}, setup.client.Env());
    ASSERT_TRUE(WaitUntil([&] { return Count(otherLog(), "Service started") > 0; })) << otherLog();
    setup.Login();
    const std::string path = setup.WriteRecorder(setup.NewPath());
    setup.SendUpdatedBinary(path);
    ASSERT_TRUE(WaitUntil([&] { return Count(otherLog(), "Cannot perform update if not active service") > 0; }))
        << otherLog();
    EXPECT_TRUE(InOrder(otherLog(), {"Everyone is disconnected. Beginning update",
                                     "Cannot perform update if not active service"}));
    EXPECT_FALSE(fs::exists(setup.ArgsFile()));
    // Still pending: a newcomer is refused, and its end checks again.
    ExpectRefused(setup.Connect(otherLog), path);
    EXPECT_TRUE(WaitUntil([&] { return Count(otherLog(), "Cannot perform update if not active service") == 2; }));
    EXPECT_TRUE(process->Running());
}

// The registered path in other letters is the same service; a service in
// debug mode hands the debug switch on.
TEST(ClientUpgrade, DebugModeAndTheLetterCaseOfTheRegisteredPath) {
    UpgradeSetup setup;
    ASSERT_EQ(setup.Run({"-install"}), 0);
    {
        MachineRegistry registry(setup.Machine());
        MachineRegistry::SetImagePath("\"" + Upper(setup.Installed()) + "\" -service_mode");
    }
    ASSERT_TRUE(setup.client.Start({"-service_mode-debug"})) << setup.client.Log();
    setup.Login();
    const std::string path = setup.WriteRecorder(setup.NewPath());
    setup.SendUpdatedBinary(path);
    const std::string expected = "-update-mode-debug\n" + setup.Installed() + "\n-service_mode\n";
    EXPECT_TRUE(WaitUntil([&] { return ReadFileText(setup.ArgsFile()) == expected; })) << setup.client.Log();
    EXPECT_TRUE(setup.client.WaitLog("Spawned \"" + path + "\" -update-mode-debug \"" + setup.Installed() +
                                     "\" -service_mode"));
    EXPECT_EQ(setup.client.Process().WaitExit(15s), 0) << setup.client.Log();
}

// The new executable cannot be started: the upgrade is dropped, newcomers are
// served again, and a user-side process waiting in wait mode restarts at once
// instead of waiting for its time-out (120000 ms, 24 s at this scale).
TEST(ClientUpgrade, AFailedStartReleasesNewcomersAndWaitingProcesses) {
    UpgradeSetup setup;
    setup.InstallAndStart();
    setup.Login();
    // The whole program is pushed before the local process connects: a
    // process that says nothing is closed at the local login limit (12 s at
    // this scale), and pushing a large program can take a loaded machine
    // longer than that.
    setup.WriteNewProgram();
    WorkstationPeer& peer = setup.Connect();
    setup.SendUpdatedBinary(setup.NewPath());
    ExpectUpdatedBinary(peer, setup.NewPath());

    // The user-side process's wait mode, as StartClientUpgradeWaitMode starts
    // it; its own program is a recorder here, so its restart shows.
    const std::string own = setup.WriteLocalRecorder(setup.Machine().Root() + "/QAVClient-ui", 1);
    // The wait mode runs from the program folder, as a copy of the new program.
    ASSERT_EQ(::link(setup.NewPath().c_str(), (setup.Machine().BinDir() + "/QAVClient-new").c_str()), 0);
    auto waiting = setup.Machine().Start("QAVClient-new", {"-update-mode", own, "-start_frontend", "3", "A b"},
                                         setup.client.Env());
    ASSERT_TRUE(WaitUntil([&] {
        return Count(setup.Machine().Log("QAVClient-new"), "Waiting for update to complete before respawn") > 0;
    })) << setup.Machine().Log("QAVClient-new");

    // Not runnable any more (still root's and closed to others).
    ASSERT_EQ(::chmod(setup.NewPath().c_str(), 0644), 0);
    peer.Close();
    ASSERT_TRUE(setup.client.WaitLog("Error starting update")) << setup.client.Log();
    const auto failed = std::chrono::steady_clock::now();
    {
        MachineRegistry registry(setup.Machine());
        EXPECT_TRUE(WaitUntil([] { return !MachineRegistry::Updating(); }));
    }
    EXPECT_EQ(waiting->WaitExit(12s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - failed, 12s);
    EXPECT_TRUE(WaitUntil([&] { return ReadFileText(setup.ArgsFile(1)) == "-start_frontend\n3\nA b\n"; }))
        << ReadFileText(setup.ArgsFile(1));
    EXPECT_EQ(Count(setup.Machine().Log("QAVClient-new"), "Original file doesn't exist, something went wrong"), 0);

    ExpectAccepted(setup.Connect());
    EXPECT_EQ(Count(setup.client.Log(), "No new connections while updating"), 0);
    EXPECT_GT(setup.Machine().ServicePid("QAVClient"), 0);
}

// Only a file this server pushed on this link, inside the frontend roots and
// beyond every user's reach, is taken: anything else is refused with 5 and
// one log line that says why, before its owner, mode or access list changes.
TEST(ClientUpgrade, FilesTheServerDidNotPushOrOthersCouldChangeAreRefused) {
    UpgradeSetup setup;
    ASSERT_TRUE(setup.client.Start()) << setup.client.Log();
    setup.Login();
    auto& link = setup.server.Link();
    const std::string root = setup.Machine().Root();
    const std::string outside = "it lies outside the frontend roots, and custom bases need the machine setting "
                                "\"Custom Frontend Roots\"";
    fs::create_directories(root + "/etc");
    fs::create_directories(setup.TemplateFolder() + "open");
    ASSERT_EQ(::chmod((setup.TemplateFolder() + "open").c_str(), 0777), 0);
    struct Case {
        std::string path;
        std::function<void(const std::string&)> make;
        std::string why;  // the start of the logged reason
    };
    const auto local = [&](mode_t mode) {
        return [&setup, mode](const std::string& path) {
            setup.WriteLocalRecorder(path);
            ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        };
    };
    std::vector<Case> cases = {
        // A root-owned file outside the roots, as /etc/shadow is.
        {root + "/etc/shadow", local(0600), outside},
        {root + "/writable-by-others", local(0757), outside},
        // Inside the roots but never pushed.
        {setup.TemplateFolder() + "never-pushed", local(0755), "this server did not push it on this link"},
        // Pushed, but into a folder every user may write.
        {setup.TemplateFolder() + "open/QAVClient-new",
         [&setup](const std::string& path) { setup.WriteRecorder(path); }, "\"" + setup.TemplateFolder() + "open"},
    };
    if (::geteuid() == 0) {
        cases.push_back({setup.TemplateFolder() + "owned-by-nobody", [&setup](const std::string& path) {
                             setup.WriteRecorder(path);
                             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                         }, "\"" + setup.TemplateFolder() + "owned-by-nobody\" belongs to uid 65534"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        c.make(c.path);
        const std::string facl = "getfacl --omit-header --absolute-names " + ShellQuote(c.path) + " 2>&1";
        struct stat before {};
        ASSERT_EQ(::stat(c.path.c_str(), &before), 0);
        const std::string entriesBefore = RunCommand(facl);

        ASSERT_TRUE(link.SendMessage("u7", "UPDATED_BINARY", {c.path}));
        const auto reply = link.ReceiveCommand("GENERAL_ERROR");
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->context, "u7");
        EXPECT_EQ(reply->Fields(), (std::vector<std::string>{"5", "Access is denied.", "UPDATED_BINARY", c.path}));

        struct stat after {};
        ASSERT_EQ(::stat(c.path.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(RunCommand(facl), entriesBefore);
        const std::string refusal = "Refusing new client executable \"" + c.path + "\": ";
        int lines = 0;
        for (const auto& line : LogLines(setup.client.Log()))
            if (LogMessageOf(line).rfind(refusal + c.why, 0) == 0) ++lines;
        EXPECT_EQ(lines, 1) << setup.client.Log();
    }
    // The real /etc/shadow is refused the same way, untouched.
    const std::string shadowBefore = RunCommand("stat -c '%u %g %a' /etc/shadow; getfacl -cp /etc/shadow 2>&1");
    ASSERT_TRUE(link.SendMessage("u8", "UPDATED_BINARY", {"/etc/shadow"}));
    const auto reply = link.ReceiveCommand("GENERAL_ERROR");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->Fields().at(0), "5");
    EXPECT_EQ(RunCommand("stat -c '%u %g %a' /etc/shadow; getfacl -cp /etc/shadow 2>&1"), shadowBefore);
    EXPECT_EQ(Count(setup.client.Log(), "Refusing new client executable \"/etc/shadow\": " + outside), 1);

    EXPECT_FALSE(setup.client.LogHas("Everyone is disconnected. Beginning update"));
    ExpectAccepted(setup.Connect());
    EXPECT_FALSE(fs::exists(setup.ArgsFile()));
}

// A file pushed on an earlier link no longer counts once the link went.
TEST(ClientUpgrade, AFilePushedBeforeAReconnectIsRefused) {
    UpgradeSetup setup;
    ASSERT_TRUE(setup.client.Start()) << setup.client.Log();
    setup.Login();
    const std::string path = setup.WriteRecorder(setup.NewPath());
    setup.server.Link().Close();
    setup.Login();
    ASSERT_TRUE(setup.server.Link().SendMessage("u9", "UPDATED_BINARY", {path}));
    const auto reply = setup.server.Link().ReceiveCommand("GENERAL_ERROR");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->Fields().at(0), "5");
    EXPECT_EQ(Count(setup.client.Log(),
                    "Refusing new client executable \"" + path + "\": this server did not push it on this link"),
              1);
}

// The whole hand-over with the real per-user helper: it receives
// "UPDATED_BINARY", starts its wait mode and ends; the service updates itself
// and comes back; the wait mode sees "Updating" cleared and starts the helper
// again, which greets the new service.
TEST(ClientUpgrade, TheHelpersWaitModeOnTheRoad) {
    UpgradeSetup setup;
    const std::string installed = setup.Installed();
    StrayProcesses helpers(installed, "-service_helper");
    setup.InstallAndStart();
    setup.Login();
    const std::string greeting("<-- \\x00HELLO\\x00QAV\\x00HELPER\\x00");
    auto helper = setup.Machine().Start("QAVClient", {"-service_helper"}, setup.client.Env());
    ASSERT_TRUE(setup.client.WaitLog(greeting)) << setup.client.Log();
    ASSERT_TRUE(setup.client.WaitLog("Client Helper starting"));
    const std::string program = setup.WriteNewProgram();
    setup.SendUpdatedBinary(setup.NewPath());

    EXPECT_EQ(helper->WaitExit(20s), 0) << setup.client.Log();
    ASSERT_TRUE(setup.client.WaitLog("Update executable started, stopping service.")) << setup.client.Log();
    ASSERT_TRUE(setup.client.WaitLog("Now running on new binary", 30s)) << setup.client.Log();
    EXPECT_TRUE(WaitUntil([&] {
        const std::string log = setup.client.Log();
        return Occurrences(log, greeting, log.find("Now running on new binary")) > 0;
    }, 30s)) << setup.client.Log();
    EXPECT_EQ(helpers.Find().size(), 1u);

    const std::string log = setup.client.Log();
    EXPECT_TRUE(InOrder(log, {"Upgrade is available from \"" + installed + "\" to \"" + setup.NewPath() + "\"",
                              "Still 1 clients connected. Cannot update yet",
                              "Switching to wait mode until update complete",
                              "Spawned \"" + setup.NewPath() + "\" -update-mode \"" + installed + "\" -service_helper",
                              "Everyone is disconnected. Beginning update",
                              "Update executable started, stopping service.", "Now running on new binary"}))
        << log;
    EXPECT_EQ(ReadFileText(installed), program);
}
