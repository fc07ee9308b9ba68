// The client service (a process, as root) makes users' copies of a cached
// version on a scripted server's orders and tells the user-side processes,
// which connect as their own uids (nss_wrapper accounts with homes in the
// test's machine root). Needs root; skipped with a message otherwise.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <tuple>

#include "ClientMachine.h"
#include "ServerMachine.h"
#include "DesktopExec.h"
#include "DesktopWindows.h"
#include "DesktopFile.h"
#include "LocalLink.h"
#include "Md5Digest.h"
#include "UtilMessage.h"
#include "support/FileText.h"
#include "support/NssWrapper.h"
#include "support/SanitizerSlowdown.h"
#include "support/MachineRootPlaces.h"
#include "support/XvfbServer.h"

using Probe::Message;
using Probe::WorkstationPeer;

namespace {
constexpr uint32_t kDave = 5011;
constexpr uint32_t kErin = 5012;
const std::string kDaveName = "TESTDOM\\dave";
const std::string kErinName = "TESTDOM\\erin";

class ClientDeployment : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the service and connect as other uids";
        const std::string root = client.Machine().Root();
        nssEnv = WriteNssAccounts(root, TESSALY_BUILD_SOURCE_DIR,
                                  "dave:x:5011:5011::" + Home("dave") + ":/bin/sh\nerin:x:5012:5012::" + Home("erin") +
                                      ":/bin/sh\n",
                                  "dave:x:5011:\nerin:x:5012:\n");
        ::chmod(root.c_str(), 0755);
        for (const auto& [login, uid] : {std::pair{"dave", kDave}, std::pair{"erin", kErin}}) {
            std::filesystem::create_directories(Home(login));
            ASSERT_EQ(::chown(Home(login).c_str(), uid, uid), 0);
        }
        auto& env = client.Env();
        // Real intervals: the scripted server answers no pings while a test waits on the local peers.
        env["TESSALY_TIME_SCALE"] = "1";
        for (const auto& [name, value] : nssEnv) env[name] = value;
        client.SetMachineText("SOFTWARE\\Access Tessaly", "Domain", "TESTDOM");
        // Microsoft Access 11 on this machine, for the start orders.
        std::filesystem::create_directories(root + "/opt");
        access = root + "/opt/MSACCESS.EXE";
        WriteFileText(access, "#!/bin/sh\n");
        client.SetMachineText("SOFTWARE\\Classes\\Access.Application.11\\shell\\open\\command", "", "\"" + access + "\" /x");
        client.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1'"});
    }
    // The client logged in to the scripted server, the version in its cache.
    void StartWithScriptedServer() {
        ASSERT_TRUE(server.Listen(client.Machine().ServerPort(), "127.0.0.1"));
        ASSERT_TRUE(client.Start()) << client.Log();
        ASSERT_TRUE(server.Accept(15000));
        ASSERT_TRUE(server.Login().has_value());
        ASSERT_TRUE(server.Link().ReceiveCommand("CURRENT_FRONTENDS_END").has_value());
        CacheVersion();
    }
    std::string Home(const std::string& login) { return client.Machine().Root() + "/home/" + login; }
    std::string TemplateFolder() {
        return MachineRootPlaces::Workstation(client.Machine().Root()) + "Frontends/12/_template/57/";
    }
    // The version as the server caches it: the row, the files, their rows.
    void CacheVersion() {
        Order("FRONTEND_ADD", {"12", "57", "Orders", TemplateFolder(), "orders.mdb", "11", "", "1.0", "", "Orders",
                               "Orders", "USER_PROFILE", "", "2"});
        std::filesystem::create_directories(TemplateFolder() + "lib");
        WriteFileText(TemplateFolder() + "orders.mdb", "the database");
        WriteFileText(TemplateFolder() + "lib/a.dll", "a library");
        for (const char* file : {"orders.mdb", "lib/a.dll"}) Order("FRONTEND_FILE_ADD", {"12", "57", file});
        ASSERT_TRUE(WaitServing([&] { return client.Single("SELECT COUNT(*) FROM DeployedFrontendFiles") == "2"; }));
    }
    void Order(const std::string& cmd, const std::vector<std::string>& params) {
        ASSERT_TRUE(server.Link().SendMessage("", cmd, params));
    }
    // Another version cached so, with a file "big.bin" of 20 MiB that a
    // user's copy of it begins with.
    void CacheVersionWithBigFile(const std::string& version) {
        const std::string folder =
            MachineRootPlaces::Workstation(client.Machine().Root()) + "Frontends/12/_template/" + version + "/";
        Order("FRONTEND_ADD", {"12", version, "Orders", folder, "orders.mdb", "11", "", version, "", "Orders",
                               "Orders", "USER_PROFILE", "", "3"});
        std::filesystem::create_directories(folder + "lib");
        WriteFileText(folder + "orders.mdb", "the database");
        WriteFileText(folder + "lib/a.dll", "a library");
        {
            std::ofstream out(folder + "big.bin", std::ios::binary);
            const std::string block(1 << 20, 'x');
            for (int i = 0; i < 20; ++i) out << block;
        }
        for (const char* file : {"orders.mdb", "lib/a.dll", "big.bin"}) Order("FRONTEND_FILE_ADD", {"12", version, file});
    }
    std::unique_ptr<WorkstationPeer> Peer(uint32_t uid, const std::string& type, const std::string& name,
                                          const std::string& login) {
        auto peer = std::make_unique<WorkstationPeer>();
        int fd = -1;
        EXPECT_TRUE(WaitUntil([&] {
            return (fd = Probe::ConnectAsUid(uid, uid, "127.0.0.1", client.Machine().LocalPort())) >= 0;
        }));
        peer->Adopt(fd);
        EXPECT_TRUE(peer->SendRaw(LocalLink::HelloMessage(type).Build()));
        const std::string home = Home(login);
        const LocalLink::Message login_ =
            type == "UI" ? LocalLink::UILogin(name, name, home + "/.local/share/")
                         : LocalLink::HelperLogin(name, name, home + "/.local/share/", home + "/Desktop/",
                                                  home + "/.local/share/applications/");
        EXPECT_TRUE(peer->SendRaw(login_.Build()));
        EXPECT_TRUE(client.WaitLog((type == "UI" ? "Client UI connected: " : "Client Helper connected: ") + name))
            << client.Log();
        return peer;
    }
    // The server's copy of a start that the window asks for (its pings answered meanwhile).
    std::optional<Message> StartRequestOf(WorkstationPeer& ui) {
        Quiet(ui);
        EXPECT_TRUE(ui.SendRaw(LocalLink::StartFrontendRequest(12, "Orders").Build()));
        std::optional<Message> request;
        while ((request = server.Link().Receive(10000)) && request->cmd != "START_FRONTEND") {
            if (request->cmd == "PING") server.Link().SendMessage(request->context, "PONG", {});
        }
        return request;
    }
    // What a peer receives until it has been quiet for a while.
    static std::vector<Message> Quiet(WorkstationPeer& peer, int quietMs = 700) {
        std::vector<Message> messages;
        while (auto m = peer.Receive(quietMs)) messages.push_back(*m);
        return messages;
    }
    static std::vector<std::string> Commands(const std::vector<Message>& messages) {
        std::vector<std::string> commands;
        for (const Message& m : messages) commands.push_back(m.cmd);
        return commands;
    }
    std::string CopyOf(const std::string& name) {
        // The column's own collation is the database layer's: compare the plain text.
        return client.Single("SELECT FrontendLocation FROM DeployedFrontends WHERE Username || '' = '" + name + "'");
    }

    // Reads what reaches the scripted server within the time: its pings are
    // answered at once (at a tenth of the intervals an unanswered ping drops
    // the link within 3 s, which a loaded machine spends on set-up alone),
    // the windows' own reports passed over, anything else kept in order.
    void ServeServerLink(int timeoutMs = 0) {
        while (auto m = server.Link().Receive(timeoutMs)) {
            timeoutMs = 0;
            if (m->cmd == "PING")
                server.Link().SendMessage(m->context, "PONG", {});
            else if (!IsWindowReport(*m))
                kept.push_back(*m);
        }
    }
    std::optional<Message> TakeKept() {
        if (kept.empty()) return std::nullopt;
        Message m = kept.front();
        kept.pop_front();
        return m;
    }
    // Waits for a condition while the server's link is served.
    bool WaitServing(const std::function<bool()>& condition,
                     std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        return WaitUntil([&] {
            ServeServerLink();
            return condition();
        }, timeout);
    }
    bool HelperHears(WorkstationPeer& helper, const std::string& cmd) {
        return WaitServing([&] { return helper.ReceiveCommand(cmd, 50).has_value(); }, std::chrono::seconds(20));
    }
    // While a stuck order holds the server's later replies back, windows of
    // dave still log in and get their lists (counted) until a reply comes.
    void ServeWindowsUntilReply(std::optional<Message>& reply, int& answered) {
        const auto start = std::chrono::steady_clock::now();
        answered = 0;
        for (;;) {
            ServeServerLink(200);
            if ((reply = TakeKept())) return;
            auto ui = Peer(kDave, "UI", kDaveName, "dave");
            EXPECT_TRUE(ui->ReceiveCommand("FRONTEND_LIST_END", 3000).has_value()) << client.Log();
            ++answered;
            ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << client.Log();
        }
    }
    // The server's next reply to an order.
    std::optional<Message> NextOrderReply(int timeoutMs) {
        WaitServing([&] { return !kept.empty(); }, std::chrono::milliseconds(timeoutMs));
        return TakeKept();
    }
    // What reaches the server until the "CONNECT" of a user's process: the
    // copies named by the last report before it ("version|user|files|present"),
    // and whether a message of a process about a frontend came first. Pings
    // are answered meanwhile, as a server answers them: in order, after what
    // it had to send first (beforeAnswer, at a ping in the report's context).
    struct Arrival {
        std::optional<std::vector<std::string>> report;
        bool overtaken = false;
        // The reports begun, and the pings in the context "report" (each promises one).
        int reports = 0, reportPings = 0;
    };
    Arrival ArrivalOf(const std::string& name, const std::string& type,
                      const std::function<void()>& beforeAnswer = {}) {
        Arrival arrival;
        std::vector<std::string> copies;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::optional<Message> m = server.Link().Receive(200);
            if (!m) continue;
            const std::vector<std::string> fields = m->Fields();
            if (m->cmd == "PING") {
                if (beforeAnswer && !m->context.empty()) beforeAnswer();
                arrival.reportPings += m->context == "report";
                server.Link().SendMessage(m->context, "PONG", {m->params});
            } else if (m->cmd == "CURRENT_FRONTENDS_BEGIN") {
                ++arrival.reports;
                copies.clear();
            } else if (m->cmd == "CURRENT_FRONTEND" && fields.size() >= 5) {
                copies.push_back(fields[1] + "|" + fields[2] + "|" + fields[3] + "|" + fields[4]);
            } else if (m->cmd == "CONNECT" && fields.size() >= 4 && fields[0] == type && fields[3] == name) {
                arrival.report = copies;
                return arrival;
            } else if (m->cmd == "START_FRONTEND" || m->cmd == "FRONTEND_START") {
                arrival.overtaken = true;
            }
        }
        return arrival;
    }
    static bool IsWindowReport(const Message& m) {
        return m.cmd == "CONNECT" || m.cmd == "DISCONNECT" || m.cmd.rfind("CURRENT_FRONTEND", 0) == 0;
    }

    ClientMachine client;
    Probe::ServerPeer server;
    std::deque<Message> kept;  // what reached the server, read while serving its link
    std::string access;
    std::map<std::string, std::string> nssEnv;  // the accounts of dave and erin, for the services
};
}  // namespace

// The helpers of users holding the version hear of it, the windows get their
// lists again and lose the frontend when its copy is removed.
TEST_F(ClientDeployment, UserProcessesHearOfNewCopiesAndRemovals) {
    StartWithScriptedServer();
    auto daveHelper = Peer(kDave, "HELPER", kDaveName, "dave");
    auto erinHelper = Peer(kErin, "HELPER", kErinName, "erin");
    auto daveUi = Peer(kDave, "UI", kDaveName, "dave");
    Quiet(*daveUi);
    Order("FRONTEND_DEPLOY", {"57", kErinName});
    const auto erinHears = erinHelper->ReceiveCommand("NEW_VERSION", 10000);
    ASSERT_TRUE(erinHears.has_value()) << client.Log();
    EXPECT_EQ(erinHears->Fields(), (std::vector<std::string>{"12", "Orders"}));
    EXPECT_EQ(Commands(Quiet(*daveUi)), (std::vector<std::string>{"FRONTEND_LIST_BEGIN", "FRONTEND_LIST_END"}));
    EXPECT_TRUE(Quiet(*daveHelper, 300).empty());
    EXPECT_EQ(CopyOf(kErinName), Home("erin") + "/.local/share/Access Tessaly/Client/Frontends/12/57/");

    Order("FRONTEND_DEPLOY", {"57", kDaveName});
    ASSERT_TRUE(daveHelper->ReceiveCommand("NEW_VERSION", 10000).has_value()) << client.Log();
    ASSERT_TRUE(erinHelper->ReceiveCommand("NEW_VERSION", 10000).has_value()) << client.Log();
    const auto list = Quiet(*daveUi);
    ASSERT_EQ(Commands(list), (std::vector<std::string>{"FRONTEND_LIST_BEGIN", "FRONTEND_ENTRY", "FRONTEND_LIST_END"}));
    EXPECT_EQ(list[1].Fields().at(0), "12");
    const std::string copy = Home("dave") + "/.local/share/Access Tessaly/Client/Frontends/12/57/";
    EXPECT_EQ(CopyOf(kDaveName), copy);
    struct stat info {};
    ASSERT_EQ(::stat((copy + "lib/a.dll").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kDave);
    EXPECT_EQ(ReadFileText(copy + "lib/a.dll"), "a library");

    // The shortcut runs the service's own executable as the launcher.
    DesktopFile entry;
    ASSERT_EQ(entry.Load(Home("dave") + "/Desktop/Orders.desktop"), 0);
    std::vector<std::string> argv;
    ASSERT_TRUE(DesktopExec::Split(entry.Value("Exec"), argv));
    EXPECT_EQ(argv, (std::vector<std::string>{client.Machine().BinDir() + "/QAVClient", "-start_frontend", "12",
                                              "Orders"}));
    EXPECT_EQ(entry.Value("Exec").find("TESSALY"), std::string::npos);

    Order("FRONTEND_REMOVE", {"57", kDaveName});
    const auto gone = daveUi->ReceiveCommand("FRONTEND_REMOVE", 10000);
    ASSERT_TRUE(gone.has_value()) << client.Log();
    EXPECT_EQ(gone->Fields(), (std::vector<std::string>{"12"}));
    EXPECT_TRUE(WaitUntil([&] { return CopyOf(kDaveName) == "<none>"; }));
    EXPECT_NE(::stat((copy + "lib/a.dll").c_str(), &info), 0);
    // The copy's folder goes with its files, and the frontend's folder it
    // leaves empty; the user's Frontends folder stays.
    const std::string frontends = Home("dave") + "/.local/share/Access Tessaly/Client/Frontends";
    EXPECT_NE(::stat(copy.c_str(), &info), 0);
    EXPECT_NE(::stat((frontends + "/12").c_str(), &info), 0);
    EXPECT_EQ(::stat(frontends.c_str(), &info), 0);
}

// The server grants a start right after the deployment it sent: the helper
// starts the new copy.
TEST_F(ClientDeployment, AStartRightAfterTheDeploymentStartsTheNewCopy) {
    StartWithScriptedServer();
    auto helper = Peer(kDave, "HELPER", kDaveName, "dave");
    auto ui = Peer(kDave, "UI", kDaveName, "dave");
    const std::optional<Message> request = StartRequestOf(*ui);
    ASSERT_TRUE(request.has_value()) << client.Log();
    Order("FRONTEND_DEPLOY", {"57", kDaveName});
    // The grant names the asking window by the request's context.
    ASSERT_TRUE(server.Link().SendMessage(request->context, "START_FRONTEND", request->Fields()));
    const auto start = helper->ReceiveCommand("START_FRONTEND", 10000);
    ASSERT_TRUE(start.has_value()) << client.Log();
    const std::string copy = Home("dave") + "/.local/share/Access Tessaly/Client/Frontends/12/57/";
    EXPECT_EQ(start->Fields(), (std::vector<std::string>{"12", "57", "Orders", access, copy + "orders.mdb", "", "", ""}));
    EXPECT_TRUE(ui->ReceiveCommand("START_FRONTEND_DONE").has_value());
}

// A copy that fails half-way goes with its row, the previous copy stays, and
// the server hears why.
TEST_F(ClientDeployment, AFailedCopyIsAnsweredAndLeavesThePreviousOne) {
    StartWithScriptedServer();
    auto helper = Peer(kDave, "HELPER", kDaveName, "dave");
    Order("FRONTEND_DEPLOY", {"57", kDaveName});
    ASSERT_TRUE(helper->ReceiveCommand("NEW_VERSION", 10000).has_value()) << client.Log();
    const std::string copy = CopyOf(kDaveName);
    WriteFileText(TemplateFolder() + "lib/a.dll", "a librarx");
    Order("FRONTEND_DEPLOY", {"57", kDaveName});
    std::optional<Message> error;
    while ((error = server.Link().Receive(10000)) && error->cmd != "GENERAL_ERROR") {
        if (error->cmd == "PING") server.Link().SendMessage(error->context, "PONG", {});
    }
    ASSERT_TRUE(error.has_value()) << client.Log();
    ASSERT_EQ(error->Fields().size(), 3u);
    EXPECT_EQ(error->Fields()[0], "13");
    EXPECT_EQ(error->Fields()[2], "FRONTEND_DEPLOY");
    EXPECT_EQ(CopyOf(kDaveName), copy);
    EXPECT_EQ(client.Single("SELECT COUNT(*) FROM DeployedFrontends WHERE length(Username) > 0"), "1");
    EXPECT_EQ(ReadFileText(copy + "lib/a.dll"), "a library");
    EXPECT_FALSE(std::filesystem::exists(copy + "_1/orders.mdb"));
}

// With the real server service: a version released for everyone reaches the
// workstation's template folder, then the copy of the user whose helper is
// connected.
TEST_F(ClientDeployment, AReleasedVersionReachesTheUsersCopy) {
    ServerMachine realServer(nssEnv);
    ASSERT_TRUE(realServer.Start()) << realServer.Log();
    const std::string database = realServer.DatabaseFile();
    const std::string repository = std::filesystem::path(database).parent_path().string() + "/31/41/";
    std::filesystem::create_directories(repository + "reports");
    const std::string content = "the released database";
    WriteFileText(repository + "orders.mdb", content);
    WriteFileText(repository + "reports/summary.txt", "Monthly summary");
    auto db = Jet::Database::Open(database);
    db->Execute("INSERT INTO Frontends (FrontendID, FrontendName, SourceFilename, DestinationLocation, DesktopIconName) "
                "VALUES (31, 'Released Orders', 'orders.mdb', 1, 'Released Orders')");
    db->Execute("INSERT INTO FrontendVersions (FrontendVersionID, FrontendID, FriendlyVersionNumber, CommitDate, "
                "Released) VALUES (41, 31, '1.0.0', datetime('now'), 1)");
    for (const auto& [file, text] : {std::pair<std::string, std::string>{"orders.mdb", content},
                                     {"reports/summary.txt", "Monthly summary"}}) {
        db->Execute("INSERT INTO FrontendVersionFiles (FrontendVersionID, Filename, fileSize, MD5Hash) VALUES (41, '" +
                    file + "', " + std::to_string(text.size()) + ", '" + Md5Digest::HexOf(text) + "')");
    }
    db->Execute("INSERT INTO FrontendGroups (FrontendID, GroupID) SELECT 31, GroupID FROM Groups WHERE GroupName = "
                "'Everyone'");
    db->Close();

    client.Env()["TESSALY_SERVER_PORT"] = std::to_string(realServer.Port());
    ASSERT_TRUE(client.Start()) << client.Log();
    ASSERT_TRUE(client.WaitLog("Server is connected")) << client.Log();
    auto helper = Peer(kDave, "HELPER", kDaveName, "dave");
    const std::string versionFolder = Home("dave") + "/.local/share/Access Tessaly/Client/Frontends/31/41/";
    const std::string shortcut = Home("dave") + "/Desktop/Released Orders.desktop";
    // The server may deploy twice as the helper comes (on its arrival, then on
    // the report sent with it); a redeployment takes the other of two folders
    // and then removes the first. A history request relayed through the
    // workstation is a barrier: the server answers it after what it sent
    // before, and the workstation deploys before it relays the answer. Once
    // answered, every deployment sent so far is made.
    const std::string history = std::string("frontend_version_history") + '\0' + "31";
    bool newVersion = false;
    auto barrier = [&] {
        if (!helper->SendRaw(Util::BuildMessage("", "PASS_THROUGH", history))) return false;
        while (auto message = helper->Receive(15000)) {
            newVersion = newVersion || message->cmd == "NEW_VERSION";
            if (message->cmd == "FRONTEND_VERSION_HISTORY_END") return true;
        }
        return false;
    };
    ASSERT_TRUE(WaitUntil([&] {
        if (!barrier()) return false;
        const size_t sent = realServer.LogCount("Deploying frontend version 1.0.0 to user");
        return sent > 0 && sent == client.LogCount("Creating \"" + shortcut + "\"");
    }, std::chrono::seconds(60)))
        << client.Log() << realServer.Log();
    const std::string copy = CopyOf(kDaveName);
    EXPECT_TRUE(copy == versionFolder || copy == versionFolder + "_1/") << copy;
    const std::string templateFolder = MachineRootPlaces::Workstation(client.Machine().Root()) + "Frontends/31/_template/41/";
    EXPECT_EQ(ReadFileText(templateFolder + "orders.mdb"), content);
    EXPECT_EQ(ReadFileText(copy + "orders.mdb"), content);
    EXPECT_EQ(ReadFileText(copy + "reports/summary.txt"), "Monthly summary");
    EXPECT_TRUE(newVersion || helper->ReceiveCommand("NEW_VERSION", 10000).has_value());
    EXPECT_TRUE(std::filesystem::exists(shortcut));
}

// A deployment killed with the service leaves a half-made copy. After a
// restart and the next deployment no copy folder in the roots is left that
// no row names, and the half-made bytes are gone.
TEST_F(ClientDeployment, AKilledDeploymentLeavesNoCopyWithoutItsRow) {
    StartWithScriptedServer();
    const std::string big = TemplateFolder() + "big.bin";
    {
        std::ofstream(big).close();
        ASSERT_EQ(::truncate(big.c_str(), off_t{256} << 20), 0);
    }
    Order("FRONTEND_FILE_ADD", {"12", "57", "big.bin"});
    ASSERT_TRUE(WaitUntil([&] { return client.Single("SELECT COUNT(*) FROM DeployedFrontendFiles") == "3"; },
                          std::chrono::seconds(60)));
    // Without a helper the copy goes to Program Files, inside the roots.
    const std::string versionFolder = MachineRootPlaces::Workstation(client.Machine().Root()) + "Frontends/12/57/";
    const std::string partial = versionFolder + "_1/.big.bin.qavpart";
    Order("FRONTEND_DEPLOY", {"57", kDaveName});
    struct stat info {};
    ASSERT_TRUE(WaitUntil([&] { return ::stat(partial.c_str(), &info) == 0 && info.st_size > 0; },
                          std::chrono::seconds(30)))
        << client.Log();
    ASSERT_EQ(::kill(client.Process().Pid(), SIGKILL), 0);
    ASSERT_TRUE(client.Process().WaitExit(std::chrono::seconds(10)).has_value());
    ASSERT_TRUE(::stat(partial.c_str(), &info) == 0 && info.st_size < (off_t{256} << 20)) << "the copy had finished";

    const auto started = [&] {
        size_t count = 0;
        for (const auto& line : LogLines(client.Log())) count += LogMessageOf(line) == "Service started";
        return count;
    };
    ASSERT_TRUE(client.Start()) << client.Log();
    ASSERT_TRUE(WaitUntil([&] { return started() == 2; })) << client.Log();
    ASSERT_TRUE(server.Accept(15000));
    ASSERT_TRUE(server.Login().has_value());
    Order("FRONTEND_DEPLOY", {"57", kDaveName});
    // The killed copy had no row yet (a row is written once its files are there), so the sweep at the
    // restart takes its folder and the new copy may take the freed name.
    ASSERT_TRUE(WaitUntil([&] { return CopyOf(kDaveName).rfind(versionFolder, 0) == 0; }, std::chrono::seconds(60)))
        << client.Log();
    EXPECT_FALSE(std::filesystem::exists(partial)) << client.Log();
    for (const auto& entry : std::filesystem::directory_iterator(versionFolder)) {
        const std::string folder = entry.path().string() + "/";
        EXPECT_EQ(client.Single("SELECT COUNT(*) FROM DeployedFrontends WHERE FrontendLocation || '' = '" + folder + "'"),
                  "1")
            << folder;
    }
    EXPECT_TRUE(client.LogHas("Removing copy folder \"" + versionFolder + "_1/\": no deployed frontend names it"))
        << client.Log();
}

namespace {
// A number of a process's status file ("PPid", "Uid": its first value); -1
// when the process or the line is gone. The status, not the folder's owner:
// a child that changed its identity is not dumpable and its folder stays root's.
long StatusNumber(pid_t pid, const std::string& field) {
    const std::string status = ReadFileText("/proc/" + std::to_string(pid) + "/status");
    const std::string key = "\n" + field + ":\t";
    const size_t at = status.find(key);
    return at == std::string::npos ? -1 : std::stol(status.substr(at + key.size()));
}

// The children of a process that run as the uid.
std::vector<pid_t> ChildrenOf(pid_t parent, uint32_t uid) {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (StatusNumber(pid, "PPid") == parent && StatusNumber(pid, "Uid") == long{uid}) children.push_back(pid);
    }
    return children;
}

// Whether a folder's tree holds anything but folders.
bool HoldsFile(const std::string& folder) {
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (!it->is_directory()) return true;
    return false;
}
}  // namespace

namespace {
// The service's child of that uid stops itself just before it deletes a file
// of that name, once (the preloaded stopper of tests/tools).
void StopChildBeforeDeleting(ClientMachine& client, uint32_t uid, const std::string& name, const std::string& mark) {
    auto& env = client.Env();
    env["LD_PRELOAD"] = (env.count("LD_PRELOAD") ? env["LD_PRELOAD"] + " " : std::string()) + STOP_ON_UNLINK_PATH;
    env["TESSALY_STOP_ON_UNLINK_UID"] = std::to_string(uid);
    env["TESSALY_STOP_ON_UNLINK_NAME"] = name;
    env["TESSALY_STOP_ON_UNLINK_MARK"] = mark;
}

// Whether a child of the service, of that uid, is stopped.
bool ChildStopped(pid_t service, uint32_t uid) {
    const std::string tasks = "/proc/" + std::to_string(service) + "/task";
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
        std::istringstream children(ReadFileText(task.path().string() + "/children"));
        for (pid_t child = 0; children >> child;) {
            if (StatusNumber(child, "Uid") == long{uid} &&
                ReadFileText("/proc/" + std::to_string(child) + "/status").find("\nState:\tT") != std::string::npos)
                return true;
        }
    }
    return false;
}

// The bytes the process's main thread (its event loop) has read so far.
long long LoopThreadReadBytes(pid_t pid) {
    const std::string io = ReadFileText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/io");
    const size_t at = io.find("rchar: ");
    return at == std::string::npos ? -1 : std::stoll(io.substr(at + 7));
}
}  // namespace

// The user stops the child that copies for the service: the local link keeps
// answering, the order fails once the child's time is up, the part file and
// the row go, an order sent after the deployment is answered after it, and
// the next deployment succeeds.
TEST_F(ClientDeployment, AStoppedCopyFailsAtItsDeadlineWhileTheLocalLinkServes) {
    // Intervals at a tenth: the child's least wait is 3 s, plus 6 s for 100 MiB.
    client.Env()["TESSALY_TIME_SCALE"] = "0.1";
    // Stopped as it begins the large file (it clears a leftover part first):
    // watching the part file grow and stopping the child from here lost the
    // race to a copy that finished first on a loaded machine.
    StopChildBeforeDeleting(client, kDave, ".big.bin.qavpart", Home("dave") + "/stopped-once");
    StartWithScriptedServer();
    auto helper = Peer(kDave, "HELPER", kDaveName, "dave");
    const std::string big = TemplateFolder() + "big.bin";
    {
        std::ofstream out(big, std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 100; ++i) out << block;
    }
    Order("FRONTEND_FILE_ADD", {"12", "57", "big.bin"});
    ASSERT_TRUE(WaitServing([&] { return client.Single("SELECT COUNT(*) FROM DeployedFrontendFiles") == "3"; }));
    const pid_t service = client.Process().Pid();
    const std::string copy = Home("dave") + "/.local/share/Access Tessaly/Client/Frontends/12/57/";

    Order("FRONTEND_DEPLOY", {"57", kDaveName});
    Order("GET_FILE_INFO", {TemplateFolder() + "orders.mdb", "0"});
    ASSERT_TRUE(WaitServing([&] { return ChildStopped(service, kDave); }, std::chrono::seconds(20))) << client.Log();
    const std::vector<pid_t> stopped = ChildrenOf(service, kDave);

    // Meanwhile windows log in and get their lists; the server's replies wait.
    std::optional<Message> reply;
    int answered = 0;
    ASSERT_NO_FATAL_FAILURE(ServeWindowsUntilReply(reply, answered));
    EXPECT_GE(answered, 3);
    ASSERT_EQ(reply->cmd, "GENERAL_ERROR") << client.Log();
    EXPECT_EQ(reply->Fields().at(0), "1460");
    EXPECT_EQ(reply->Fields().at(1).rfind("This operation returned because the timeout period expired. while copying ", 0), 0u)
        << reply->Fields().at(1);
    EXPECT_EQ(reply->Fields().at(2), "FRONTEND_DEPLOY");
    EXPECT_EQ(client.Count("The copy of frontend version #57 for " + kDaveName +
                           " did not finish in time: its process was killed"),
              1)
        << client.Log();
    // The order sent after the deployment is answered after it.
    const std::optional<Message> info = NextOrderReply(10000);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->cmd, "FILE_INFO");
    EXPECT_EQ(CopyOf(kDaveName), "<none>");
    EXPECT_FALSE(HoldsFile(copy)) << client.Log();
    // The stopped child was killed and reaped; the one that removed the copy
    // afterwards ends by itself once idle.
    for (const pid_t child : stopped) EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(child)));
    EXPECT_TRUE(WaitServing([&] { return ChildrenOf(service, kDave).empty(); }));

    // The first helper may have gone idle meanwhile: a new one hears of the copy.
    helper = Peer(kDave, "HELPER", kDaveName, "dave");
    Order("FRONTEND_DEPLOY", {"57", kDaveName});
    ASSERT_TRUE(HelperHears(*helper, "NEW_VERSION")) << client.Log();
    EXPECT_EQ(CopyOf(kDaveName), copy);
    EXPECT_EQ(std::filesystem::file_size(copy + "big.bin"), uintmax_t{100} << 20);
}

// The user stops a child that removes the copy's files: the local link keeps
// answering, the removal fails with 1460 once the child's time is up, the
// copy's row stays (nothing half-removed passes for removed), and the next
// removal takes the rest.
TEST_F(ClientDeployment, AStoppedRemovalFailsAtItsDeadlineWhileTheLocalLinkServes) {
    // Intervals at a tenth: the child's least wait is 3 s.
    client.Env()["TESSALY_TIME_SCALE"] = "0.1";
    // The child that removes a file halfway through the list stops itself
    // before it (a stop from outside could catch a child that had already
    // handed over its result, and the removal would run through).
    StopChildBeforeDeleting(client, kDave, "f150.txt", Home("dave") + "/stopped-once");
    StartWithScriptedServer();
    // Many files, so that many short-lived children of the user's remove them.
    constexpr int kFiles = 300;
    std::filesystem::create_directories(TemplateFolder() + "many");
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "many/f" + std::to_string(i) + ".txt";
        WriteFileText(TemplateFolder() + name, "file " + std::to_string(i));
        Order("FRONTEND_FILE_ADD", {"12", "57", name});
    }
    // Recording each file is real work for the service (its digest and a
    // write to its database), which a sanitized build does several times slower.
    ASSERT_TRUE(WaitServing([&] {
        return client.Single("SELECT COUNT(*) FROM DeployedFrontendFiles") == std::to_string(kFiles + 2);
    }, std::chrono::seconds(15) * kSanitizerSlowdown));
    const pid_t service = client.Process().Pid();
    const std::string copy = Home("dave") + "/.local/share/Access Tessaly/Client/Frontends/12/57/";

    auto helper = Peer(kDave, "HELPER", kDaveName, "dave");
    Order("FRONTEND_DEPLOY", {"57", kDaveName});
    ASSERT_TRUE(HelperHears(*helper, "NEW_VERSION")) << client.Log();
    ASSERT_EQ(CopyOf(kDaveName), copy);
    Order("FRONTEND_REMOVE", {"57", kDaveName});
    Order("GET_FILE_INFO", {TemplateFolder() + "orders.mdb", "0"});
    ASSERT_TRUE(WaitServing([&] { return ChildStopped(service, kDave); }, std::chrono::seconds(20))) << client.Log();

    // Meanwhile windows log in and get their lists; the server's replies wait.
    std::optional<Message> reply;
    int answered = 0;
    ASSERT_NO_FATAL_FAILURE(ServeWindowsUntilReply(reply, answered));
    EXPECT_GE(answered, 3);
    ASSERT_EQ(reply->cmd, "GENERAL_ERROR") << client.Log();
    EXPECT_EQ(reply->Fields().at(0), "1460");
    EXPECT_EQ(reply->Fields().at(1), "This operation returned because the timeout period expired.");
    EXPECT_EQ(reply->Fields().at(2), "FRONTEND_REMOVE");
    EXPECT_EQ(client.Count("The removal of frontend version #57 for " + kDaveName +
                           " did not finish in time: its process was killed"),
              1)
        << client.Log();
    // The order sent after the removal is answered after it.
    auto info = NextOrderReply(10000);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->cmd, "FILE_INFO");
    // Not removed: the row still names the copy, whose files are partly there.
    EXPECT_EQ(CopyOf(kDaveName), copy);
    EXPECT_TRUE(ChildrenOf(service, kDave).empty());

    // The next removal takes the rest (a child of the user's per file: slow on a loaded machine).
    Order("FRONTEND_REMOVE", {"57", kDaveName});
    ASSERT_TRUE(WaitServing([&] { return CopyOf(kDaveName) == "<none>"; }, std::chrono::seconds(60))) << client.Log();
    EXPECT_FALSE(HoldsFile(copy)) << client.Log();
}

// A new copy is made; the user's child that removes the earlier copy is
// stopped: the local link keeps answering, the server's next order waits
// for the removal (killed at its deadline, logged) and the earlier copy's
// row stays, since its files did not all go.
TEST_F(ClientDeployment, AStoppedRemovalOfTheEarlierCopyLeavesTheLinkServing) {
    client.Env()["TESSALY_TIME_SCALE"] = "0.1";
    StopChildBeforeDeleting(client, kDave, "orders.mdb", Home("dave") + "/stopped-once");
    StartWithScriptedServer();
    auto helper = Peer(kDave, "HELPER", kDaveName, "dave");
    Order("FRONTEND_DEPLOY", {"57", kDaveName});
    ASSERT_TRUE(HelperHears(*helper, "NEW_VERSION")) << client.Log();
    Order("FRONTEND_DEPLOY", {"57", kDaveName});
    Order("GET_FILE_INFO", {TemplateFolder() + "orders.mdb", "0"});
    const pid_t service = client.Process().Pid();
    ASSERT_TRUE(WaitServing([&] { return ChildStopped(service, kDave); }, std::chrono::seconds(20))) << client.Log();

    std::optional<Message> reply;
    int answered = 0;
    ASSERT_NO_FATAL_FAILURE(ServeWindowsUntilReply(reply, answered));
    EXPECT_GE(answered, 3);
    EXPECT_EQ(reply->cmd, "FILE_INFO") << client.Log();
    EXPECT_EQ(client.Count("The removal of frontend version #57 for " + kDaveName +
                           " did not finish in time: its process was killed"),
              1)
        << client.Log();
    EXPECT_EQ(client.Single("SELECT COUNT(*) FROM DeployedFrontends WHERE Username || '' = '" + kDaveName + "'"), "2");
    EXPECT_TRUE(ChildrenOf(service, kDave).empty());
}

// A copy fails its check; the user's child that removes the half-made copy
// is stopped: the local link keeps answering, the server hears of the
// failure once the removal has been killed at its deadline, the order after
// it is answered after it, and the next deployment succeeds.
TEST_F(ClientDeployment, AStoppedRemovalOfAHalfMadeCopyLeavesTheLinkServing) {
    client.Env()["TESSALY_TIME_SCALE"] = "0.1";
    StopChildBeforeDeleting(client, kDave, "orders.mdb", Home("dave") + "/stopped-once");
    StartWithScriptedServer();
    auto helper = Peer(kDave, "HELPER", kDaveName, "dave");
    WriteFileText(TemplateFolder() + "lib/a.dll", "a librarx");
    Order("FRONTEND_DEPLOY", {"57", kDaveName});
    Order("GET_FILE_INFO", {TemplateFolder() + "orders.mdb", "0"});
    const pid_t service = client.Process().Pid();
    ASSERT_TRUE(WaitServing([&] { return ChildStopped(service, kDave); }, std::chrono::seconds(20))) << client.Log();

    std::optional<Message> reply;
    int answered = 0;
    ASSERT_NO_FATAL_FAILURE(ServeWindowsUntilReply(reply, answered));
    EXPECT_GE(answered, 3);
    ASSERT_EQ(reply->cmd, "GENERAL_ERROR") << client.Log();
    EXPECT_EQ(reply->Fields().at(0), "13");
    EXPECT_EQ(reply->Fields().at(2), "FRONTEND_DEPLOY");
    EXPECT_EQ(client.Count("The removal of frontend version #57 for " + kDaveName +
                           " did not finish in time: its process was killed"),
              1)
        << client.Log();
    const std::optional<Message> info = NextOrderReply(10000);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->cmd, "FILE_INFO");

    WriteFileText(TemplateFolder() + "lib/a.dll", "a library");
    helper = Peer(kDave, "HELPER", kDaveName, "dave");
    Order("FRONTEND_DEPLOY", {"57", kDaveName});
    ASSERT_TRUE(HelperHears(*helper, "NEW_VERSION")) << client.Log();
    EXPECT_EQ(client.Single("SELECT COUNT(*) FROM DeployedFrontends WHERE Username || '' = '" + kDaveName + "'"), "1");
    EXPECT_EQ(ReadFileText(CopyOf(kDaveName) + "lib/a.dll"), "a library");
}

// A helper's login makes the service report; the report forgets a copy whose
// desktop shortcut has gone and deletes its Start menu shortcut as the user.
// That child is stopped: the local link keeps answering, the server's next
// order waits for it, and the shortcut that could not be deleted is logged.
TEST_F(ClientDeployment, AStoppedShortcutDeletionOfTheReportLeavesTheLinkServing) {
    client.Env()["TESSALY_TIME_SCALE"] = "0.1";
    StopChildBeforeDeleting(client, kDave, "Orders.desktop", Home("dave") + "/stopped-once");
    StartWithScriptedServer();
    auto helper = Peer(kDave, "HELPER", kDaveName, "dave");
    Order("FRONTEND_DEPLOY", {"57", kDaveName});
    ASSERT_TRUE(HelperHears(*helper, "NEW_VERSION")) << client.Log();
    const std::string menu = Home("dave") + "/.local/share/applications/Orders.desktop";
    ASSERT_TRUE(std::filesystem::exists(menu));
    ASSERT_TRUE(std::filesystem::remove(Home("dave") + "/Desktop/Orders.desktop"));

    helper = Peer(kDave, "HELPER", kDaveName, "dave");
    const pid_t service = client.Process().Pid();
    ASSERT_TRUE(WaitServing([&] { return ChildStopped(service, kDave); }, std::chrono::seconds(20))) << client.Log();
    Order("GET_FILE_INFO", {TemplateFolder() + "orders.mdb", "0"});

    std::optional<Message> reply;
    int answered = 0;
    ASSERT_NO_FATAL_FAILURE(ServeWindowsUntilReply(reply, answered));
    EXPECT_GE(answered, 3);
    EXPECT_EQ(reply->cmd, "FILE_INFO") << client.Log();
    EXPECT_TRUE(client.LogHas("Missing critical files for version #57, username \"" + kDaveName + "\""));
    EXPECT_EQ(client.Count("Cannot delete \"" + menu + "\" as " + kDaveName +
                           ": This operation returned because the timeout period expired."),
              1)
        << client.Log();
    EXPECT_EQ(CopyOf(kDaveName), "<none>");
    EXPECT_TRUE(ChildrenOf(service, kDave).empty());
}


// A user's process arrives while a copy the server ordered is being made (its
// child stopped as it begins the large file): the workstation's report that
// comes with the arrival waits for the copy and names it, and the process's
// own messages to the server follow its "CONNECT". A report taken before the
// copy was done showed the server the copy missing, and the server made it
// again. For a window of a user without a helper, then for a helper.
TEST_F(ClientDeployment, TheReportOfAUsersArrivalWaitsForTheCopyTheServerOrderedBefore) {
    StopChildBeforeDeleting(client, kDave, ".big.bin.qavpart", Home("dave") + "/stopped-once");
    StartWithScriptedServer();
    auto dave = Peer(kDave, "HELPER", kDaveName, "dave");
    CacheVersionWithBigFile("60");
    CacheVersionWithBigFile("61");
    ASSERT_TRUE(WaitServing([&] { return client.Single("SELECT COUNT(*) FROM DeployedFrontendFiles") == "8"; }));
    const pid_t service = client.Process().Pid();
    std::vector<std::unique_ptr<WorkstationPeer>> erin;
    for (const auto& [type, version] : {std::pair<std::string, std::string>{"UI", "60"}, {"HELPER", "61"}}) {
        SCOPED_TRACE(type);
        std::filesystem::remove(Home("dave") + "/stopped-once");
        Order("FRONTEND_DEPLOY", {version, kDaveName});
        ASSERT_TRUE(WaitServing([&] { return ChildStopped(service, kDave); }, std::chrono::seconds(20))) << client.Log();
        erin.push_back(Peer(kErin, type, kErinName, "erin"));
        // The helper's user starts a frontend meanwhile: its notice waits for the arrival.
        if (type == "HELPER") {
            ASSERT_TRUE(erin.back()->SendMessage("", LocalLink::FrontendStart,
                                                 {"12", "77", "1000", "11", "/x/orders.mdb", "60"}));
        }
        for (const pid_t child : ChildrenOf(service, kDave)) ::kill(child, SIGCONT);
        const Arrival arrival = ArrivalOf(kErinName, type);
        ASSERT_TRUE(arrival.report.has_value()) << client.Log();
        const std::vector<std::string>& copies = *arrival.report;
        EXPECT_EQ(std::count(copies.begin(), copies.end(), version + "|" + kDaveName + "|3|3"), 1)
            << ::testing::PrintToString(copies) << client.Log();
        EXPECT_FALSE(arrival.overtaken);
    }
}

// A user's process arrives while the server has yet to answer the arrival of
// another (a server under load): the workstation's report that comes with it
// is taken once the server has answered what came before, and names the
// copy the server ordered for the first user. A report sent at once crossed
// that order on the link, and the server made the copy again.
TEST_F(ClientDeployment, TheReportOfAUsersArrivalFollowsTheServersAnswerToTheArrivalBefore) {
    StartWithScriptedServer();
    auto dave = Peer(kDave, "HELPER", kDaveName, "dave");
    ASSERT_TRUE(ArrivalOf(kDaveName, "HELPER").report.has_value()) << client.Log();
    auto erin = Peer(kErin, "HELPER", kErinName, "erin");
    bool answered = false;
    const Arrival arrival = ArrivalOf(kErinName, "HELPER", [&] {
        // The server's answer to the first arrival, on its way before the second's.
        if (!answered) Order("FRONTEND_DEPLOY", {"57", kDaveName});
        answered = true;
    });
    ASSERT_TRUE(arrival.report.has_value()) << client.Log();
    EXPECT_EQ(*arrival.report, (std::vector<std::string>{"57||2|2", "57|" + kDaveName + "|2|2"})) << client.Log();
    EXPECT_TRUE(HelperHears(*dave, "NEW_VERSION")) << client.Log();
}

// A "PING" in the context "report" promises the server the workstation's
// report of its copies (the server holds its own orders to the workstation
// until that report has ended): a round trip that carries no report (a
// window of a user whose helper is connected) goes in another context. A
// promise without a report held the server's orders until its bound.
TEST_F(ClientDeployment, OnlyARoundTripThatCarriesAReportIsAReportPing) {
    StartWithScriptedServer();
    auto dave = Peer(kDave, "HELPER", kDaveName, "dave");
    const Arrival helper = ArrivalOf(kDaveName, "HELPER");
    auto window = Peer(kDave, "UI", kDaveName, "dave");
    const Arrival ui = ArrivalOf(kDaveName, "UI");
    for (const auto& [name, arrival, reports] : {std::tuple{"helper", helper, 1}, std::tuple{"window", ui, 0}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(arrival.report.has_value()) << client.Log();
        EXPECT_EQ(arrival.reports, reports);
        EXPECT_EQ(arrival.reportPings, reports);
    }
}

// The link to the server is lost while a removal it ordered is under way
// (the user's child stopped before it deletes a file of the copy): the
// report at the next login waits for the removal and no longer names the
// copy, and the user's arrival follows it. A report taken at once showed the
// new link's server the copy still there.
TEST_F(ClientDeployment, TheReportAtTheNextLoginWaitsForTheRemovalTheLostLinkOrdered) {
    StopChildBeforeDeleting(client, kDave, "orders.mdb", Home("dave") + "/stopped-once");
    StartWithScriptedServer();
    auto dave = Peer(kDave, "HELPER", kDaveName, "dave");
    Order("FRONTEND_DEPLOY", {"57", kDaveName});
    ASSERT_TRUE(HelperHears(*dave, "NEW_VERSION")) << client.Log();
    Order("FRONTEND_REMOVE", {"57", kDaveName});
    const pid_t service = client.Process().Pid();
    ASSERT_TRUE(WaitServing([&] { return ChildStopped(service, kDave); }, std::chrono::seconds(20))) << client.Log();
    server.Link().Close();
    ASSERT_TRUE(server.Accept(15000)) << client.Log();
    ASSERT_TRUE(server.Login().has_value()) << client.Log();
    for (const pid_t child : ChildrenOf(service, kDave)) ::kill(child, SIGCONT);
    const Arrival arrival = ArrivalOf(kDaveName, "HELPER");
    ASSERT_TRUE(arrival.report.has_value()) << client.Log();
    EXPECT_EQ(*arrival.report, (std::vector<std::string>{"57||2|2"})) << client.Log();
    EXPECT_EQ(CopyOf(kDaveName), "<none>");
}

// "GET_FILE_MD5" of a large file: the digest is read away from the event
// loop's thread, and an order sent after it is answered after it.
TEST_F(ClientDeployment, AFileDigestIsReadAwayFromTheLoopInTheOrdersOrder) {
    StartWithScriptedServer();
    const std::string big = TemplateFolder() + "big.bin";
    constexpr off_t kSize = off_t{256} << 20;
    {
        std::ofstream(big).close();
        ASSERT_EQ(::truncate(big.c_str(), kSize), 0);
    }
    Md5Digest zeros;
    const std::string block(1 << 20, '\0');
    for (off_t done = 0; done < kSize; done += static_cast<off_t>(block.size())) zeros.Append(block.data(), block.size());
    zeros.Finish();
    const pid_t service = client.Process().Pid();
    const long long before = LoopThreadReadBytes(service);
    ASSERT_GE(before, 0);

    Order("GET_FILE_MD5", {big});
    Order("GET_FILE_INFO", {TemplateFolder() + "orders.mdb", "0"});
    const std::optional<Message> digest = NextOrderReply(30000);
    ASSERT_TRUE(digest.has_value()) << client.Log();
    ASSERT_EQ(digest->cmd, "FILE_MD5");
    EXPECT_EQ(digest->Fields(), (std::vector<std::string>{big, zeros.HexDigest()}));
    const std::optional<Message> info = NextOrderReply(10000);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->cmd, "FILE_INFO");
    EXPECT_LT(LoopThreadReadBytes(service) - before, kSize / 4) << "the loop's thread read the file";
}

// "FIND_SERVER_AGAIN" handled while orders wait behind the file worker: what
// the old link still had waiting is dropped with it, not judged as the words
// of a server that has not proved itself (which would refuse the server and
// drop the next link too).
TEST_F(ClientDeployment, FindingTheServerAgainDropsWhatTheOldLinkLeftWaiting) {
    StartWithScriptedServer();
    const std::string big = TemplateFolder() + "big.bin";
    {
        std::ofstream(big).close();
        ASSERT_EQ(::truncate(big.c_str(), off_t{256} << 20), 0);
    }
    Order("GET_FILE_MD5", {big});
    Order("FIND_SERVER_AGAIN", {});
    Order("GET_FILE_INFO", {TemplateFolder() + "orders.mdb", "0"});
    ASSERT_TRUE(server.Link().WaitClosed(30000)) << client.Log();
    ASSERT_TRUE(server.Accept(15000)) << client.Log();
    ASSERT_TRUE(server.Login(30000).has_value()) << client.Log();
    // Answered on the new link once the worker is free: the old link's
    // waiting order did not end it first.
    Order("GET_FILE_INFO", {TemplateFolder() + "orders.mdb", "0"});
    std::optional<Message> info;
    while ((info = NextOrderReply(30000)) && info->cmd != "FILE_INFO") {
    }
    ASSERT_TRUE(info.has_value()) << client.Log();
    EXPECT_FALSE(client.LogHas("Refused \"GET_FILE_INFO\"")) << client.Log();
}

// The user runs the frontend (the real helper on a display of the test's
// own, Access the stand-in program) when a new version of it is deployed to
// them: the helper shows the notice on the user's screen, and the replaced
// copy's folder goes with its files.
TEST_F(ClientDeployment, AUserRunningTheFrontendSeesTheNewVersionsNotice) {
    XvfbServer display;
    ASSERT_TRUE(display.Ok()) << display.Error();
    client.SetMachineText("SOFTWARE\\Classes\\Access.Application.11\\shell\\open\\command", "",
                          "\"" + std::string(STANDIN_ACCESS_PATH) + "\" \"%1\"");
    StartWithScriptedServer();

    // Dave's session: the helper as dave on the display; his copy; a start from his window.
    const std::string home = Home("dave");
    std::map<std::string, std::string> session = client.Env();
    for (const auto& [name, value] : SessionFolders(home, home + "/run")) session[name] = value;
    session["DISPLAY"] = display.Display();
    session["QT_QPA_PLATFORM"] = "xcb";
    // On a machine /run is open to every user, who finds the service's pid file there.
    ::chmod((client.Machine().Root() + "/run").c_str(), 0755);
    std::filesystem::create_directories(home + "/run");
    ASSERT_EQ(::chown((home + "/run").c_str(), kDave, kDave), 0);
    ASSERT_EQ(::chmod((home + "/run").c_str(), 0700), 0);
    auto helper = client.Machine().StartCommand(
        {"/usr/bin/setpriv", "--reuid=5011", "--regid=5011", "--clear-groups",
         client.Machine().BinDir() + "/QAVClient", "-service_helper"},
        session);
    ASSERT_TRUE(WaitServing([&] { return client.LogHas("Client Helper connected: " + kDaveName); }))
        << client.Log() << ReadFileText(home + "/.local/state/access-tessaly/QAVClient.log");
    Order("FRONTEND_DEPLOY", {"57", kDaveName});
    ASSERT_TRUE(WaitServing([&] { return CopyOf(kDaveName) != "<none>"; })) << client.Log();
    const std::string first = CopyOf(kDaveName);
    ASSERT_EQ(first.rfind(home + "/", 0), 0u) << first;
    auto ui = Peer(kDave, "UI", kDaveName, "dave");
    const std::optional<Message> request = StartRequestOf(*ui);
    ASSERT_TRUE(request.has_value()) << client.Log();
    ASSERT_TRUE(server.Link().SendMessage(request->context, "START_FRONTEND", request->Fields()));
    // The helper reports the running frontend under its id (after its slot).
    std::optional<Message> started;
    ASSERT_TRUE(WaitUntil([&] {
        while (auto m = server.Link().Receive(100)) {
            if (m->cmd == "PING") server.Link().SendMessage(m->context, "PONG", {});
            if (m->cmd == "FRONTEND_START" && m->Fields().size() > 1 && m->Fields()[1] == "12") started = m;
        }
        return started.has_value();
    }, std::chrono::seconds(30))) << client.Log() << ReadFileText(home + "/.local/state/access-tessaly/QAVClient.log");

    // Version 58 reaches the workstation and is deployed to dave.
    const std::string newTemplate =
        MachineRootPlaces::Workstation(client.Machine().Root()) + "Frontends/12/_template/58/";
    Order("FRONTEND_ADD", {"12", "58", "Orders", newTemplate, "orders.mdb", "11", "", "1.1", "", "Orders", "Orders",
                           "USER_PROFILE", "", "1"});
    std::filesystem::create_directories(newTemplate);
    WriteFileText(newTemplate + "orders.mdb", "the new database");
    Order("FRONTEND_FILE_ADD", {"12", "58", "orders.mdb"});
    ASSERT_TRUE(WaitServing([&] {
        return client.Single("SELECT COUNT(*) FROM DeployedFrontendFiles f JOIN DeployedFrontends d ON "
                             "d.DeployedFrontendID = f.DeployedFrontendID WHERE d.FrontendVersionID = 58") == "1";
    })) << client.Log();
    Order("FRONTEND_DEPLOY", {"58", kDaveName});
    const auto notice = [] {
        for (const auto& info : Desktop::TopLevelWindows())
            if (Desktop::WindowTitle(info.window) == "New version of Orders") return true;
        return false;
    };
    EXPECT_TRUE(WaitServing(notice, std::chrono::seconds(30)))
        << client.Log() << ReadFileText(home + "/.local/state/access-tessaly/QAVClient.log");
    EXPECT_NE(CopyOf(kDaveName), first);
    EXPECT_FALSE(std::filesystem::exists(first)) << "the replaced copy's folder stays";
    EXPECT_TRUE(helper->Running());
}
