// Locking a frontend out on the real road: the main window in process, logged
// in to the real server service on a machine root of the test's own, and a
// scripted workstation whose helper asks to start frontends. A lock set with
// the pane's toggle makes the service refuse the next start with the
// frontend's unavailable message (or its standard text when none is stored);
// unlocking gives the start back to the ordinary checks.
#include <gtest/gtest.h>

#include <csignal>

#include "CommandBar.h"
#include "CommandBarItem.h"
#include "RealServiceWindowFixture.h"
#include "ServiceLink.h"

namespace {
class LockOutRealRoadTest : public RealServiceWindowFixture {
protected:
    // A logged-in workstation whose helper runs for WG\alice.
    void ConnectWorkstation() {
        ASSERT_NO_FATAL_FAILURE(LogInWorkstation("WS-LOCK"));
        ASSERT_NO_FATAL_FAILURE(ConnectAlicesHelper());
    }
    // The helper's start request and the service's refusal of it ("" when
    // the service let the frontend start or did not answer).
    std::string RefusalOfStart(int32_t frontendID, const std::string& title) {
        const std::string id = std::to_string(frontendID);
        if (!m_ws.SendMessage("", "START_FRONTEND", {AliceHelper, id, title, "0"})) return "<not sent>";
        for (int tries = 0; tries < 50; ++tries) {
            std::optional<Probe::Message> answer = m_ws.Receive(200);
            QApplication::processEvents();
            if (!answer) continue;
            const std::vector<std::string> fields = answer->Fields();
            if (fields.size() < 2 || fields[1] != id) continue;
            if (answer->cmd == "START_FRONTEND") return "";
            if (answer->cmd == "DENY_FRONTEND" && fields.size() >= 5) return fields[4];
        }
        return "<no answer>";
    }
    // Selects the frontend in the list and clicks the pane's lock toggle.
    void ClickLockOf(int32_t frontendID) {
        ASSERT_NO_FATAL_FAILURE(MakeFrontendCurrent(frontendID));
        ASSERT_TRUE(m_window->lxpFrontends->Item("KEY_FRONTEND_LOCK").UserClick());
    }
    std::string Available(int32_t frontendID) const {
        const auto rows = m_server.Query("SELECT IsAvailable FROM Frontends WHERE FrontendID = " + std::to_string(frontendID));
        return rows.empty() ? "<none>" : rows[0];
    }
};

TEST_F(LockOutRealRoadTest, LockedFrontendIsRefusedToTheNextStart) {
    struct Case {
        int32_t id;
        const char* name;
        const char* storedMessage;  // nullptr: Null
        const char* refusal;
    };
    const Case cases[] = {
        {7, "Sales", "<P>Closed for the stocktake</P>", "Closed for the stocktake"},
        {8, "Stock", nullptr, "Frontend is currently unavailable"},
    };
    for (const Case& c : cases) {
        Jet::Value message = c.storedMessage ? Jet::Value(std::string(c.storedMessage)) : Jet::Value();
        Globals::ExecuteSQL("INSERT INTO Frontends (FrontendID, FrontendName, IsAvailable, UnavailableMessage) "
                            "VALUES (?, ?, 1, ?)",
                            {int64_t{c.id}, std::string(c.name), message});
    }
    ASSERT_NO_FATAL_FAILURE(ConnectWorkstation());
    // Before the lock each start is refused for another reason (no copy on
    // the workstation), never for being unavailable.
    std::map<int32_t, std::string> ordinaryRefusal;
    for (const Case& c : cases) {
        ordinaryRefusal[c.id] = RefusalOfStart(c.id, c.name);
        EXPECT_NE(ordinaryRefusal[c.id], c.refusal) << c.name;
        EXPECT_NE(ordinaryRefusal[c.id], "<no answer>") << c.name << "\n" << m_server.Log();
    }

    ASSERT_NO_FATAL_FAILURE(OpenLoggedInWindow());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClickLockOf(c.id);
        EXPECT_EQ(Available(c.id), "0");
        EXPECT_EQ(RefusalOfStart(c.id, c.name), c.refusal) << m_server.Log();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClickLockOf(c.id);
        EXPECT_EQ(Available(c.id), "1");
        EXPECT_EQ(RefusalOfStart(c.id, c.name), ordinaryRefusal[c.id]) << m_server.Log();
    }
    // Each click asked once; none reported a missing frontend.
    EXPECT_EQ(m_boxes.boxes.size(), 4u) << ::testing::PrintToString(m_boxes.Prompts());
}
// The service is killed just before the panel saves a lock: the save stands
// whole, and the panel shows that it has lost the
// service instead of carrying on as if it were told.
TEST_F(LockOutRealRoadTest, AServiceKilledDuringTheSaveLeavesTheEditWholeAndThePanelSaysSo) {
    Globals::ExecuteSQL("INSERT INTO Frontends (FrontendID, FrontendName, IsAvailable, DesktopIconName) "
                        "VALUES (7, 'Sales', 1, 'Sales desk')");
    ASSERT_NO_FATAL_FAILURE(OpenLoggedInWindow());
    const int pid = m_server.Machine().ServicePid("QAVServer");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ClickLockOf(7);
    EXPECT_EQ(Available(7), "0");
    EXPECT_EQ(m_server.Query("SELECT FrontendName, DesktopIconName FROM Frontends WHERE FrontendID = 7"),
              std::vector<std::string>{"Sales|Sales desk"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_window->ServerConnected(); }, 15000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return m_window->lxpStatus->Item("KEY_STATUS").Caption() == ServiceLink::NotConnectedText; }, 15000))
        << m_window->lxpStatus->Item("KEY_STATUS").Caption();
    // Started again, the service reads the lock as saved.
    ASSERT_EQ(m_server.Machine().Run("QAVServer", {"-start"}).ExitCode, 0);
    EXPECT_TRUE(WaitUntil([&] { return m_server.LogCount("Service started") == 2; })) << m_server.Log();
    EXPECT_EQ(Available(7), "0");
}
}  // namespace
