// The Service menu on the real road: the real QAVServer service on a machine
// root of its own, controlled from the window's menu through the service
// manager, with the menu following the service's real state.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <fstream>

#include "GlobalsErrors.h"
#include "PanelBoxRecorder.h"
#include "RealServiceWindowFixture.h"
#include "ServiceControl.h"
#include "ServicePaths.h"

namespace {
class ServiceMenuRoadTest : public RealServiceWindowFixture {
protected:
    // Any box answers with its default button, as an unattended window's does.
    ServiceMenuRoadTest() { m_boxes.answer = 0; }

    void SetUp() override {
        RealServiceWindowFixture::SetUp();
        if (!HasFatalFailure()) OpenLoggedInWindow();
    }
    // True while the service holds its pid file locked.
    static bool ServiceRuns() {
        const int fd = ::open(Svc::PidFilePath("QAVServer").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return held;
    }
    std::string MenuState() const {
        auto flag = [&](const char* key) { return m_window->lxpMenu->Item(key).Enabled() ? "1" : "0"; };
        return std::string("start ") + flag("KEY_SERVICE_START") + ", stop " + flag("KEY_SERVICE_STOP") + ", auto " +
               flag("KEY_SERVICE_AUTOSTART");
    }
    bool MenuShowsWithin(const std::string& state, int ms) {
        return QTest::qWaitFor([&] { return MenuState() == state; }, ms);
    }
    // A tick of the status timer and a margin for a loaded machine.
    static constexpr int Tick = frmServerMain::StatusIntervalMs + 1000;
};

TEST_F(ServiceMenuRoadTest, StopStartAndAutoStart) {
    ASSERT_TRUE(MenuShowsWithin("start 0, stop 1, auto 1", Tick)) << MenuState();

    m_window->lxpMenu_Click("KEY_SERVICE_STOP");
    ASSERT_TRUE(QTest::qWaitFor([] { return !ServiceRuns(); }, 15000));
    EXPECT_TRUE(MenuShowsWithin("start 1, stop 0, auto 1", Tick)) << MenuState();

    m_window->lxpMenu_Click("KEY_SERVICE_START");
    EXPECT_TRUE(ServiceRuns());
    EXPECT_EQ(MenuState(), "start 0, stop 1, auto 1");  // within the same command
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->ServerConnected(); }, 2 * ServiceLink::RetryInterval + 1000));

    // Auto Start turns the start type over, and its tick follows at once.
    for (int i = 0; i < 2; ++i) {
        const bool before = ServiceControl::GetAutoStart();
        m_window->lxpMenu->Item("KEY_SERVICE_AUTOSTART").UserClick();
        EXPECT_EQ(ServiceControl::GetAutoStart(), !before);
        EXPECT_EQ(m_window->lxpMenu->Item("KEY_SERVICE_AUTOSTART").Checked(), !before);
    }
}

TEST_F(ServiceMenuRoadTest, AStartThatFailsShowsWhyAndTheRealState) {
    m_window->lxpMenu_Click("KEY_SERVICE_STOP");
    ASSERT_TRUE(QTest::qWaitFor([] { return !ServiceRuns(); }, 15000));
    ASSERT_EQ(ServiceControl::SetStartupType(4), 0);  // disabled

    PanelBoxRecorder boxes;
    m_window->lxpMenu_Click("KEY_SERVICE_START");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].prompt, "Error starting service: " + Win32::GetErrorString(1058));
    EXPECT_EQ(boxes.boxes[0].style, Globals::MsgBoxStyle::OKOnly | Globals::MsgBoxStyle::Critical);
    EXPECT_EQ(MenuState(), "start 1, stop 0, auto 1");
    EXPECT_FALSE(ServiceRuns());

    // A service that ends during its start-up: its last log lines come with the message.
    ASSERT_EQ(ServiceControl::SetStartupType(3), 0);
    const std::string database = m_server.DatabaseFile();
    std::ofstream(database, std::ios::trunc) << "not a database";
    m_window->lxpMenu_Click("KEY_SERVICE_START");
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].prompt.rfind("Error starting service: " + Win32::GetErrorString(1067) + "\r\n\r\n", 0), 0u)
        << boxes.boxes[1].prompt;
    EXPECT_FALSE(ServiceControl::StartFailureReport().empty());
    EXPECT_NE(boxes.boxes[1].prompt.find(ServiceControl::StartFailureReport()), std::string::npos);
    EXPECT_EQ(MenuState(), "start 1, stop 0, auto 1");
}

TEST_F(ServiceMenuRoadTest, ARemovedServiceDisablesTheMenu) {
    ASSERT_EQ(m_server.Machine().Run("QAVServer", {"-uninstall"}).ExitCode, 0);
    EXPECT_TRUE(MenuShowsWithin("start 0, stop 0, auto 0", Tick + 15000)) << MenuState();
}
}  // namespace
