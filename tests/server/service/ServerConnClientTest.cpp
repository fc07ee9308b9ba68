// The service form and the workstation handler in this process, with a
// scripted workstation on another thread: the rounds of repository changes,
// the connections that take part in broadcasts, a workstation record that
// cannot be written, a login meeting another process's write, and the rules
// on the workstation's identity.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServerActivityLog.h"
#include "GlobalsServerRepository.h"
#include "GlobalsState.h"
#include "ProgramHooks.h"
#include "ServerConnClient.h"
#include "WorkstationPeer.h"
#include "frmServerService.h"
#include "InProcessService.h"
#include "support/FileText.h"

using namespace std::chrono_literals;

TEST_F(InProcessService, RepositoryChangesAreAnnouncedAfterAQuietPeriodToLoggedInWorkstationsOnly) {
    std::atomic<bool> loggedIn{false}, done{false};
    std::vector<std::string> announced;
    std::thread workstation([&] {
        Probe::WorkstationPeer peer;
        if (peer.Connect("127.0.0.1", m_port) && peer.Login(Probe::WorkstationInfo{})) {
            loggedIn = true;
            // One round: each changed frontend once, in the order of first
            // arrival, and nothing after.
            while (announced.size() < 3) {
                auto m = peer.ReceiveCommand("FRONTEND_UPDATED", announced.size() < 2 ? 10000 : 1000);
                if (!m) break;
                announced.push_back(m->params);
            }
        }
        done = true;
    });
    std::atomic<bool> strangerHeard{false}, strangerReady{false}, strangerDone{false};
    std::thread stranger([&] {
        // Connected and greeted, never logged in.
        Probe::WorkstationPeer peer;
        if (peer.Connect("127.0.0.1", m_port) && peer.Hello()) {
            strangerReady = true;
            strangerHeard = peer.ReceiveCommand("FRONTEND_UPDATED", 1500).has_value();
        }
        strangerDone = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return loggedIn && strangerReady; }));

    m_form->AddPendingFrontendUpdate(5);
    PumpUntil([] { return false; }, 40ms);
    m_form->AddPendingFrontendUpdate(5);
    PumpUntil([] { return false; }, 40ms);
    m_form->AddPendingFrontendUpdate(9);
    // Each change restarted the wait: nothing went out yet.
    EXPECT_EQ(m_form->PendingUpdates().Count(), 3);
    ASSERT_TRUE(PumpUntil([&] { return done && strangerDone; }));
    workstation.join();
    stranger.join();
    EXPECT_EQ(announced, (std::vector<std::string>{"5", "9"}));
    EXPECT_EQ(m_form->PendingUpdates().Count(), 0);
    EXPECT_FALSE(strangerHeard);
}

TEST_F(InProcessService, AWorkstationWhoseRecordCannotBeWrittenDoesNotStay) {
    Globals::ExecuteSQL("DROP TABLE Workstations");
    std::atomic<bool> done{false}, gotOk{false}, closed{false};
    std::thread workstation([&] {
        Probe::WorkstationPeer peer;
        if (peer.Connect("127.0.0.1", m_port) && peer.Hello()) {
            peer.SendMessage("", "LOGIN", Probe::LoginFields(Probe::WorkstationInfo{}, peer.Challenge()));
            gotOk = peer.ReceiveCommand("LOGIN_OK", 5000).has_value();
            closed = peer.Closed();
        }
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    workstation.join();
    EXPECT_FALSE(gotOk);
    EXPECT_TRUE(closed);
    // Never announced, so never announced as gone: no entry carries id 0.
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ActivityLog WHERE LogText LIKE 'Workstation %'"), 0);
    // The reports of the failure stay in the activity log, the one written
    // while the login's rows were being written as well.
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ActivityLog WHERE LogEntryTypeID = 1 AND "
                      "LogText LIKE '%via ServerConnClient.UpdateWorkstationRecord%'"),
              1);
}

TEST_F(InProcessService, ALoginWaitsForAnotherProcessWritingTheRepositoryAndKeepsAllItsRows) {
    // A control panel writes meanwhile: the login's writes wait for it and
    // then all go in, the panel's row as well.
    Globals::InitializeDatabase();
    const std::string path = Globals::Database()->Name();
    std::atomic<bool> loginSent{false}, panelLocked{false}, panelDone{false}, done{false}, gotOk{false};
    std::thread panel([&] {
        auto other = Jet::Database::Open(path);
        other->BeginTrans();
        other->Execute("INSERT INTO Users (WindowsUsername) VALUES (?)", {std::string("panel-user")});
        panelLocked = true;
        while (!loginSent) std::this_thread::sleep_for(1ms);
        // The service meets the lock while it is held.
        std::this_thread::sleep_for(300ms);
        other->CommitTrans();
        panelDone = true;
    });
    std::thread workstation([&] {
        Probe::WorkstationPeer peer;
        while (!panelLocked) std::this_thread::sleep_for(1ms);
        if (peer.Connect("127.0.0.1", m_port) && peer.Hello()) {
            peer.SendMessage("", "LOGIN", Probe::LoginFields(Probe::WorkstationInfo{}, peer.Challenge()));
            loginSent = true;
            gotOk = peer.ReceiveCommand("LOGIN_OK", 10000).has_value();
        }
        loginSent = true;
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return done && panelDone; }));
    workstation.join();
    panel.join();
    EXPECT_TRUE(gotOk);
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM Users WHERE WindowsUsername = 'panel-user'"), 1);
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM Workstations WHERE LastConnected IS NOT NULL"), 1);
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ActivityLog WHERE LogText LIKE 'Workstation connected: %'"), 1);
    EXPECT_EQ(Globals::Database()->TransactionLevel(), 0);
}

TEST(ServerConnClientIdentity, TakesOnlyAGuidInBraces) {
    struct Case {
        std::string uuid;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", true},
        {"{6f9619ff-8b86-d011-b42d-00c04fc964ff}", true},
        {"6F9619FF-8B86-D011-B42D-00C04FC964FF", false},
        {"{6F9619FF-8B86-D011-B42D-00C04FC964F}", false},
        {"{6F9619FF-8B86-D011-B42D-00C04FC964FFF}", false},
        {"{6F9619FF-8B86-D011-B42D-00C04FC964G1}", false},
        {"{6F9619FF-8B86-D011-B42D-00C04FC9'--}", false},
        {"(6F9619FF-8B86-D011-B42D-00C04FC964FF)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ServerConnClient::ValidWorkstationUUID(c.uuid), c.valid) << c.uuid;
}

TEST_F(InProcessService, KillConnectionTellsTheReasonOnlyWhenAskedAndAlwaysCloses) {
    std::atomic<int> greeted{0};
    std::atomic<bool> proceed{false}, done{false};
    std::optional<Probe::Message> told;
    bool firstClosed = false, secondClosed = false, secondTold = false;
    std::thread peers([&] {
        Probe::WorkstationPeer first, second;
        if (first.Connect("127.0.0.1", m_port) && first.Hello()) ++greeted;
        if (second.Connect("127.0.0.1", m_port) && second.Hello()) ++greeted;
        while (!proceed) std::this_thread::sleep_for(1ms);
        told = first.Receive(5000);
        firstClosed = first.WaitClosed();
        secondTold = second.Receive(5000).has_value();
        secondClosed = second.Closed();
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return greeted == 2; }));
    EXPECT_EQ(m_form->ClientIDString(0), "#0[127.0.0.1]");
    EXPECT_EQ(m_form->ClientRemoteIP(1), "127.0.0.1");
    m_form->KillConnection(0, "ctx", "Because", true);
    m_form->KillConnection(1, "", "", false);
    EXPECT_EQ(m_form->ClientIDString(0), "#0");  // no remote address any more
    proceed = true;
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    peers.join();
    ASSERT_TRUE(told);
    EXPECT_EQ(told->cmd, "ERROR");
    EXPECT_EQ(told->context, "ctx");
    EXPECT_EQ(told->params, "Because");
    EXPECT_TRUE(firstClosed);
    EXPECT_FALSE(secondTold);
    EXPECT_TRUE(secondClosed);
    const std::string log = ReadFileText(Globals::LogFilePath());
    EXPECT_NE(log.find("#0[127.0.0.1]: Closing connection: Because"), std::string::npos);
    EXPECT_EQ(log.find("#1[127.0.0.1]: Closing connection"), std::string::npos);
}
