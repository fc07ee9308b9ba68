// The main window on the real road: the real QAVServer service on a machine
// root of its own with a scripted workstation whose user runs one instance;
// the window, on the same root, logs in and its status strip follows the
// service: the counts, the instance's end, the service stopped and started.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "RealServiceWindowFixture.h"
#include "StatusStripMessage.h"

namespace {
using Probe::WorkstationPeer;
// The message layout's separator as the log writes it.
constexpr const char* NUL = "\\x00";

class WindowRoadTest : public RealServiceWindowFixture {
protected:
    // Any box answers with its default button, as an unattended window's does.
    WindowRoadTest() { m_boxes.answer = 0; }

    void Sync() {
        ASSERT_TRUE(m_ws.SendMessage("sync", "PING", {"x"}));
        ASSERT_TRUE(m_ws.ReceiveCommand("PONG", 10000));
    }
    std::string Counts() const { return StatusPanel("KEY_STATUS").Caption(); }
};

TEST_F(WindowRoadTest, TheStatusStripFollowsTheService) {
    ASSERT_NO_FATAL_FAILURE(LogInWorkstation("WS-ROAD"));
    ASSERT_NO_FATAL_FAILURE(ConnectAlicesHelper());
    ASSERT_NO_FATAL_FAILURE(StartAlicesSalesInstance());
    Sync();

    OpenWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Counts() == "1 workstation, 1 user, 1 open frontend"; }, 15000))
        << Counts() << "\n" << LogText();
    EXPECT_TRUE(m_server.WaitLog("UI connected"));
    const std::string log = LogText();
    EXPECT_NE(log.find(std::string("--> ") + NUL + "HELLO" + NUL), std::string::npos);
    EXPECT_NE(log.find(std::string("--> ") + NUL + "LOGIN" + NUL + "********" + NUL), std::string::npos);
    EXPECT_NE(log.find(std::string("<-- ") + NUL + "LOGIN_OK" + NUL), std::string::npos);
    EXPECT_NE(log.find(std::string("<-- ") + NUL + "FRONTEND_START" + NUL), std::string::npos);
    EXPECT_NE(StatusPanel("KEY_MESSAGE").ImageKey(), "KEY_UNKNOWN");

    // The instance ends.
    ASSERT_TRUE(m_ws.SendMessage("", "FRONTEND_END", {"3", "7", "101"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Counts() == "1 workstation, 1 user, 0 open frontends"; }, 15000))
        << Counts();
    EXPECT_NE(LogText().find(std::string("<-- ") + NUL + "FRONTEND_END" + NUL), std::string::npos);

    // The service stopped: the strip says so at once, not at the next timer tick.
    ASSERT_TRUE(m_server.Stop());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Counts() == "Not connected"; }, 5000)) << Counts();
    EXPECT_EQ(StatusPanel("KEY_MESSAGE").Caption(), std::string(" ") + StatusStripMessage::NotConnectedText);
    EXPECT_EQ(StatusPanel("KEY_MESSAGE").ImageKey(), "KEY_UNKNOWN");

    // Started again: logged in within two retry intervals of the port answering.
    ASSERT_EQ(m_server.Machine().Run("QAVServer", {"-start"}).ExitCode, 0);
    ASSERT_TRUE(WorkstationPeer().Connect("127.0.0.1", m_server.Port(), 15000));
    QElapsedTimer clock;
    clock.start();
    // Two intervals, and a margin for a loaded machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->ServerConnected(); }, 2 * ServiceLink::RetryInterval + 1000));
    EXPECT_LE(clock.elapsed(), 2 * ServiceLink::RetryInterval + 1000);
    EXPECT_EQ(Counts(), "0 workstations, 0 users, 0 open frontends");
}
}  // namespace
