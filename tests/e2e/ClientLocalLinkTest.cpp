// The client service's local link against user-side peers that connect as
// their own uids (nss_wrapper accounts shared by the peers and the service),
// with a scripted server. Needs root to give the peers their uids; skipped
// with a message otherwise.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "ClientMachine.h"
#include "LinkFlood.h"
#include "MessageFlood.h"
#include "SubordinateCrowd.h"
#include "ServerMachine.h"
#include "Frame.h"
#include "GlobalsLog.h"
#include "LocalLink.h"
#include "PeerRefusalLog.h"
#include "UtilMessage.h"
#include "support/FileText.h"
#include "support/NssWrapper.h"
#include "support/ProcFiles.h"
#include "support/SanitizerSlowdown.h"

using namespace std::chrono_literals;
using Probe::Message;
using Probe::WorkstationPeer;

namespace {
constexpr uint32_t kAlice = 5001;
constexpr uint32_t kBob = 5002;
const std::string kAliceName = "TESTDOM\\alice";
const std::string kBobName = "TESTDOM\\bob";

class LocalLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as other uids";
        for (const auto& [name, value] : NssFixtureEnv(TESSALY_BUILD_SOURCE_DIR)) client.Env()[name] = value;
        client.SetMachineText("SOFTWARE\\Access Tessaly", "Domain", "TESTDOM");
        // The site's keys, which the peers' uids cannot read: their logins
        // do not depend on them.
        client.SetMachineText("SOFTWARE\\Access Tessaly", "Check Value Prefix", "SiteKeyL");
        client.SetMachineText("SOFTWARE\\Access Tessaly", "Check Value Suffix", "SiteKeyM");
        server.SetKeys({"SiteKeyL", "SiteKeyM"});
        ASSERT_TRUE(server.Listen(client.Machine().ServerPort(), "127.0.0.1"));
    }
    // Starts the service; with the server up it is logged in and has reported.
    void Start(bool serverUp) {
        client.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1'"});
        ASSERT_TRUE(client.Start()) << client.Log();
        if (!serverUp) return;
        ASSERT_TRUE(server.Accept(15000));
        ASSERT_TRUE(server.Login().has_value());
        ASSERT_TRUE(server.ReceiveAnsweringPings("CURRENT_FRONTENDS_END").has_value());
        ASSERT_TRUE(client.WaitLog("Server is connected"));
    }
    std::unique_ptr<WorkstationPeer> Connect(uint32_t uid) {
        auto peer = std::make_unique<WorkstationPeer>();
        int fd = -1;
        WaitUntil([&] { return (fd = Probe::ConnectAsUid(uid, uid, "127.0.0.1", client.Machine().LocalPort())) >= 0; });
        peer->Adopt(fd);
        return peer;
    }
    static void Send(WorkstationPeer& peer, const LocalLink::Message& message, const std::string& context = {}) {
        ASSERT_TRUE(peer.SendRaw(message.Build(context)));
    }
    // A peer of the uid, said "HELLO" and logged in as the name.
    std::unique_ptr<WorkstationPeer> Peer(uint32_t uid, const std::string& type, const std::string& name) {
        auto peer = Connect(uid);
        Send(*peer, LocalLink::HelloMessage(type));
        if (type == "UI")
            Send(*peer, LocalLink::UILogin(name, "Full " + name, "/home/x/.local/share/"));
        else
            Send(*peer, LocalLink::HelperLogin(name, "Full " + name, "/l/", "", "/s/"));
        return peer;
    }
    // The commands a peer receives until it has been quiet for a while.
    static std::vector<std::string> Commands(WorkstationPeer& peer, int quietMs = 700) {
        std::vector<std::string> commands;
        while (auto m = peer.Receive(quietMs)) commands.push_back(m->cmd);
        return commands;
    }
    // What the server receives until the link is quiet; the service's pings
    // (which may fall anywhere at this time scale) are answered and left out.
    std::vector<Message> ServerMessages(int quietMs = 700) {
        std::vector<Message> messages;
        while (auto m = server.Link().Receive(quietMs)) {
            if (m->cmd == "PING")
                server.Link().SendMessage(m->context, "PONG", {});
            else
                messages.push_back(*m);
        }
        return messages;
    }

    ClientMachine client;
    Probe::ServerPeer server;
};
}  // namespace

TEST_F(LocalLinkTest, UILoginSequences) {
    Start(true);
    // No helper yet: the helper is asked for first, then the server state and the list.
    auto ui = Peer(kAlice, "UI", kAliceName);
    EXPECT_EQ(Commands(*ui), (std::vector<std::string>{"START_HELPER", "SERVER_AVAILABLE", "FRONTEND_LIST_BEGIN",
                                                       "FRONTEND_LIST_END"}));
    // Without a helper the workstation reports again, before the window: the
    // server decides on the user's arrival with what the workstation holds
    // then, and a report sent after it (made before the copies it orders)
    // would have it remove the user's new copy and make it again.
    const std::vector<std::string> reportThenConnect{"CURRENT_FRONTENDS_BEGIN", "CURRENT_FRONTENDS_END", "CONNECT"};
    const auto commandsOf = [](const std::vector<Message>& messages) {
        std::vector<std::string> commands;
        for (const auto& m : messages) commands.push_back(m.cmd);
        return commands;
    };
    auto sent = ServerMessages();
    EXPECT_EQ(commandsOf(sent), reportThenConnect);
    ASSERT_EQ(sent.size(), 3u);
    const auto connect = sent[2].Fields();
    ASSERT_EQ(connect.size(), 6u);
    EXPECT_EQ(connect[0], "UI");
    EXPECT_EQ(connect[3], kAliceName);
    EXPECT_EQ(connect[4], "Full " + kAliceName);

    // A helper of the user: reported to the server, after the report, and it receives nothing.
    auto helper = Peer(kAlice, "HELPER", kAliceName);
    EXPECT_TRUE(Commands(*helper).empty());
    sent = ServerMessages();
    EXPECT_EQ(commandsOf(sent), reportThenConnect);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].Fields()[0], "HELPER");
    // A second UI of the user finds the helper.
    auto second = Peer(kAlice, "UI", kAliceName);
    EXPECT_EQ(Commands(*second), (std::vector<std::string>{"SERVER_AVAILABLE", "FRONTEND_LIST_BEGIN", "FRONTEND_LIST_END"}));
    // The link goes down: UIs hear "0", the helper too; the newest login first.
    server.Link().Close();
    ASSERT_TRUE(client.WaitLog("Server is disconnected"));
    const auto down = second->Receive(3000);
    ASSERT_TRUE(down.has_value());
    EXPECT_EQ(down->cmd, "SERVER_AVAILABLE");
    EXPECT_EQ(down->params, "0");
    EXPECT_EQ(Commands(*helper), (std::vector<std::string>{"SERVER_AVAILABLE"}));
}

TEST_F(LocalLinkTest, UILoginWithTheServerDown) {
    Start(false);
    auto ui = Peer(kBob, "UI", kBobName);
    EXPECT_EQ(Commands(*ui), (std::vector<std::string>{"START_HELPER", "FRONTEND_LIST_BEGIN", "FRONTEND_LIST_END"}));
}

TEST_F(LocalLinkTest, Refusals) {
    Start(false);
    struct Case {
        uint32_t uid;
        std::string type;
        std::vector<std::string> fields;  // of the LOGIN (empty: a START_FRONTEND first)
        std::string reason;
    };
    const auto ui = LocalLink::UILogin(kAliceName, "", "/l/").Params;
    const auto helper = LocalLink::HelperLogin(kAliceName, "", "/l/", "/d/", "/s/").Params;
    std::vector<std::string> wrongCheck = ui;
    wrongCheck[0] = LocalLink::UILogin(kBobName, "", "").Params[0];
    const Case cases[] = {
        {kAlice, "UI", wrongCheck, "Invalid login"},
        {kAlice, "UI", {ui[0], ui[1], ui[2]}, "Invalid login"},
        {kAlice, "HELPER", {helper[0], helper[1], helper[2], helper[3]}, "Invalid login"},
        {kBob, "UI", ui, "Invalid login"},  // bob's process claiming alice
        {kBob, "HELPER", helper, "Invalid login"},
        {kAlice, "UI", {}, "Must login first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason + " " + c.type + " " + std::to_string(c.fields.size()));
        const int before = client.Count("Closing connection: " + c.reason);
        auto peer = Connect(c.uid);
        Send(*peer, LocalLink::HelloMessage(c.type));
        if (c.fields.empty())
            Send(*peer, LocalLink::StartFrontendRequest(7, "App"));
        else
            ASSERT_TRUE(peer->SendMessage("", "LOGIN", c.fields));
        EXPECT_TRUE(peer->WaitClosed(5000));
        EXPECT_TRUE(WaitUntil([&] {
            int now = 0;
            for (const auto& m : client.LogMessages())
                if (m.size() > c.reason.size() && m.compare(m.size() - c.reason.size(), c.reason.size(), c.reason) == 0) ++now;
            return now > before;
        }));
    }
    for (const std::vector<std::string>& request :
         {std::vector<std::string>{}, {"0", "App"}, {"-1", "App"}, {"text", "App"}}) {
        auto peer = Peer(kAlice, "UI", kAliceName);
        Commands(*peer);
        ASSERT_TRUE(peer->SendMessage("", "START_FRONTEND", request));
        EXPECT_TRUE(peer->WaitClosed(5000));
    }
    EXPECT_TRUE(client.LogHas("Closing connection: Invalid START_FRONTEND"));
}

TEST_F(LocalLinkTest, NewerHelperOfTheSameUserEndsTheOlderOne) {
    Start(false);
    auto never = Connect(kAlice);  // connected, never logged in: left alone
    Send(*never, LocalLink::HelloMessage("HELPER"));
    auto first = Peer(kAlice, "HELPER", kAliceName);
    ASSERT_TRUE(client.WaitLog("Client Helper connected: " + kAliceName));
    auto second = Peer(kAlice, "HELPER", kAliceName);
    const auto terminate = first->ReceiveCommand("TERMINATE");
    ASSERT_TRUE(terminate.has_value());
    EXPECT_EQ(terminate->params, "Duplicate helper username");
    EXPECT_TRUE(first->WaitClosed(5000));
    EXPECT_TRUE(client.WaitLog("Closing connection: Old helper with duplicate username (" + kAliceName + ")"));
    EXPECT_FALSE(never->WaitClosed(500));
    EXPECT_FALSE(second->WaitClosed(500));
}

// Logins that differ only in case are different accounts: "Alice" (5003)
// joins the shared fixture accounts in a passwd file of this test's own.
TEST_F(LocalLinkTest, HelpersWhoseNamesDifferOnlyInCaseBothStay) {
    constexpr uint32_t kUpperAlice = 5003;
    const std::string upperName = "TESTDOM\\Alice";
    for (const auto& [name, value] :
         WriteNssAccounts(client.Machine().Root() + "/nss", TESSALY_BUILD_SOURCE_DIR,
                          "Alice:x:5003:5003:Alice:/nonexistent:/bin/sh\n", "Alice:x:5003:\n"))
        client.Env()[name] = value;
    Start(true);
    auto lower = Peer(kAlice, "HELPER", kAliceName);
    ASSERT_TRUE(client.WaitLog("Client Helper connected: " + kAliceName)) << client.Log();
    auto upper = Peer(kUpperAlice, "HELPER", upperName);
    ASSERT_TRUE(client.WaitLog("Client Helper connected: " + upperName)) << client.Log();
    // Each is reported; the first account's folders row is left to it.
    std::vector<std::string> reported;
    for (const auto& m : ServerMessages())
        if (m.cmd == "CONNECT") reported.push_back(m.Fields().at(3));
    EXPECT_EQ(reported, (std::vector<std::string>{kAliceName, upperName}));
    EXPECT_TRUE(client.LogHas("Leaving the row of another account alone: " + kAliceName)) << client.Log();
    EXPECT_TRUE(Commands(*lower, 300).empty());
    EXPECT_TRUE(Commands(*upper, 300).empty());
    EXPECT_FALSE(lower->WaitClosed(300));
    EXPECT_FALSE(upper->WaitClosed(300));
    EXPECT_FALSE(client.LogHas("Old helper with duplicate username"));
    EXPECT_FALSE(client.LogHas("Error in")) << client.Log();
}

TEST_F(LocalLinkTest, VersionHistoryRelay) {
    Start(true);
    auto ui = Peer(kAlice, "UI", kAliceName);
    Commands(*ui);
    ServerMessages();
    const std::string text = std::string("frontend_version_history") + '\0' + "12";
    ASSERT_TRUE(ui->SendRaw(Util::BuildMessage("h7", "PASS_THROUGH", text)));
    const auto request = server.ReceiveAnsweringPings("FRONTEND_VERSION_HISTORY");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->params, "12");
    const std::string context = request->context;
    ASSERT_EQ(std::count(context.begin(), context.end(), '#'), 2) << context;
    EXPECT_EQ(context.substr(context.rfind('#') + 1), "h7");
    for (const char* answer : {"FRONTEND_VERSION_HISTORY_BEGIN", "FRONTEND_VERSION_HISTORY_ENTRY",
                               "FRONTEND_VERSION_HISTORY_END"})
        ASSERT_TRUE(server.Link().SendMessage(context, answer, {"12", "x"}));
    for (const char* answer : {"FRONTEND_VERSION_HISTORY_BEGIN", "FRONTEND_VERSION_HISTORY_ENTRY",
                               "FRONTEND_VERSION_HISTORY_END"}) {
        const auto got = ui->Receive(3000);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->cmd, answer);
        EXPECT_EQ(got->context, "h7");
        EXPECT_EQ(got->params, std::string("12") + '\0' + "x");
    }
    // Another inner command is refused in the peer's context.
    ASSERT_TRUE(ui->SendRaw(Util::BuildMessage("h8", "PASS_THROUGH", std::string("CONNECT") + '\0' + "UI")));
    auto refusal = ui->ReceiveCommand("GENERAL_ERROR");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->context, "h8");
    EXPECT_EQ(refusal->Fields(), (std::vector<std::string>{"87", "Invalid parameters", "PASS_THROUGH", "CONNECT", "UI"}));
    // A peer that has not logged in is refused too.
    auto stranger = Connect(kBob);
    Send(*stranger, LocalLink::HelloMessage("UI"));
    ASSERT_TRUE(stranger->SendRaw(Util::BuildMessage("", "PASS_THROUGH", text)));
    refusal = stranger->ReceiveCommand("GENERAL_ERROR");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->Fields()[1], "Invalid parameters");
    // An answer for a slot whose process has gone reaches nobody, also not the next one there.
    const int32_t slot = static_cast<int32_t>(std::stoi(context.substr(0, context.find('#'))));
    ui->Close();
    ASSERT_TRUE(client.WaitLog("#" + std::to_string(slot) + "[127.0.0.1]: Disconnected"));
    auto next = Peer(kAlice, "UI", kAliceName);
    Commands(*next);
    ASSERT_TRUE(server.Link().SendMessage(context, "FRONTEND_VERSION_HISTORY_END", {"12"}));
    EXPECT_FALSE(next->ReceiveCommand("FRONTEND_VERSION_HISTORY_END", 1000).has_value());
    // With the link down: "Server not connected".
    server.Link().Close();
    ASSERT_TRUE(client.WaitLog("Server is disconnected"));
    Commands(*next);
    ASSERT_TRUE(next->SendRaw(Util::BuildMessage("h9", "PASS_THROUGH", text)));
    refusal = next->ReceiveCommand("GENERAL_ERROR");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->context, "h9");
    EXPECT_EQ(refusal->Fields(), (std::vector<std::string>{"87", "Server not connected", "PASS_THROUGH",
                                                            "frontend_version_history", "12"}));
}

TEST_F(LocalLinkTest, StartRequests) {
    Start(true);
    // No helper: asked for, the box, done.
    auto ui = Peer(kAlice, "UI", kAliceName);
    Commands(*ui);
    Send(*ui, LocalLink::StartFrontendRequest(7, "Orders"));
    auto helperMissing = ui->ReceiveCommand("START_HELPER");
    ASSERT_TRUE(helperMissing.has_value());
    auto box = ui->ReceiveCommand("MSGBOX");
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->Fields(), (std::vector<std::string>{LocalLink::TemporarilyUnavailable, "Orders", "16"}));
    EXPECT_TRUE(ui->ReceiveCommand("START_FRONTEND_DONE").has_value());

    // With a helper and the link up the server decides.
    auto helper = Peer(kAlice, "HELPER", kAliceName);
    ASSERT_TRUE(client.WaitLog("Client Helper connected: " + kAliceName));
    ServerMessages();
    Send(*ui, LocalLink::StartFrontendRequest(7, "Orders"));
    const auto request = server.ReceiveAnsweringPings("START_FRONTEND");
    ASSERT_TRUE(request.has_value());
    const auto fields = request->Fields();
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[1], "7");
    EXPECT_EQ(fields[2], "Orders");
    EXPECT_EQ(request->context.rfind("g", 0), 0u);
    // A grant: nothing deployed for the user here, so the box says why.
    ASSERT_TRUE(server.Link().SendMessage(request->context, "START_FRONTEND", fields));
    box = ui->ReceiveCommand("MSGBOX");
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->Fields()[0], std::string(LocalLink::CurrentlyUnavailable) + "The frontend #7 is not presently available.");
    EXPECT_TRUE(ui->ReceiveCommand("START_FRONTEND_DONE").has_value());
    // A denial: the server's text and style.
    ASSERT_TRUE(server.Link().SendMessage(request->context, "DENY_FRONTEND",
                                          {fields[0], "7", "Orders", fields[3], "Not for you", "48"}));
    box = ui->ReceiveCommand("MSGBOX");
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->Fields(), (std::vector<std::string>{"Not for you", "Orders", "48"}));
    EXPECT_TRUE(ui->ReceiveCommand("START_FRONTEND_DONE").has_value());
    // A denial for UI slot -1, or in another generation's context, does nothing.
    ASSERT_TRUE(server.Link().SendMessage(request->context, "DENY_FRONTEND", {fields[0], "7", "Orders", "-1", "x", "16"}));
    ASSERT_TRUE(server.Link().SendMessage("g999999", "DENY_FRONTEND", {fields[0], "7", "Orders", fields[3], "x", "16"}));
    EXPECT_TRUE(Commands(*ui).empty());
    // Relays: a close order to the helper's slot, the update notice to everyone.
    ASSERT_TRUE(server.Link().SendMessage("c", "CLOSE_FRONTEND", {fields[0], "7", "99", "Orders", "60", "1", "Bye"}));
    const auto close = helper->ReceiveCommand("CLOSE_FRONTEND");
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->context, "c");
    EXPECT_EQ(close->Fields(), (std::vector<std::string>{"7", "99", "Orders", "60", "1", "Bye"}));
    ASSERT_TRUE(server.Link().SendMessage("", "FRONTEND_UPDATED", {"7"}));
    EXPECT_TRUE(ui->ReceiveCommand("FRONTEND_UPDATED").has_value());
    EXPECT_TRUE(helper->ReceiveCommand("FRONTEND_UPDATED").has_value());
}

TEST_F(LocalLinkTest, HelperReportsRunningFrontends) {
    Start(true);
    auto helper = Peer(kAlice, "HELPER", kAliceName);
    ASSERT_TRUE(client.WaitLog("Client Helper connected: " + kAliceName));
    ServerMessages();
    Send(*helper, LocalLink::FrontendStartReport(7, 99, 1500, "11.0", "/x/a.mdb", 12), "FILE_UPLOAD");
    auto start = server.ReceiveAnsweringPings("FRONTEND_START");
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->context, "");  // a peer's context never reaches the server
    EXPECT_EQ(start->Fields().size(), 7u);
    EXPECT_EQ(start->Fields()[1], "7");
    ASSERT_TRUE(helper->SendMessage("", "FRONTEND_END", {}));
    auto end = server.ReceiveAnsweringPings("FRONTEND_END");
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->Fields().size(), 2u);
    // Five fields: refused as a bad login.
    ASSERT_TRUE(helper->SendMessage("", "FRONTEND_START", {"7", "99", "1500", "11.0", "/x/a.mdb"}));
    EXPECT_TRUE(helper->WaitClosed(5000));
    // Its end is reported.
    auto disconnect = server.ReceiveAnsweringPings("DISCONNECT");
    ASSERT_TRUE(disconnect.has_value());
    EXPECT_EQ(disconnect->Fields()[0], "HELPER");
}

namespace {
// Rows of the workstation database for alice, made before the service starts.
std::string Row(int fe, int version, const std::string& user, const std::string& folder, const std::string& allowed,
                int key) {
    return "INSERT INTO DeployedFrontends (DeployedFrontendID, FrontendID, FrontendVersionID, Username, FrontendName, "
           "FrontendLocation, FrontendFilename, AllowedAccessVersions, FriendlyVersionNumber, DestinationLocation, "
           "FileCount) VALUES (" +
           std::to_string(key) + ", " + std::to_string(fe) + ", " + std::to_string(version) + ", '" + user +
           "', 'App " + std::to_string(fe) + "', '" + folder + "', 'a.mdb', '" + allowed + "', '1.0." +
           std::to_string(version) + "', 1, 1)";
}
std::string FileRow(int key, const std::string& name) {
    return "INSERT INTO DeployedFrontendFiles (DeployedFrontendID, Filename, FileSize, MD5Hash) VALUES (" +
           std::to_string(key) + ", '" + name + "', 4, '')";
}
}  // namespace

TEST_F(LocalLinkTest, StartsFromTheCacheListsAndFolders) {
    const std::string base = client.Machine().Root() + "/copies/";
    for (int fe = 1; fe <= 6; ++fe) std::filesystem::create_directories(base + std::to_string(fe));
    for (int fe : {2, 3, 4, 5, 6}) WriteFileText(base + std::to_string(fe) + "/a.mdb", "data");
    const auto folder = [&](int fe) { return base + std::to_string(fe) + "/"; };
    client.PrepareDatabase({
        "UPDATE Settings SET ServerAddress = '127.0.0.1'",
        // Version numbers are the repository's, unique over all frontends.
        Row(1, 11, kAliceName, folder(1), "11", 1),  // the database file is missing: code 1
        Row(2, 21, kAliceName, folder(2), "11", 2),  // no file rows: code 2
        Row(3, 31, kAliceName, folder(3), "11", 3), FileRow(3, "a.mdb"), FileRow(3, "gone.txt"),  // code 3
        Row(4, 41, kAliceName, folder(4), "9", 4), FileRow(4, "a.mdb"),   // a version of Access not here
        Row(5, 51, kAliceName, folder(5), "11", 5), FileRow(5, "a.mdb"),  // older copy of 5
        Row(5, 52, kAliceName, folder(5), "11", 6), FileRow(6, "a.mdb"),  // the newest: started
        Row(6, 61, kAliceName, folder(6), "11", 7),                       // behind the workstation's newest
        "INSERT INTO DeployedFrontends (FrontendID, FrontendVersionID, FrontendLocation, FrontendFilename, "
        "FriendlyVersionNumber, DestinationLocation, FileCount) VALUES (6, 62, '/t/', 'a.mdb', '1.0.2', 1, 1)",
    });
    ASSERT_TRUE(client.Start()) << client.Log();
    // The helper first: a UI without one makes the workstation report, which
    // drops the row of the missing file.
    auto helper = Peer(kAlice, "HELPER", kAliceName);
    ASSERT_TRUE(client.WaitLog("Client Helper connected: " + kAliceName));
    auto ui = Peer(kAlice, "UI", kAliceName);
    // The list: the newest version of each frontend, one entry each, none for a copy that lags behind.
    std::vector<std::string> entries;
    while (auto m = ui->Receive(700))
        if (m->cmd == "FRONTEND_ENTRY") entries.push_back(m->Fields()[0] + "@" + m->Fields()[6]);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"1@11", "2@21", "3@31", "4@41", "5@52"}));

    // The helper's folders are recorded, an empty one as Null.
    EXPECT_TRUE(WaitUntil([&] {
        return client.Single("SELECT coalesce(DesktopPath, '<null>') || '|' || StartMenuPath FROM UserPaths") ==
               "<null>|/s/";
    }));
    const auto startWithReason = [&](int fe, const std::string& reason) {
        SCOPED_TRACE(fe);
        Send(*ui, LocalLink::StartFrontendRequest(fe, "Name " + std::to_string(fe)));
        const auto box = ui->ReceiveCommand("MSGBOX");
        ASSERT_TRUE(box.has_value());
        EXPECT_EQ(box->Fields(), (std::vector<std::string>{std::string(LocalLink::CurrentlyUnavailable) + reason,
                                                            "Name " + std::to_string(fe), "16"}));
        EXPECT_TRUE(ui->ReceiveCommand("START_FRONTEND_DONE").has_value()) << client.Log();
    };
    startWithReason(8, "The frontend #8 is not presently available.");
    startWithReason(1, "The frontend has not yet been distributed to this workstation (code 1).");
    startWithReason(2, "The frontend has not yet been distributed to this workstation (code 2).");
    startWithReason(3, "The frontend has not yet been distributed to this workstation (code 3).");
    startWithReason(5, "Microsoft Access is not installed.");
    // Microsoft Access 11 on this machine.
    std::filesystem::create_directories(client.Machine().Root() + "/opt");
    const std::string access = client.Machine().Root() + "/opt/MSACCESS.EXE";
    WriteFileText(access, "#!/bin/sh\n");
    client.SetMachineText("SOFTWARE\\Classes\\Access.Application.11\\shell\\open\\command", "", "\"" + access + "\" /x");
    startWithReason(4, "The required version of Microsoft Access is not installed.");
    // Without a name the box is titled for Access.
    ASSERT_TRUE(ui->SendMessage("", "START_FRONTEND", {"8"}));
    const auto untitled = ui->ReceiveCommand("MSGBOX");
    ASSERT_TRUE(untitled.has_value());
    EXPECT_EQ(untitled->Fields()[1], "Microsoft Access");
    ASSERT_TRUE(ui->ReceiveCommand("START_FRONTEND_DONE").has_value());
    // The newest copy starts: the helper gets the order.
    Send(*ui, LocalLink::StartFrontendRequest(5, "Name 5"));
    const auto order = helper->ReceiveCommand("START_FRONTEND");
    ASSERT_TRUE(order.has_value());
    EXPECT_EQ(order->Fields(), (std::vector<std::string>{"5", "52", "App 5", access, folder(5) + "a.mdb", "", "", ""}));
    EXPECT_TRUE(ui->ReceiveCommand("START_FRONTEND_DONE").has_value());
}

TEST_F(LocalLinkTest, IncompleteInstanceReportIsRepairedFromThePath) {
    client.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1'",
                            Row(5, 2, kAliceName, "/copies/5/", "11", 6)});
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(server.Accept(15000));
    ASSERT_TRUE(server.Login().has_value());
    auto helper = Peer(kAlice, "HELPER", kAliceName);
    ASSERT_TRUE(server.ReceiveAnsweringPings("CONNECT").has_value());
    Send(*helper, LocalLink::FrontendStartReport(0, 99, 10, "11.0", "/copies/5/a.mdb", 0));
    auto start = server.ReceiveAnsweringPings("FRONTEND_START");
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->Fields()[1], "5");
    EXPECT_EQ(start->Fields()[6], "2");
    // The log is written apart from the link: the line may land just after the message.
    EXPECT_TRUE(client.WaitLog("Helper sent us incomplete data, I worked out what it should be."));
    Send(*helper, LocalLink::FrontendStartReport(0, 98, 10, "11.0", "/elsewhere/b.mdb", 0));
    start = server.ReceiveAnsweringPings("FRONTEND_START");
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->Fields()[1], "0");
    // A UI that never logged in is still reported gone.
    auto stranger = Connect(kBob);
    Send(*stranger, LocalLink::HelloMessage("UI"));
    ASSERT_TRUE(client.WaitLog("Incoming Connection"));
    std::this_thread::sleep_for(200ms);
    stranger->Close();
    const auto gone = server.ReceiveAnsweringPings("DISCONNECT");
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(gone->Fields()[0], "UI");
}

// A window the helper reported without its FrontendID is reported to the
// server under the id worked out from its copy; a close order naming that id
// reaches the helper with the id the helper holds it under (0), so that its
// countdown opens; an order for another id, or for the window once it has
// ended, is passed on as it came (and the helper ignores it).
TEST_F(LocalLinkTest, ACloseOrderReachesTheHelperUnderTheIdItHoldsTheWindowBy) {
    client.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1'",
                            Row(5, 2, kAliceName, "/copies/5/", "11", 6)});
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(server.Accept(15000));
    ASSERT_TRUE(server.Login().has_value());
    auto helper = Peer(kAlice, "HELPER", kAliceName);
    const auto connect = server.ReceiveAnsweringPings("CONNECT");
    ASSERT_TRUE(connect.has_value());
    const std::string slot = connect->Fields().at(1);
    Send(*helper, LocalLink::FrontendStartReport(0, 99, 10, "11.0", "/copies/5/a.mdb", 0));
    Send(*helper, LocalLink::FrontendStartReport(7, 98, 10, "11.0", "/copies/7/b.mdb", 3));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(server.ReceiveAnsweringPings("FRONTEND_START").has_value());

    const struct {
        const char* ordered;
        const char* window;
        const char* reaches;
    } cases[] = {
        {"5", "99", "0"},  // reported under 5, held under 0
        {"6", "99", "6"},  // not reported under 6
        {"7", "98", "7"},  // the helper sent its own id
        {"5", "98", "5"},  // another window
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ordered) + " for window " + c.window);
        ASSERT_TRUE(server.Link().SendMessage("", "CLOSE_FRONTEND", {slot, c.ordered, c.window, "Orders", "60", "0", "Bye"}));
        const auto close = helper->ReceiveCommand("CLOSE_FRONTEND");
        ASSERT_TRUE(close.has_value());
        EXPECT_EQ(close->Fields(), (std::vector<std::string>{c.reaches, c.window, "Orders", "60", "0", "Bye"}));
    }
    // Once the window has ended, its id is no longer translated.
    Send(*helper, LocalLink::FrontendEndReport(0, 99));
    ASSERT_TRUE(server.ReceiveAnsweringPings("FRONTEND_END").has_value());
    ASSERT_TRUE(server.Link().SendMessage("", "CLOSE_FRONTEND", {slot, "5", "99", "Orders", "60", "0", "Bye"}));
    const auto close = helper->ReceiveCommand("CLOSE_FRONTEND");
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->Fields().at(0), "5");
}

// With the real server service: it records the workstation's UI and helper
// and answers a start request, which reaches the asking window.
TEST_F(LocalLinkTest, RealServerRecordsTheUserProcessesAndAnswersAStart) {
    ServerMachine realServer(NssFixtureEnv(TESSALY_BUILD_SOURCE_DIR));
    // The site's keys on the server too.
    ::setenv("TESSALY_ROOT", realServer.Machine().Root().c_str(), 1);
    for (const auto& [name, value] : {std::pair{"Check Value Prefix", "SiteKeyL"}, {"Check Value Suffix", "SiteKeyM"}})
        Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Access Tessaly", name,
                                        Reg::RegValue::String(value));
    ::unsetenv("TESSALY_ROOT");
    ASSERT_TRUE(realServer.Start());
    client.Env()["TESSALY_SERVER_PORT"] = std::to_string(realServer.Port());
    client.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1'"});
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(client.WaitLog("Server is connected")) << client.Log();
    auto helper = Peer(kAlice, "HELPER", kAliceName);
    auto ui = Peer(kAlice, "UI", kAliceName);
    EXPECT_TRUE(realServer.WaitLog("Helper connected for user " + kAliceName)) << realServer.Log();
    EXPECT_TRUE(realServer.WaitLog("UI connected for user " + kAliceName)) << realServer.Log();
    Commands(*ui);
    Send(*ui, LocalLink::StartFrontendRequest(7, "Orders"));
    // The repository knows no frontend 7: the server's refusal reaches the window.
    const auto box = ui->ReceiveCommand("MSGBOX", 10000);
    ASSERT_TRUE(box.has_value()) << client.Log() << realServer.Log();
    EXPECT_EQ(box->Fields().at(1), "Orders");
    EXPECT_TRUE(ui->ReceiveCommand("START_FRONTEND_DONE").has_value());
    ui->Close();
    EXPECT_TRUE(realServer.WaitLog("UI disconnected for user " + kAliceName)) << realServer.Log();
}

// Started with systemd's soft limit of descriptors, the service takes its
// hard limit: thousands of links of one user leave room for another user's
// helper and window.
TEST_F(LocalLinkTest, ThousandsOfIdleLinksLeaveRoomForTheUsersOwnProcesses) {
    // Real intervals: the held links must not go idle before the logins.
    client.Env()["TESSALY_TIME_SCALE"] = "1";
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max < 12000) GTEST_SKIP() << "needs a hard descriptor limit above 12000";
    const rlimit systemdDefault{1024, own.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &systemdDefault), 0);
    Start(true);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    const pid_t service = client.Process().Pid();
    rlimit taken{};
    ASSERT_EQ(::prlimit(service, RLIMIT_NOFILE, nullptr, &taken), 0);
    EXPECT_EQ(taken.rlim_cur, own.rlim_max);

    LinkFlood holder(client.Machine().LocalPort(), 10000, kBob);
    ASSERT_TRUE(holder.Started());
    auto helper = Peer(kAlice, "HELPER", kAliceName);
    auto ui = Peer(kAlice, "UI", kAliceName);
    EXPECT_TRUE(client.WaitLog("Client Helper connected: " + kAliceName)) << client.Log();
    EXPECT_TRUE(client.WaitLog("Client UI connected: " + kAliceName)) << client.Log();
}

// One user floods the local port with more links than the service has
// descriptors, sending keep-alives and opening again each link the service
// closes: another user's helper still logs in, the flooder's links over its
// share are closed at accept (logged once a minute), and those it holds are
// closed at the login deadline, keep-alives or not.
TEST_F(LocalLinkTest, AnotherUsersHelperLogsInDuringALocalFloodByOneUser) {
    Start(true);
    const pid_t service = client.Process().Pid();
    const rlimit small{1024, 1024};
    ASSERT_EQ(::prlimit(service, RLIMIT_NOFILE, &small, nullptr), 0) << "needs permission to limit the service";

    const auto floodStart = std::chrono::steady_clock::now();
    LinkFlood flood(client.Machine().LocalPort(), 1500, kBob);
    ASSERT_TRUE(flood.Started());
    EXPECT_TRUE(client.WaitLog("connections from uid " + std::to_string(kBob) + " over its share"));
    auto helper = Peer(kAlice, "HELPER", kAliceName);
    EXPECT_TRUE(client.WaitLog("Client Helper connected: " + kAliceName)) << client.Log();
    EXPECT_TRUE(client.WaitLog(": Closing connection: No login in time (handshake timeout)"));
    EXPECT_FALSE(client.LogHas("Out of descriptors")) << "the flood took the last descriptors";
    // A line at the first refusal and one an interval after, however long a
    // slow machine took to get here: never one a connection.
    const auto elapsed = std::chrono::steady_clock::now() - floodStart;
    const auto interval = std::chrono::duration<double, std::milli>(PeerRefusalLog::IntervalMs *
                                                                    std::stod(client.Env()["TESSALY_TIME_SCALE"]));
    EXPECT_LE(client.LogCount("connections from uid " + std::to_string(kBob) + " over its share"),
              2 + static_cast<size_t>(elapsed / interval));
}

// One user's subordinate uids (a user namespace of its own, as any account
// of the distribution gets one) hold more links than the service has
// descriptors, sending keep-alives and opening again each one the service
// closes: they count as that user, who churns only its own share, and
// another user's window logs in within 5 s at every try over 90 s of the
// service's time, the links' login deadline included.
TEST_F(LocalLinkTest, AnotherUsersWindowLogsInWhileOneUsersSubordinateUidsFloodTheLink) {
    // A quarter of the real intervals: the login deadline (15 s) falls within the tries.
    constexpr double kScale = 0.25;
    client.Env()["TESSALY_TIME_SCALE"] = std::to_string(kScale);
    std::filesystem::create_directories(client.Machine().Root() + "/etc");
    std::ofstream(client.Machine().Root() + "/etc/subuid") << "bob:300000:65536\n";
    Start(true);
    // A service with 4,096 descriptors against 20 uids of 300 links: each
    // uid's share of links that have not logged in (256) holds, and without
    // a bound on all of them together the uids use the descriptors up.
    const rlimit small{4096, 4096};
    ASSERT_EQ(::prlimit(client.Process().Pid(), RLIMIT_NOFILE, &small, nullptr), 0) << "needs permission to limit the service";
    constexpr int kUids = 20, kLinksEach = 300;
    SubordinateCrowd crowd(client.Machine().LocalPort(), 300000, kUids, kLinksEach);
    if (!crowd.Ready()) GTEST_SKIP() << crowd.Why();
    const auto start = std::chrono::steady_clock::now();
    const auto watched = std::chrono::duration_cast<std::chrono::steady_clock::duration>(90s * kScale);
    int tries = 0;
    while (std::chrono::steady_clock::now() - start < watched) {
        ++tries;
        const auto tried = std::chrono::steady_clock::now();
        auto ui = Peer(kAlice, "UI", kAliceName);
        bool listed = false;
        while (!listed && std::chrono::steady_clock::now() - tried < 5s * kSanitizerSlowdown)
            if (auto m = ui->Receive(500)) listed = m->cmd == "FRONTEND_LIST_END";
        ASSERT_TRUE(listed) << "try " << tries << " after " << std::chrono::duration_cast<std::chrono::seconds>(tried - start).count()
                            << " s";
        ui.reset();
        std::this_thread::sleep_until(tried + 5s);
    }
    EXPECT_TRUE(client.LogHas("connections from uid " + std::to_string(kBob) + " that had not logged in"))
        << "the crowd counts as its owner";
    EXPECT_FALSE(client.LogHas("Out of descriptors"));
}

// One user's links that each send most of a long message and never its end
// hold little of the service: past its bound on what unfinished messages
// hold together, the link holding the most is closed, and says why; another
// user's helper logs in meanwhile.
TEST_F(LocalLinkTest, LinksThatNeverFinishTheirMessagesHoldLittleOfTheService) {
    // Real intervals: the links must not reach their login deadline first.
    client.Env()["TESSALY_TIME_SCALE"] = "1";
    Start(true);
    const pid_t service = client.Process().Pid();
    const long before = ProcFiles::MemoryKiB(service, "VmRSS").value_or(0);
    // 200 links of 488 KiB each (95 MiB), within the user's share of links not logged in.
    constexpr int kLinks = 200;
    constexpr int32_t kAnnounced = 500000;
    std::string unfinished(4, '\0');
    Frame::WriteLength(kAnnounced, unfinished.data());
    unfinished.append(kAnnounced - 1000, 'u');
    std::vector<std::unique_ptr<WorkstationPeer>> links;
    for (int i = 0; i < kLinks; ++i) {
        links.push_back(Connect(kBob));
        // A link the service closed meanwhile takes no more.
        (void)WriteAllTo(links.back()->Fd(), unfinished);
    }
    auto helper = Peer(kAlice, "HELPER", kAliceName);
    EXPECT_TRUE(client.WaitLog("Client Helper connected: " + kAliceName)) << client.Log();
    [[maybe_unused]] const long grown = ProcFiles::MemoryKiB(service, "VmHWM").value_or(0) - before;
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(grown, 48 * 1024) << "the service grew by " << grown / 1024 << " MiB";
#endif
    EXPECT_TRUE(client.LogHas("Unfinished messages past the service's limit, disconnecting")) << client.Log();
}

// What peers that have not logged in make the service log is budgeted: a
// flood of messages before login leaves the log's start in place.
TEST_F(LocalLinkTest, AFloodBeforeLoginHardlyGrowsTheLog) {
    // Real intervals: the flood takes longer than the login deadline at a smaller scale.
    client.Env()["TESSALY_TIME_SCALE"] = "1";
    Start(true);
    const auto before = static_cast<int64_t>(std::filesystem::file_size(client.Machine().BinDir() + "/QAVClient.log"));
    auto peer = Connect(kAlice);
    Send(*peer, LocalLink::HelloMessage("UI"));
    const std::string passThrough = Util::BuildMessage("", "PASS_THROUGH", std::string("GET_VERSION\0x", 13));
    constexpr int kBatch = 2000;
    for (int sent = 0; sent < 400000; sent += kBatch) {
        ASSERT_TRUE(WriteAllTo(peer->Fd(), Frames(passThrough, kBatch)));
        for (int i = 0; i < kBatch; ++i) ASSERT_TRUE(peer->Receive(10000).has_value()) << "after " << sent + i;
    }
    const auto after = static_cast<int64_t>(std::filesystem::file_size(client.Machine().BinDir() + "/QAVClient.log"));
    EXPECT_LT(after - before, int64_t{2} << 20);
    EXPECT_FALSE(client.LogHas("Log file trimmed"));
    EXPECT_TRUE(client.LogHas("Service started"));
    // Another user's lines are not held back with the flood's.
    auto other = Peer(kBob, "UI", kBobName);
    EXPECT_TRUE(client.WaitLog("Client UI connected: " + kBobName)) << client.Log();
    // The lines left out are counted against the user, logged in or not.
    ASSERT_TRUE(client.Stop());
    EXPECT_TRUE(client.LogHas(" lines from uid " + std::to_string(kAlice) + " not written"));
}

// A user who has logged in cannot blind the log either: after a flood of
// unknown commands the log still shows how the service started and another
// user's lines, and how many of the flooding user's lines it left out.
TEST_F(LocalLinkTest, TheLogKeepsItsStartUpLinesAfterAFloodOfUnknownCommands) {
    Start(true);
    auto other = Peer(kBob, "UI", kBobName);
    ASSERT_TRUE(client.WaitLog("Client UI connected: " + kBobName)) << client.Log();
    auto ui = Peer(kAlice, "UI", kAliceName);
    ASSERT_TRUE(client.WaitLog("Client UI connected: " + kAliceName)) << client.Log();
    Commands(*ui);
    ASSERT_TRUE(WriteAllTo(ui->Fd(), Frames(Util::BuildMessage("", "NO_SUCH_COMMAND", ""), 50000)));
    // Answered once every command before it has been handled.
    Send(*ui, LocalLink::Message{"PASS_THROUGH", {"GET_VERSION", "x"}});
    ASSERT_TRUE(ui->Receive(120000).has_value());
    EXPECT_LT(std::filesystem::file_size(client.Machine().BinDir() + "/QAVClient.log"), uintmax_t{2} << 20);
    ASSERT_TRUE(client.Stop());
    for (const std::string& line :
         {std::string(" starting ("), std::string("Command line parameters: -service_mode"),
          std::string("Running as user: "), std::string("Operating system: "), std::string("] Initializing service\r\n"),
          std::string("Service started"), "Client UI connected: " + kBobName, "Client UI connected: " + kAliceName})
        EXPECT_TRUE(client.LogHas(line)) << line;
    EXPECT_TRUE(client.LogHas(" lines from uid " + std::to_string(kAlice) + " not written")) << client.Log();
}

// The workstation's server is budgeted as its local peers are: a flood of
// unknown orders leaves the start-up block and a user's lines in the log.
TEST_F(LocalLinkTest, AFloodFromTheServerKeepsTheStartUpBlockAndTheUsersLines) {
    Start(true);
    auto ui = Peer(kBob, "UI", kBobName);
    ASSERT_TRUE(client.WaitLog("Client UI connected: " + kBobName)) << client.Log();
    const std::string logPath = client.Machine().BinDir() + "/QAVClient.log";
    const auto before = std::filesystem::file_size(logPath);
    const std::string unknown = Util::BuildMessage("", "NO_SUCH_ORDER_" + std::string(100, 'X'), "");
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(server.Link().SendRaw(unknown)) << i;
    // Answered once every order before it has been handled.
    ASSERT_TRUE(server.Link().SendMessage("c1", "GET_FILE_MD5", {"/nonexistent"}));
    bool answered = false;
    while (!answered) {
        const auto message = server.Link().Receive(120000);
        ASSERT_TRUE(message.has_value()) << client.Log().substr(client.Log().size() - 2000);
        if (message->cmd == "PING") server.Link().SendMessage(message->context, "PONG", {});
        answered = message->context == "c1";
    }
    const auto grown = std::filesystem::file_size(logPath) - before;
    EXPECT_LT(grown, 2 * Globals::PeerLogBytesOfAll + 64 * 1024) << "the log grew by " << grown << " bytes";
    for (const std::string& line :
         {std::string(" starting ("), std::string("Command line parameters: -service_mode"),
          std::string("Running as user: "), std::string("Operating system: "), std::string("Initializing service"),
          std::string("Service started"), "Client UI connected: " + kBobName})
        EXPECT_TRUE(client.LogHas(line)) << line;
    ASSERT_TRUE(client.Stop());
    EXPECT_TRUE(client.LogHas(" lines from 127.0.0.1 not written")) << client.Log().substr(client.Log().size() - 3000);
}

// Peers that reset their link right behind a message, as a crashed or
// misbehaving process would: the service lives on and answers a bystander,
// each peer's slot ends once, and every process it reports to the server is
// reported gone after it (a CONNECT is never left open, nor sent after its
// DISCONNECT).
TEST_F(LocalLinkTest, PeersThatResetBehindTheirMessagesLeaveNothing) {
    Start(true);
    auto bystanderHelper = Peer(kAlice, "HELPER", kAliceName);
    ASSERT_TRUE(client.WaitLog("Client Helper connected: " + kAliceName));
    auto bystander = Peer(kAlice, "UI", kAliceName);
    Commands(*bystander);
    ServerMessages();
    const auto hello = [](WorkstationPeer& peer, const char* type) { Send(peer, LocalLink::HelloMessage(type)); };
    const auto uiLogin = [&](WorkstationPeer& peer, const std::string& name) {
        hello(peer, "UI");
        Send(peer, LocalLink::UILogin(name, "Full " + name, "/home/x/.local/share/"));
    };
    struct Case {
        const char* name;
        uint32_t uid;
        std::function<void(WorkstationPeer&)> script;
    };
    const Case cases[] = {
        {"behind HELLO", kAlice, [&](WorkstationPeer& peer) { hello(peer, "UI"); }},
        // bob has no helper: the service asks this window for one first.
        {"behind a UI's LOGIN", kBob, [&](WorkstationPeer& peer) { uiLogin(peer, kBobName); }},
        {"behind a UI's LOGIN, its helper there", kAlice, [&](WorkstationPeer& peer) { uiLogin(peer, kAliceName); }},
        {"behind a helper's LOGIN", kBob,
         [&](WorkstationPeer& peer) {
             hello(peer, "HELPER");
             Send(peer, LocalLink::HelperLogin(kBobName, "Full " + kBobName, "/l/", "", "/s/"));
         }},
        {"behind a start request", kAlice,
         [&](WorkstationPeer& peer) {
             uiLogin(peer, kAliceName);
             Send(peer, LocalLink::StartFrontendRequest(7, "Orders"));
         }},
    };
    constexpr int kRounds = 20;
    // Each peer ends once: its reset seen, or refused (a login whose socket
    // is gone cannot be vouched for by the kernel).
    const auto endings = [&] {
        int count = 0;
        for (const auto& m : client.LogMessages())
            if ((m.size() > 14 && m.compare(m.size() - 14, 14, ": Disconnected") == 0) ||
                m.find(": Closing connection: ") != std::string::npos)
                ++count;
        return count;
    };
    // The bystanders keep their links alive as a real window and helper do:
    // the rounds take a loaded machine longer than the idle limit.
    const auto keepBystandersAlive = [&] {
        bystander->SendKeepAlive();
        bystanderHelper->SendKeepAlive();
    };
    // What the server receives, its pings answered as they come.
    std::vector<Message> sent;
    const auto drain = [&](int quietMs) {
        keepBystandersAlive();
        while (auto m = server.Link().Receive(quietMs)) {
            if (m->cmd == "PING")
                server.Link().SendMessage(m->context, "PONG", {});
            else
                sent.push_back(*m);
        }
    };
    int expected = endings();
    for (int round = 0; round < kRounds; ++round) {
        drain(1);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            keepBystandersAlive();
            auto peer = Connect(c.uid);
            c.script(*peer);
            peer->ResetLink();
            ++expected;
        }
    }
    ASSERT_TRUE(WaitUntil([&] {
        drain(1);
        return endings() >= expected;
    })) << client.Log();
    ASSERT_TRUE(client.Process().Running()) << client.Log();

    // The bystanders are answered as before.
    drain(300);
    const size_t before = sent.size();
    Send(*bystander, LocalLink::StartFrontendRequest(7, "Orders"));
    drain(700);
    EXPECT_TRUE(std::any_of(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end(),
                            [](const Message& m) { return m.cmd == "START_FRONTEND"; }));
    EXPECT_FALSE(bystander->WaitClosed(200)) << client.Log();
    EXPECT_FALSE(bystanderHelper->WaitClosed(200)) << client.Log();

    // Every reported process is reported gone after, once.
    std::set<std::string> open;
    for (const auto& m : sent) {
        const auto fields = m.Fields();
        if (m.cmd == "CONNECT") {
            EXPECT_TRUE(open.insert(fields.at(0) + "#" + fields.at(1)).second) << "twice: " << fields.at(1);
        } else if (m.cmd == "DISCONNECT") {
            open.erase(fields.at(0) + "#" + fields.at(1));
        }
    }
    EXPECT_EQ(open, std::set<std::string>{}) << client.Log();
    EXPECT_FALSE(client.LogHas("Error in")) << client.Log();
}
