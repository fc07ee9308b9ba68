// Changing a workstation's connection method on the real road: the main window
// in process, logged in to the real server service on a machine root of the
// test's own, and the real workstation service on another, connected to it by
// the fixed address 127.0.0.1. The administrator picks a manual server from
// the Workstations page; the workstation hears both commands, stores the new
// address, drops its link and comes back by that address, which the page then
// shows as its connection method. Only loopback addresses are used: no name
// lookup and no broadcast leave the machine. Needs root (the workstation
// service runs as root).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>

#include "ClientMachine.h"
#include "CurrentRow.h"
#include "GridControl.h"
#include "RealServiceWindowFixture.h"
#include "UtilIdentity.h"
#include "frmServerMainWorkstationConnMethod.h"

namespace {
// The workstation service names itself after this machine.
std::string Computer() { return Util::ComputerName(); }

class ConnectionMethodRealRoadTest : public RealServiceWindowFixture {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the workstation service";
        m_boxes.answer = Globals::MsgBoxAnswer::OK;
        RealServiceWindowFixture::SetUp();
    }
    void TearDown() override {
        if (::geteuid() == 0) {
            m_workstation.Stop();
            RealServiceWindowFixture::TearDown();
        }
    }

    // The workstation's row on the Workstations page (0 while it is not listed).
    int32_t WorkstationRow(const std::string& computer) const {
        GridControl& grid = *m_window->grdWorkstations;
        for (int32_t row = 1; row <= grid.RowCount(); ++row)
            if (!grid.IsGroupRow(row) && grid.Value(row, 3).ToString() == computer) return row;
        return 0;
    }
    // The page's "Connection Method" for the workstation, read afresh.
    std::string ShownMethod(const std::string& computer = Computer()) {
        m_window->UpdateWorkstations();
        const int32_t row = WorkstationRow(computer);
        return row ? m_window->grdWorkstations->Value(row, 11).ToString() : std::string("<not listed>");
    }
    // Opens the dialog from the page and, once it shows, picks the manual
    // server (automatic discovery for "") and presses OK.
    bool ChooseServer(const std::string& server, const std::string& computer = Computer()) {
        const int32_t row = WorkstationRow(computer);
        if (row == 0) return false;
        CurrentRow::Set(*m_window->grdWorkstations, row);
        bool shown = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<frmServerMainWorkstationConnMethod*>(widget);
                if (dialog == nullptr || !dialog->isVisible() || shown) continue;
                shown = true;
                if (server.empty()) {
                    dialog->optAutomatic->click();
                } else {
                    dialog->optManual->click();
                    dialog->txtServerName->setText(QString::fromStdString(server));
                }
                dialog->cmdOK->click();
            }
        });
        poll.start(20);
        m_window->ChangeConnectionMethod();
        poll.stop();
        return shown;
    }

    ClientMachine m_workstation;
};

TEST_F(ConnectionMethodRealRoadTest, ManualServerReachesTheWorkstation) {
    m_workstation.Env()["TESSALY_SERVER_PORT"] = std::to_string(m_server.Port());
    m_workstation.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1'"});
    ASSERT_TRUE(m_workstation.Start()) << m_workstation.Log();
    ASSERT_TRUE(m_server.WaitLog("Workstation connected")) << m_server.Log();

    ASSERT_NO_FATAL_FAILURE(OpenLoggedInWindow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ShownMethod() == "fixed:127.0.0.1"; }, 15000))
        << ShownMethod() << "\n" << LogText();

    ASSERT_TRUE(ChooseServer("127.0.0.9")) << LogText();
    EXPECT_EQ(m_boxes.Prompts(), std::vector<std::string>{"Are you sure you want to set the server for \"" + Computer() +
                                              "\" to \"127.0.0.9\"?\r\n\r\nIf the new server is not reachable by the "
                                              "client you cannot remotely change it back."});

    const std::string told = "Server says to open new connections to 127.0.0.9";
    const std::string dropped = "Server wants us to disconnect and find a new server";
    ASSERT_TRUE(m_workstation.WaitLog(dropped)) << m_workstation.Log() << m_server.Log();
    const std::vector<std::string> lines = m_workstation.LogMessages();
    const auto toldAt = std::find(lines.begin(), lines.end(), told);
    const auto droppedAt = std::find(lines.begin(), lines.end(), dropped);
    EXPECT_TRUE(toldAt < droppedAt) << m_workstation.Log();
    EXPECT_EQ(m_workstation.Single("SELECT ServerAddress FROM Settings"), "127.0.0.9");
    // The whole loopback network reaches the service: the workstation comes
    // back by the new address, and the page shows how it found the server.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ShownMethod() == "fixed:127.0.0.9"; }, 20000))
        << ShownMethod() << "\n" << m_workstation.Log() << m_server.Log();
    // The text columns compare with the repository's own collation, which a
    // plain reader lacks: the entries are read whole.
    const std::vector<std::string> log = m_server.Query("SELECT LogText FROM ActivityLog");
    EXPECT_EQ(std::count(log.begin(), log.end(), "Changing connection method for workstation to 127.0.0.9"), 1)
        << ::testing::PrintToString(log);
}

// Automatic discovery would send the workstation looking beyond this machine:
// a scripted workstation hears the two commands instead. An empty server
// name and no parameters are the same text on the wire, which a workstation
// reads as "find the server yourself".
TEST_F(ConnectionMethodRealRoadTest, AutomaticDiscoveryIsRelayedWithAnEmptyServer) {
    Probe::WorkstationInfo info;
    info.computer = "WS-AUTO";
    info.connectionMethod = "fixed:SRV2";
    ASSERT_NO_FATAL_FAILURE(LogInWorkstation(info));

    ASSERT_NO_FATAL_FAILURE(OpenLoggedInWindow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ShownMethod("WS-AUTO") == "fixed:SRV2"; }, 15000))
        << ShownMethod("WS-AUTO") << "\n" << LogText();
    ASSERT_TRUE(ChooseServer("", "WS-AUTO")) << LogText();
    EXPECT_TRUE(m_boxes.boxes.empty()) << ::testing::PrintToString(m_boxes.Prompts());  // no question for automatic discovery

    std::vector<std::pair<std::string, std::vector<std::string>>> heard;
    (void)QTest::qWaitFor(
        [&] {
            if (auto message = m_ws.Receive(20); message && message->cmd != "PING")
                heard.emplace_back(message->cmd, message->Fields());
            return heard.size() >= 2;
        },
        15000);
    const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
        {"SET_SERVER", {}}, {"FIND_SERVER_AGAIN", {}}};
    EXPECT_EQ(heard, want) << m_server.Log();
    const std::vector<std::string> log = m_server.Query("SELECT LogText FROM ActivityLog");
    EXPECT_EQ(std::count(log.begin(), log.end(), "Changing connection method for workstation to (Automatic)"), 1)
        << ::testing::PrintToString(log);
}
}  // namespace
