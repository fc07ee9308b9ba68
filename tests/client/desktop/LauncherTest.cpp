// The launcher (frmClientStartFrontend) in this process on the offscreen
// platform against a scripted local service: its window, the boxes that stay
// open while the link goes on, the helper's start and the wait behind it.
// The launcher as a program, run from a shortcut, is tested in tests/e2e/desktop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "GlobalsChecksum.h"
#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "HelperProcess.h"
#include "ProgramHooks.h"
#include "ServiceControl.h"
#include "UtilCommandLine.h"
#include "UtilIdentity.h"
#include "UtilTime.h"
#include "UtilWait.h"
#include "frmClientStartFrontend.h"
#include "support/FileText.h"
#include "support/LocalServicePeer.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void Pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
    return LocalServicePeer::Wait(condition, timeout, Pump);
}

// Runs the event loop for a while (boxes held open, time limits passing).
void PumpFor(std::chrono::milliseconds span) { WaitFor([] { return false; }, span); }

struct Box {
    std::string prompt;
    std::string title;
    int32_t style = 0;
};

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedHooks = Globals::Hooks();
        ::setenv("TESSALY_ROOT", m_root.Path().c_str(), 1);
        ::setenv("TESSALY_LOCAL_PORT", std::to_string(m_peer.Port()).c_str(), 1);
        ::setenv("TESSALY_TIME_SCALE", "0.05", 1);
        ::unsetenv("TESSALY_AUTO_ANSWER");
        // The service's pid file belongs to this test's uid, as the peer's socket does.
        ClaimClientServicePidFile(m_root.Path());
        Globals::SetLogFilePath(m_root / "launcher.log");
        Globals::Hooks().NameProgram("Client");
        Globals::Gui().ShowMessageBox = [this](const std::string& prompt, int32_t style, const std::string& title,
                                               bool) {
            m_boxes.push_back({prompt, title, style});
            if (m_whileOpen) {
                auto action = std::move(m_whileOpen);
                m_whileOpen = {};
                action();
            }
            return Globals::MsgBoxAnswer::OK;
        };
        HelperProcess::SetSpawner([this](const std::vector<std::string>& argv) {
            m_spawned.push_back(argv);
            m_spawnedAt = Clock::now();
            if (m_onSpawn) m_onSpawn();
            return true;
        });
    }
    void TearDown() override {
        delete m_form.data();
        HelperProcess::SetSpawner({});
        Globals::Gui().ShowMessageBox = nullptr;
        Globals::SetLogFilePath("");
        Globals::Hooks() = m_savedHooks;
        for (const char* name : {"TESSALY_ROOT", "TESSALY_LOCAL_PORT", "TESSALY_TIME_SCALE"}) ::unsetenv(name);
    }

    void Launch() {
        m_form = new frmClientStartFrontend;
        m_form->Start(5, "My App");
    }
    // Launched and logged in, the list sent: the request is out.
    void LaunchAndRequest() {
        Launch();
        ASSERT_TRUE(WaitFor([&] { return !m_peer.Commands("LOGIN").empty(); }));
        m_peer.Send("", "FRONTEND_LIST_BEGIN", {});
        m_peer.Send("", "FRONTEND_LIST_END", {});
        ASSERT_TRUE(WaitFor([&] { return !m_peer.Commands("START_FRONTEND").empty(); }));
    }
    bool Ended() {
        Pump();
        return m_form.isNull();
    }
    std::string Log() const {
        try {
            return ReadFileText(m_root / "launcher.log");
        } catch (...) {
            return {};
        }
    }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

    TempDir m_root;
    LocalServicePeer m_peer;
    ProgramHooks m_savedHooks;
    QPointer<frmClientStartFrontend> m_form;
    std::vector<Box> m_boxes;
    // Runs while the next box is open (the box's own event loop turns).
    std::function<void()> m_whileOpen;
    std::vector<std::vector<std::string>> m_spawned;
    std::function<void()> m_onSpawn;
    Clock::time_point m_spawnedAt;
};

TEST_F(LauncherTest, WindowIsCaptionedWithTheNameAndSaysItIsLoading) {
    Launch();
    // It shows once the greeting is on its way.
    ASSERT_TRUE(WaitFor([&] { return m_form->isVisible(); }));
    EXPECT_EQ(m_form->windowTitle(), "My App");
    // 5550 x 1875 twips inside; the label at 120, 840, 5325 twips wide.
    EXPECT_EQ(m_form->size(), QSize(370, 125));
    EXPECT_EQ(m_form->lblMessage->text(), "My App is loading, please wait...");
    EXPECT_EQ(m_form->lblMessage->geometry().topLeft(), QPoint(8, 56));
    EXPECT_EQ(m_form->lblMessage->width(), 355);
    EXPECT_EQ(m_form->lblMessage->font().family(), QApplication::font().family());

    ASSERT_TRUE(WaitFor([&] { return m_peer.Commands("LOGIN").size() == 1; }));
    const auto hello = m_peer.Commands("HELLO");
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_EQ(hello[0].Params, (std::vector<std::string>{"QAV", "UI", Util::AppVersion()}));
    const auto login = m_peer.Commands("LOGIN")[0].Params;
    ASSERT_EQ(login.size(), 4u);
    EXPECT_EQ(login[0], Globals::GenerateQAVChecksum(Util::FullUsername()));
    EXPECT_EQ(login[1], Util::FullUsername());
}

// The mended time limit: a failure box that is still open when the limit
// passes stays the only box.
// The name gives way; the sentence stays whole and the window keeps its size.
TEST_F(LauncherTest, ALongNameIsShortenedAndTheSentenceStaysWhole) {
    const std::string sentence = " is loading, please wait...";
    for (const std::string& name : {std::string("My App"), std::string(60, 'W'), "Quarterly " + std::string(80, 'x')}) {
        frmClientStartFrontend form;
        form.ShowLoading(7, name);
        const QString shown = form.lblMessage->text();
        EXPECT_TRUE(shown.endsWith(QString::fromStdString(sentence))) << shown.toStdString();
        EXPECT_LE(form.lblMessage->fontMetrics().horizontalAdvance(shown), form.lblMessage->width()) << name;
        EXPECT_EQ(form.size(), QSize(370, 125));
        EXPECT_EQ(form.windowTitle().toStdString(), name);
        if (name == "My App") EXPECT_EQ(shown.toStdString(), name + sentence);
        else EXPECT_TRUE(shown.startsWith(QString::fromStdString(name.substr(0, 3)))) << shown.toStdString();
    }
}

TEST_F(LauncherTest, AFailureBoxOpenAtTheTimeLimitGetsNoSecondBox) {
    m_whileOpen = [] { PumpFor(std::chrono::milliseconds(frmClientStartFrontend::kTimeoutMs / 20 + 1500)); };
    Launch();
    ASSERT_TRUE(WaitFor([&] { return !m_peer.Commands("LOGIN").empty(); }));
    m_peer.DropLink();
    ASSERT_TRUE(WaitFor([&] { return !m_boxes.empty(); }));
    ASSERT_TRUE(WaitFor([&] { return Ended(); }));
    PumpFor(300ms);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].title, "My App");
    EXPECT_EQ(m_boxes[0].style, 16);
    EXPECT_NE(m_boxes[0].prompt.find("Error code: Service Failure"), std::string::npos) << m_boxes[0].prompt;
}

// The service's box is its answer: held open past the time limit, it stays
// the only box.
TEST_F(LauncherTest, TheServiceBoxOpenAtTheTimeLimitGetsNoTimeOutBox) {
    LaunchAndRequest();
    m_whileOpen = [] { PumpFor(std::chrono::milliseconds(frmClientStartFrontend::kTimeoutMs / 20 + 1500)); };
    m_peer.Send("", "MSGBOX", {"Denied.", "Sales", "16"});
    ASSERT_TRUE(WaitFor([&] { return Ended(); }));
    PumpFor(300ms);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].prompt, "Denied.");
}

TEST_F(LauncherTest, DoneWhileTheServiceBoxIsOpenEndsOnlyAfterTheBoxCloses) {
    LaunchAndRequest();
    bool aliveWhileOpen = false;
    m_whileOpen = [&] {
        m_peer.Send("", "START_FRONTEND_DONE", {});
        ASSERT_TRUE(WaitFor([&] { return Logged("Time to go, waiting for safe time to quit.."); }));
        PumpFor(300ms);  // the quit timer ticks many times meanwhile
        aliveWhileOpen = !m_form.isNull() && !Logged("Our work here is done.");
    };
    m_peer.Send("", "MSGBOX", {"Denied.", "Sales", "64"});
    ASSERT_TRUE(WaitFor([&] { return Ended(); }));
    EXPECT_TRUE(aliveWhileOpen);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].prompt, "Denied.");
    EXPECT_EQ(m_boxes[0].title, "Sales");
    EXPECT_EQ(m_boxes[0].style, 64);
}

// The service's box as the helper shows it: missing fields padded, an empty
// title is the program's own; the launcher ends when it closes.
TEST_F(LauncherTest, ServiceBoxFieldsAndTheEndBehindIt) {
    struct Case {
        std::vector<std::string> params;
        Box expected;
    };
    const std::vector<Case> cases = {
        {{"Only a text"}, {"Only a text", "Access Tessaly Client", 0}},
        {{"Empty title", "", "16"}, {"Empty title", "Access Tessaly Client", 16}},
        {{}, {"", "Access Tessaly Client", 0}},
        {{"Not a style", "T", "x"}, {"Not a style", "T", 0}},
    };
    for (const Case& c : cases) {
        m_boxes.clear();
        m_peer.ClearMessages();
        LaunchAndRequest();
        m_peer.Send("", "MSGBOX", c.params);
        ASSERT_TRUE(WaitFor([&] { return Ended(); })) << c.expected.prompt;
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].prompt, c.expected.prompt);
        EXPECT_EQ(m_boxes[0].title, c.expected.title);
        EXPECT_EQ(m_boxes[0].style, c.expected.style);
        ASSERT_TRUE(WaitFor([&] { return !m_peer.LinkOpen(); }));
    }
}

TEST_F(LauncherTest, StartHelperStartsOneHelperAndMessagesDuringTheWaitAreHandledAtOnce) {
    ::setenv("TESSALY_TIME_SCALE", "1", 1);  // a wait of the real 2000 ms
    LaunchAndRequest();
    Clock::time_point boxAt;
    m_whileOpen = [&] { boxAt = Clock::now(); };
    // Sent once the helper has been started: they arrive during the wait.
    m_onSpawn = [&] {
        m_peer.Send("", "SERVER_AVAILABLE", {"1"});
        m_peer.Send("", "SERVER_AVAILABLE", {"0"});
    };
    m_peer.Send("", "START_HELPER", {});
    ASSERT_TRUE(WaitFor([&] { return Ended(); }));
    ASSERT_EQ(m_spawned.size(), 1u);
    EXPECT_EQ(m_spawned[0], (std::vector<std::string>{Util::GetFirstParam(ServiceControl::ServiceCommandLine()),
                                                       "-service_helper"}));
    EXPECT_TRUE(Logged("Service requested the helper be started"));
    // The server's loss reached the launcher inside the helper's wait.
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].prompt, "Server no longer available. Please try again shortly.");
    EXPECT_LT(boxAt - m_spawnedAt, 1500ms);
}

TEST_F(LauncherTest, StartFrontendGoesOutOnEveryListEndAndNeverElse) {
    Launch();
    ASSERT_TRUE(WaitFor([&] { return !m_peer.Commands("LOGIN").empty(); }));
    for (const char* command : {"FRONTEND_LIST_BEGIN", "FRONTEND_ADD", "FRONTEND_REMOVE", "UPDATED_BINARY",
                                "FRONTEND_UPDATED", "SERVER_AVAILABLE"})
        m_peer.Send("", command, {"1"});
    m_peer.Send("", "FRONTEND_ENTRY", {"5", "VM\\u", "My App", "/f/", "a.mdb", "", "7", "1.0.0", "", "", ""});
    m_peer.Send("", "NO_SUCH_COMMAND", {});
    ASSERT_TRUE(WaitFor([&] { return Logged("Unknown server message: NO_SUCH_COMMAND"); }));
    EXPECT_TRUE(m_peer.Commands("START_FRONTEND").empty());
    // The list and the ignored commands write no line beside their trace.
    std::vector<std::string> after;
    bool established = false;
    for (const std::string& line : LogLines(Log())) {
        const std::string message = LogMessageOf(line);
        const bool trace = message.rfind("--> ", 0) == 0 || message.rfind("<-- ", 0) == 0;
        if (established && !trace) after.push_back(message);
        established = established || message == "Connection Established";
    }
    EXPECT_EQ(after, std::vector<std::string>{"Unknown server message: NO_SUCH_COMMAND"});

    m_peer.Send("", "FRONTEND_LIST_END", {});
    m_peer.Send("", "FRONTEND_LIST_END", {});
    ASSERT_TRUE(WaitFor([&] { return m_peer.Commands("START_FRONTEND").size() == 2; }));
    EXPECT_EQ(m_peer.Commands("START_FRONTEND")[0].Params, (std::vector<std::string>{"5", "My App"}));
    EXPECT_FALSE(Ended());
    EXPECT_TRUE(m_boxes.empty());
}

TEST(UtilWait, WaitsTheScaledTimeWithEventsRunning) {
    ::setenv("TESSALY_TIME_SCALE", "0.5", 1);
    const auto before = Clock::now();
    Util::Wait(0);
    Util::Wait(-5);
    EXPECT_LT(Clock::now() - before, 50ms);

    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    const auto start = Clock::now();
    Util::Wait(400);  // 200 ms at this scale
    const auto waited = Clock::now() - start;
    ::unsetenv("TESSALY_TIME_SCALE");
    EXPECT_TRUE(fired);
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 2000ms);
}
}  // namespace
