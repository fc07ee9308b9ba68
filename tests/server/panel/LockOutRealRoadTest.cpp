// Locking a frontend out on the real road: the main window in process, logged
// in to the real server service on a machine root of the test's own, and a
// scripted workstation whose helper asks to start frontends. A lock set with
// the pane's toggle makes the service refuse the next start with the
// frontend's unavailable message (or its standard text when none is stored);
// unlocking gives the start back to the ordinary checks.
#include <gtest/gtest.h>

#include "CommandBar.h"
#include "CommandBarItem.h"
#include "CurrentRow.h"
#include "GlobalsGui.h"
#include "GlobalsMsgBox.h"
#include "GridControl.h"
#include "ServerMachine.h"
#include "WindowLinkFixture.h"

namespace {
using Probe::WorkstationInfo;
using Probe::WorkstationPeer;

constexpr const char* HelperChild = "3";

class LockOutRealRoadTest : public WindowLinkFixture {
protected:
    void SetUp() override {
        WindowLinkFixture::SetUp();
        ASSERT_TRUE(m_server.Start()) << m_server.Log();
        m_env.Set("TESSALY_ROOT", m_server.Machine().Root());
        m_env.Set("TESSALY_SERVER_PORT", std::to_string(m_server.Port()));
        ServiceLink::SetLoginExecutableForTests(m_server.Machine().BinDir() + "/QAVServer");
        Globals::Gui().ShowMessageBox = [this](const std::string& prompt, int32_t, const std::string&, bool) {
            boxes.push_back(prompt);
            return Globals::MsgBoxAnswer::Yes;
        };
    }
    void TearDown() override {
        Globals::Gui().ShowMessageBox = nullptr;
        WindowLinkFixture::TearDown();
    }

    // A logged-in workstation whose helper runs for WG\alice.
    void ConnectWorkstation() {
        ASSERT_TRUE(m_ws.Connect("127.0.0.1", m_server.Port()));
        WorkstationInfo info;
        info.computer = "WS-LOCK";
        ASSERT_TRUE(m_ws.Login(info));
        ASSERT_TRUE(m_ws.SendMessage("", "CONNECT", {"HELPER", HelperChild, "1000", "WG\\alice", "Alice", "/home/alice"}));
    }
    // The helper's start request and the service's refusal of it ("" when
    // the service let the frontend start or did not answer).
    std::string RefusalOfStart(int32_t frontendID, const std::string& title) {
        const std::string id = std::to_string(frontendID);
        if (!m_ws.SendMessage("", "START_FRONTEND", {HelperChild, id, title, "0"})) return "<not sent>";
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
        GridControl& list = *m_window->grdFrontends;
        int32_t row = 0;
        for (int32_t r = 1; r <= list.RowCount(); ++r)
            if (list.Value(r, 1).ToLong() == frontendID) row = r;
        ASSERT_GT(row, 0) << "frontend " << frontendID << " is not listed";
        CurrentRow::Set(list, row);
        ASSERT_TRUE(m_window->lxpFrontends->Item("KEY_FRONTEND_LOCK").UserClick());
    }
    std::string Available(int32_t frontendID) const {
        const auto rows = m_server.Query("SELECT IsAvailable FROM Frontends WHERE FrontendID = " + std::to_string(frontendID));
        return rows.empty() ? "<none>" : rows[0];
    }

    ServerMachine m_server;
    WorkstationPeer m_ws;
    std::vector<std::string> boxes;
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
    ConnectWorkstation();
    // Before the lock each start is refused for another reason (no copy on
    // the workstation), never for being unavailable.
    std::map<int32_t, std::string> ordinaryRefusal;
    for (const Case& c : cases) {
        ordinaryRefusal[c.id] = RefusalOfStart(c.id, c.name);
        EXPECT_NE(ordinaryRefusal[c.id], c.refusal) << c.name;
        EXPECT_NE(ordinaryRefusal[c.id], "<no answer>") << c.name << "\n" << m_server.Log();
    }

    OpenWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->ServerConnected(); }, 15000)) << LogText();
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
    EXPECT_EQ(boxes.size(), 4u) << ::testing::PrintToString(boxes);
}
}  // namespace
