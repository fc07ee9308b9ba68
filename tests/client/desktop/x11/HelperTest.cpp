// The per-user helper in this process (offscreen Qt) against a scripted local
// service and stand-in Access programs on Xvfb: the Access window poll, the
// message box it closes, and the service's orders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <sstream>

#include "AccessInteraction.h"
#include "AccessInteractionWindows.h"
#include "ComRuntime.h"
#include "GlobalsClient.h"
#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "ProgramHooks.h"
#include "RegSvr32Module.h"
#include "UtilTime.h"
#include "frmClientHelper.h"
#include "frmClientNewVersion.h"
#include "frmClientTerminateFrontend.h"
#include "support/DesktopTestSupport.h"
#include "support/LocalServicePeer.h"
#include "support/ProgramRun.h"

namespace {

using namespace std::chrono_literals;
using Message = LocalServicePeer::Message;

// The helper with a hook into its sending: a test can act while a poll is
// between two messages.
class TestHelper : public frmClientHelper {
public:
    // Holds for one send only: SendData clears it before running it. It runs after the base class
    // has taken the message, so the action sees that message already handed over.
    std::function<void()> onSend;
    void SendData(const std::string& context, const std::string& cmd, const std::vector<std::string>& params) override {
        frmClientHelper::SendData(context, cmd, params);
        if (onSend) {
            // The hook is moved out and emptied before it runs. The action may send through this
            // helper itself, and a hook still set would then be entered again from inside its own
            // call.
            auto action = std::move(onSend);
            onSend = {};
            action();
        }
    }
};

// The automation object of an Access whose program has ended: every read is refused "disconnected".
class EndedAccess final : public IAccessApplication {
public:
    // The result is set to null before the interface is checked, so a refused query leaves no
    // stale pointer with the caller. Both accepted IDs lead to the same object, with one reference
    // added for the caller.
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_IAccessApplication)) return E_NOINTERFACE;
        *object = static_cast<IAccessApplication*>(this);
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return ++m_references; }
    // The new count is kept in a local because the member is gone once the object has deleted
    // itself, and the value is still returned after that.
    uint32_t Release() override {
        const uint32_t left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    // The value is emptied as well as the call refused, so a reader that overlooks the result code
    // finds no text left from an earlier read.
    HRESULT GetValue(const std::string&, AutomationValue* value) override {
        *value = std::monostate{};
        return RPC_E_DISCONNECTED;
    }

private:
    // Starts at 1: the creator owns the first reference, which is why the object can be handed out
    // straight from new without AddRef.
    uint32_t m_references = 1;
};

// The tools as they are, but the Access of one window ends between the
// poll's listing of the windows and its read of that Access.
class ToolsWithAnAccessEnding final : public IQAVTools {
public:
    ToolsWithAnAccessEnding(ComPtr<IQAVTools> tools, Desktop::WindowHandle ending)
        : m_tools(std::move(tools)), m_ending(ending) {}
    // The wrapped tools answer the query, so a pointer gained this way is theirs and goes past the
    // substitution in GetAccessApplicationByHwnd. The test depends on calls made directly on this
    // wrapper.
    HRESULT QueryInterface(const GUID& iid, void** object) override { return m_tools->QueryInterface(iid, object); }
    // The wrapper counts its own references apart from those of the wrapped tools, which it keeps
    // alive through m_tools.
    uint32_t AddRef() override { return ++m_references; }
    uint32_t Release() override {
        const uint32_t left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetAccessApplicationByHwnd(int32_t hWnd, IAccessApplication** result) override {
        // The handle arrives as a signed 32-bit number. Going through uint32_t first prevents sign
        // extension if WindowHandle is wider: -1 becomes 0xFFFFFFFF, not a value with more high
        // bits set.
        if (static_cast<Desktop::WindowHandle>(static_cast<uint32_t>(hWnd)) != m_ending)
            return m_tools->GetAccessApplicationByHwnd(hWnd, result);
        *result = new EndedAccess;
        // Getting the object succeeds even though its program counts as ended. The failure shows
        // only when a value is read from it, which is the moment the test is about.
        return S_OK;
    }
    HRESULT WideToNarrow(const std::u16string& text, std::u16string* result) override {
        return m_tools->WideToNarrow(text, result);
    }
    HRESULT ByteArrayToWideString(const std::vector<uint8_t>* data, std::u16string* result) override {
        return m_tools->ByteArrayToWideString(data, result);
    }
    HRESULT NarrowToWide(const std::u16string& text, std::u16string* result) override {
        return m_tools->NarrowToWide(text, result);
    }

private:
    ComPtr<IQAVTools> m_tools;
    Desktop::WindowHandle m_ending;
    uint32_t m_references = 1;
};

// Stands in for a running event loop while a test waits. Deferred deletes are sent explicitly
// because processEvents alone does not deliver them when no loop is running, and an object given
// to deleteLater would then live on.
void Pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class HelperTest : public ::testing::Test {
protected:
    // The order matters: the environment, the registered module, the tools object and the log path
    // are in place before the helper is created and loaded. The port comes from m_peer, which is
    // already listening as a member, so the helper connects to this test's own service.
    void SetUp() override {
        ASSERT_TRUE(m_xvfb.Ok()) << m_xvfb.Error();
        ::setenv("TESSALY_ROOT", m_root.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        ::setenv("TESSALY_LOCAL_PORT", std::to_string(m_peer.Port()).c_str(), 1);
        ::setenv("TESSALY_TIME_SCALE", "0.05", 1);
        ::unsetenv("TESSALY_AUTO_ANSWER");
        ClaimClientServicePidFile(m_root.Path());
        // Registration has to come before CreateObject below, which finds the class by its ID.
        // TESSALY_BIN_DIR must be set by whoever runs the tests.
        ASSERT_TRUE(RegSvr32Module::RegisterServer(std::string(std::getenv("TESSALY_BIN_DIR")) + "/libTessalyTools.so",
                                                   true));
        GlobalsClient::Tools() = ComRuntime::CreateObject<IQAVTools>(CLSID_QAVTools, "Test");
        // The module's own display connection may still be one to the display
        // of a test before (same number): a failing call lets it notice.
        for (int i = 0; i < 2; ++i) {
            ComPtr<IAccessApplication> none;
            GlobalsClient::Tools()->GetAccessApplicationByHwnd(1, none.Out());
        }
        // The log lies in the test's own temporary directory, so LogHas and Log see only lines
        // written during this test.
        Globals::SetLogFilePath(m_root / "helper.log");
        Globals::Hooks().NameProgram("Client");
        // Held through a QPointer, which turns null when the helper is destroyed. Tests use that
        // to tell whether it is still there, and TearDown can delete it either way.
        m_helper = new TestHelper;
        m_helper->Form_Load();
        // With the timer running, a poll of its own could report an instance between a test's
        // ClearMessages and its check, and the counts of messages would no longer be exact.
        m_helper->tmrAccessPoll.SetEnabled(false);  // the tests poll themselves
        // Both ends are awaited: the service has received the login, and the helper regards the
        // link as up. A test can then send in either direction at once.
        ASSERT_TRUE(WaitFor([&] { return !m_peer.Commands("LOGIN").empty(); }));
        ASSERT_TRUE(WaitFor([&] { return m_helper->LinkUp(); }));
    }
    // The helper goes first, while the tools and the log it may use are still set; then the
    // dialogs left open. The message box hook is emptied because a test's lambda may refer to that
    // test's local variables.
    void TearDown() override {
        delete m_helper.data();
        for (QWidget* top : QApplication::topLevelWidgets()) delete top;
        Globals::Gui().ShowMessageBox = nullptr;
        Globals::SetLogFilePath("");
        GlobalsClient::Tools() = {};
        for (const char* name : {"TESSALY_ROOT", "TESSALY_LOCAL_PORT", "TESSALY_TIME_SCALE"}) ::unsetenv(name);
    }

    // Passes Pump to the wait, so that the helper, which lives in this process, can handle its
    // events between two checks of the condition. Use it for whatever depends on the helper.
    static bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
        return LocalServicePeer::Wait(condition, timeout, Pump);
    }
    std::unique_ptr<StandIn> Start(const std::string& database, std::map<std::string, std::string> env = {},
                                   StandIn::User user = StandIn::User::ThisOne) {
        std::vector<std::string> args;
        if (!database.empty()) args.push_back(database);
        return std::make_unique<StandIn>(m_dir, "access" + std::to_string(++m_count), args, std::move(env), user);
    }
    // Everything the helper sent before this call has reached the peer when
    // it returns: a marker goes the same way behind it.
    std::vector<Message> SentSoFar(const std::string& command) {
        // The number is new on each call, so a marker from an earlier call cannot end the wait too
        // soon. Callers that need only this barrier pass an empty command and ignore the result.
        const std::string marker = "MARK" + std::to_string(++m_marks);
        m_helper->SendData("", marker, {});
        EXPECT_TRUE(WaitFor([&] { return !m_peer.Commands(marker).empty(); }));
        return m_peer.Commands(command);
    }
    // Each call is a complete poll of its own and first discards the messages of all commands. To
    // look at two commands of the same poll, call CheckForAccessWindows directly, as several tests
    // do.
    std::vector<Message> PollAndCollect(const std::string& command) {
        m_peer.ClearMessages();
        m_helper->CheckForAccessWindows();
        return SentSoFar(command);
    }
    std::string Log() const { return ReadFileText(m_root / "helper.log"); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
    static std::string Id(Desktop::WindowHandle window) { return std::to_string(window); }
    // The stand-in's window tagged with the FrontendID and reported by a poll.
    void Report(const StandIn& access, int32_t frontendID, Desktop::WindowHandle& window) {
        // The handle goes out through a parameter because ASSERT needs a function returning void.
        // A failed ASSERT leaves only this function; a caller that must stop as well wraps the
        // call in ASSERT_NO_FATAL_FAILURE.
        window = access.WaitMainWindow();
        ASSERT_NE(window, 0u);
        Tag(window, frontendID, 1, 0);
        ASSERT_EQ(PollAndCollect("FRONTEND_START").size(), 1u);
    }
    // The shown windows of a form class.
    template <typename Form>
    static int Open() {
        // Hidden forms are left out, so a form that is closed but not yet deleted does not count
        // as open.
        int n = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<Form*>(top) && top->isVisible()) ++n;
        return n;
    }
    // Writes the marks that a poll reads back from the window. A tick of 0 stands for no start
    // time, and the load time is then reported as 0.
    static void Tag(Desktop::WindowHandle window, int32_t frontendID, int32_t versionID, int64_t tick) {
        AccessInteraction::SetWindowFrontendID(window, frontendID);
        AccessInteraction::SetWindowFrontendVersionID(window, versionID);
        AccessInteraction::SetWindowStartTick(window, tick);
    }

    // Members are destroyed in reverse order, so the display is the last to go, after the peer and
    // the directories.
    XvfbServer m_xvfb;
    TempDir m_root;
    TempDir m_dir;
    LocalServicePeer m_peer;
    QPointer<TestHelper> m_helper;
    int m_count = 0;
    int m_marks = 0;
};

TEST_F(HelperTest, PropertyBackupRules) {
    struct Case {
        std::optional<uint32_t> value, backup;
        int32_t expected;
    };
    // The backup wins when it is set and not zero: value 5 with backup 7 reads 7, and value 5 with
    // backup 0 stays 5. A missing value is no obstacle to the backup, and with neither present the
    // result is 0.
    const Case cases[] = {{5, 7, 7}, {5, 0, 5}, {0, 7, 7}, {5, 5, 5}, {std::nullopt, std::nullopt, 0}, {std::nullopt, 7, 7}};
    for (const Case& c : cases) {
        // A fresh window for each row, so that a property the row leaves out is really absent and
        // not left from the row before.
        OtherProgramWindow window;
        if (c.value) Desktop::SetWindowProperty(window.Window(), "QAV_FrontendID", *c.value);
        if (c.backup) Desktop::SetWindowProperty(window.Window(), "QAV_FrontendID_Backup", *c.backup);
        if (c.value) Desktop::SetWindowProperty(window.Window(), "QAV_FrontendVersionID", *c.value);
        if (c.backup) Desktop::SetWindowProperty(window.Window(), "QAV_FrontendVersionID_Backup", *c.backup);
        EXPECT_EQ(AccessInteraction::GetWindowFrontendID(window.Window()), c.expected);
        EXPECT_EQ(AccessInteraction::GetWindowFrontendVersionID(window.Window()), c.expected);
        // The combined read has to follow the same backup rule as the two single reads.
        const auto marks = AccessInteraction::GetWindowMarks(window.Window());
        EXPECT_EQ(marks.frontendID, c.expected);
        EXPECT_EQ(marks.frontendVersionID, c.expected);
    }
    OtherProgramWindow ticked;
    // The tick needs more than 32 bits and has bit 31 set. The round trip therefore fails if the
    // upper half is lost, and also if the lower half is sign-extended when the two are joined.
    AccessInteraction::SetWindowStartTick(ticked.Window(), 0x1'8000'0001LL);
    EXPECT_EQ(AccessInteraction::GetWindowStartTick(ticked.Window()), 0x1'8000'0001LL);
    EXPECT_EQ(AccessInteraction::GetWindowMarks(ticked.Window()).startTick, 0x1'8000'0001LL);
}

TEST_F(HelperTest, ReportsANewInstanceOnceAndItsEnd) {
    auto sales = Start("/data/sales.mdb");
    const Desktop::WindowHandle window = sales->WaitMainWindow();
    ASSERT_NE(window, 0u);
    // The two IDs differ on purpose: the report below must carry 7, the backup. No start tick is
    // set, so the load time in the same report is 0.
    Desktop::SetWindowProperty(window, "QAV_FrontendID", 5);
    Desktop::SetWindowProperty(window, "QAV_FrontendID_Backup", 7);
    Desktop::SetWindowProperty(window, "QAV_FrontendVersionID", 3);

    const auto started = PollAndCollect("FRONTEND_START");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].Params, (std::vector<std::string>{"7", Id(window), "0", "11.0.8166", "/data/sales.mdb", "3"}));
    EXPECT_EQ(started[0].Context, "");

    // Nothing changed: two more polls send nothing.
    EXPECT_TRUE(PollAndCollect("FRONTEND_START").empty());
    EXPECT_TRUE(PollAndCollect("FRONTEND_END").empty());

    // No Access window left: the reported one ends.
    ASSERT_TRUE(Desktop::RequestClose(window));
    ASSERT_TRUE(sales->process->WaitExit(10s).has_value());
    // The display lets go of the window when it notices the program's end.
    ASSERT_TRUE(WaitUntil([&] { return !Desktop::IsWindow(window); }));
    const auto ended = PollAndCollect("FRONTEND_END");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].Params, (std::vector<std::string>{"7", Id(window)}));
    EXPECT_EQ(m_helper->m_RunningFrontendCount, 0);
    // The entry left the table with the first report of the end, so a further poll has nothing to
    // end again.
    EXPECT_TRUE(PollAndCollect("FRONTEND_END").empty());
}

TEST_F(HelperTest, LoadTimeOnlyFromTheInstancesOwnStartTick) {
    auto first = Start("/data/a.mdb");
    auto second = Start("/data/b.mdb");
    const Desktop::WindowHandle a = first->WaitMainWindow(), b = second->WaitMainWindow();
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    // The lower handle comes first in a poll: it gets the start tick.
    const Desktop::WindowHandle ticked = std::min(a, b), plain = std::max(a, b);
    // The load time is the time since this tick, hence at least 1500. The upper limit of 60000
    // leaves room for a slow machine and still catches a raw tick or a wrong base.
    Tag(ticked, 4, 2, Util::GetTickCountEx() - 1500);
    Tag(plain, 6, 1, 0);

    const auto started = PollAndCollect("FRONTEND_START");
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].Params[1], Id(ticked));
    EXPECT_GE(std::stoll(started[0].Params[2]), 1500);
    EXPECT_LT(std::stoll(started[0].Params[2]), 60000);
    EXPECT_EQ(started[1].Params[1], Id(plain));
    // The untagged window is read second. Anything but 0 here would mean that the first window's
    // start time had been carried over to it.
    EXPECT_EQ(started[1].Params[2], "0");
}

TEST_F(HelperTest, ASwitchedDatabaseEndsTheInstanceAndTheWindowLosesItsIdentity) {
    auto sales = Start("/data/sales.mdb", {{"TESSALY_STANDIN_SWITCH_TO", "/data/other.mdb"}});
    const Desktop::WindowHandle window = sales->WaitMainWindow();
    ASSERT_NE(window, 0u);
    // The window gets an ID, a version ID and a start tick, so that the checks at the end can tell
    // which of them the switch removes.
    Tag(window, 5, 9, Util::GetTickCountEx() - 100);
    ASSERT_EQ(PollAndCollect("FRONTEND_START").size(), 1u);

    ASSERT_TRUE(Desktop::SendWindowMessage(window, 0x8001, 1, 0));
    ASSERT_TRUE(WaitUntil([&] { return sales->HasRecord("database /data/other.mdb"); }));
    m_peer.ClearMessages();
    m_helper->CheckForAccessWindows();
    SentSoFar("");
    const auto messages = m_peer.Messages();
    // The third message is the marker that SentSoFar sent. The first two come from the poll, and
    // their order matters: the service must see the end of the old instance before the start of
    // the new one.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0].Command, "FRONTEND_END");
    EXPECT_EQ(messages[0].Params, (std::vector<std::string>{"5", Id(window)}));
    EXPECT_EQ(messages[1].Command, "FRONTEND_START");
    // The same window starts again without identity: ID 0 and load time 0, although it was tagged
    // with 5 and a tick. The version ID 9 is kept.
    EXPECT_EQ(messages[1].Params, (std::vector<std::string>{"0", Id(window), "0", "11.0.8166", "/data/other.mdb", "9"}));
    // The ID and the tick are removed from the window itself, not just from the message, so later
    // polls read the same state.
    EXPECT_EQ(AccessInteraction::GetWindowFrontendID(window), 0);
    EXPECT_EQ(AccessInteraction::GetWindowStartTick(window), 0);
    EXPECT_EQ(AccessInteraction::GetWindowFrontendVersionID(window), 9);
    EXPECT_TRUE(LogHas("Access instance " + Id(window) + " changed files")) << Log();
    EXPECT_TRUE(PollAndCollect("FRONTEND_START").empty());
}

TEST_F(HelperTest, AnInstanceSeenBeforeItsDatabaseIsReportedWithoutIdentityAndWithoutAnEnd) {
    auto access = Start("", {{"TESSALY_STANDIN_SWITCH_TO", "/data/late.mdb"}});
    const Desktop::WindowHandle window = access->WaitMainWindow();
    ASSERT_NE(window, 0u);
    Tag(window, 5, 2, Util::GetTickCountEx());
    EXPECT_TRUE(PollAndCollect("FRONTEND_START").empty());
    // The instance is in the table although nothing was sent: a start is held back until a
    // database name is known.
    EXPECT_EQ(m_helper->m_RunningFrontendCount, 1);

    ASSERT_TRUE(Desktop::SendWindowMessage(window, 0x8001, 1, 0));
    ASSERT_TRUE(WaitUntil([&] { return access->HasRecord("database /data/late.mdb"); }));
    m_peer.ClearMessages();
    m_helper->CheckForAccessWindows();
    SentSoFar("");
    // No end is sent, because the service was never told of a start for this window. The report
    // that follows still drops the ID 5, as gaining a database counts as a change of file.
    EXPECT_TRUE(m_peer.Commands("FRONTEND_END").empty());
    const auto started = m_peer.Commands("FRONTEND_START");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].Params, (std::vector<std::string>{"0", Id(window), "0", "11.0.8166", "/data/late.mdb", "2"}));
}

TEST_F(HelperTest, AnInstanceWithoutAutomationIsTrackedButNeverReported) {
    auto hidden = Start("/data/sales.mdb", {{"TESSALY_STANDIN_NO_AUTOMATION", "1"}});
    const Desktop::WindowHandle window = hidden->WaitMainWindow();
    ASSERT_NE(window, 0u);
    Tag(window, 5, 1, Util::GetTickCountEx());
    EXPECT_TRUE(PollAndCollect("FRONTEND_START").empty());
    ASSERT_EQ(m_helper->m_RunningFrontendCount, 1);
    // The handle and ID come from the window and its properties, so they are known without
    // automation. The file name can come only from automation and stays empty.
    EXPECT_EQ(m_helper->m_RunningFrontends[0].hWnd, window);
    EXPECT_EQ(m_helper->m_RunningFrontends[0].FrontendID, 5);
    EXPECT_EQ(m_helper->m_RunningFrontends[0].FullName, "");
    ASSERT_TRUE(Desktop::RequestClose(window));
    ASSERT_TRUE(hidden->process->WaitExit(10s).has_value());
    // The display lets go of the window when it notices the program's end.
    ASSERT_TRUE(WaitUntil([&] { return !Desktop::IsWindow(window); }));
    // The end is handled quietly: the entry leaves the table, but no message goes out for an
    // instance whose start was never reported.
    EXPECT_TRUE(PollAndCollect("FRONTEND_END").empty());
    EXPECT_EQ(m_helper->m_RunningFrontendCount, 0);
}

// An Access that ended while the poll read it (its automation object
// disconnected after its window was listed) is an ended instance: its end is
// reported and the poll goes on with the others, with no error.
TEST_F(HelperTest, AnInstanceThatEndsWhileThePollReadsItIsEndedNotAFailedPoll) {
    auto sales = Start("/data/sales.mdb");
    Desktop::WindowHandle salesWindow = 0;
    // Sales must already be reported, or its end would not be sent. Stock is only tagged, so its
    // start falls into the poll under test.
    Report(*sales, 7, salesWindow);
    auto stock = Start("/data/stock.mdb");
    const Desktop::WindowHandle stockWindow = stock->WaitMainWindow();
    ASSERT_NE(stockWindow, 0u);
    Tag(stockWindow, 8, 1, 0);

    ComPtr<IQAVTools> tools = GlobalsClient::Tools();
    // Attach takes over the reference the wrapper was created with; one more AddRef would keep it
    // from being deleted. The local copy of the tools serves both as the wrapped object and for
    // putting them back.
    GlobalsClient::Tools() = ComPtr<IQAVTools>::Attach(new ToolsWithAnAccessEnding(tools, salesWindow));
    m_peer.ClearMessages();
    m_helper->CheckForAccessWindows();
    const auto ended = SentSoFar("FRONTEND_END");
    const auto started = m_peer.Commands("FRONTEND_START");
    // Put back before the ASSERT lines, since a failing one leaves the test at that point.
    GlobalsClient::Tools() = tools;

    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].Params, (std::vector<std::string>{"7", Id(salesWindow)}));
    ASSERT_EQ(started.size(), 1u);
    // This start comes from the same poll, which shows that the disconnected instance did not cut
    // the poll short.
    EXPECT_EQ(started[0].Params[0], "8");
    EXPECT_FALSE(LogHas("Error")) << Log();
}

TEST_F(HelperTest, APollEnteredDuringAPollReturnsAtOnce) {
    auto first = Start("/data/a.mdb");
    auto second = Start("/data/b.mdb");
    ASSERT_NE(first->WaitMainWindow(), 0u);
    ASSERT_NE(second->WaitMainWindow(), 0u);
    bool innerRan = false;
    // The first send of the outer poll triggers this, while the other instance is still waiting to
    // be reported. An inner poll that did its work would report instances itself and push the
    // count above two.
    m_helper->onSend = [&] {
        m_helper->CheckForAccessWindows();
        innerRan = true;
    };
    const auto started = PollAndCollect("FRONTEND_START");
    EXPECT_TRUE(innerRan);
    EXPECT_EQ(started.size(), 2u);  // the inner poll sent nothing
    EXPECT_EQ(m_helper->m_RunningFrontendCount, 2);
}

TEST_F(HelperTest, ClosesOnlyTheCantMakeChangesBox) {
    struct Case {
        std::string text, title;
        bool closed;
    };
    const Case cases[] = {
        {"You can't make changes to database objects in the current state.", "", true},
        {"You can't make changes", "", true},
        {"you can't make changes", "", false},
        {"The database is read-only.", "", false},
        {"You can't make changes to this record.", "Notepad", false},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> env{{"TESSALY_STANDIN_MSGBOX", c.text}};
        if (!c.title.empty()) env["TESSALY_STANDIN_MSGBOX_TITLE"] = c.title;
        auto access = Start("/data/sales.mdb", env);
        // The poll may run only once the box is up; otherwise the rows that expect no close would
        // pass without a box to look at.
        ASSERT_TRUE(WaitUntil([&] { return access->Records().find("msgbox ") != std::string::npos; }));
        m_helper->CheckForAccessWindows();
        if (c.closed) {
            EXPECT_TRUE(WaitUntil([&] { return access->HasRecord("msgbox-closed"); }, 1s)) << c.text;
        } else {
            SentSoFar("");
            std::this_thread::sleep_for(200ms);  // room for a close that must not come
            EXPECT_FALSE(access->HasRecord("msgbox-closed")) << c.text << " / " << c.title;
        }
        // The process is dropped before the next row, so that its window and box do not take part
        // in that row's poll.
        access->process.reset();
    }
}

// A display that several users' programs share: the helper watches and
// touches only its own user's Access, whatever another's windows say.
TEST_F(HelperTest, AnotherUsersAccessOnTheDisplayIsNeitherReportedNorTouched) {
    if (::geteuid() != 0) GTEST_SKIP() << "not root: no program of another user can be started";
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0777), 0);
    const std::map<std::string, std::string> box{{"TESSALY_STANDIN_MSGBOX", "You can't make changes"}};
    auto theirs = Start("/data/stock.mdb", box, StandIn::User::Nobody);
    const Desktop::WindowHandle theirWindow = theirs->WaitMainWindow();
    ASSERT_NE(theirWindow, 0u);
    // Their window carries the same kind of marks and the same box as the user's own, so only the
    // owner of the program can make the difference.
    Tag(theirWindow, 9, 1, 0);
    auto own = Start("/data/sales.mdb", box);
    Desktop::WindowHandle ownWindow = own->WaitMainWindow();
    ASSERT_NE(ownWindow, 0u);
    Tag(ownWindow, 7, 1, 0);
    ASSERT_TRUE(WaitUntil([&] { return own->Records().find("msgbox ") != std::string::npos; }));
    ASSERT_TRUE(WaitUntil([&] { return theirs->Records().find("msgbox ") != std::string::npos; }));

    const std::vector<Message> starts = PollAndCollect("FRONTEND_START");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].Params.at(0), "7");
    EXPECT_EQ(starts[0].Params.at(1), Id(ownWindow));
    // The poll closes a box of this user's at once; theirs would have gone by the same request.
    EXPECT_TRUE(WaitUntil([&] { return own->HasRecord("msgbox-closed"); }, 2s));
    // A second poll gives their box another chance to be closed wrongly before its records are
    // read.
    m_helper->CheckForAccessWindows();
    SentSoFar("");
    EXPECT_FALSE(theirs->HasRecord("msgbox-closed"));
    // A start finds a running instance of its database only among this user's.
    EXPECT_TRUE(AccessInteraction::FindOpenAccessObjectByDBFilename("/data/sales.mdb"));
    EXPECT_FALSE(AccessInteraction::FindOpenAccessObjectByDBFilename("/data/stock.mdb"));
}

TEST_F(HelperTest, ResetMakesTheNextPollReportEveryInstanceAgain) {
    auto sales = Start("/data/sales.mdb");
    ASSERT_NE(sales->WaitMainWindow(), 0u);
    ASSERT_EQ(PollAndCollect("FRONTEND_START").size(), 1u) << Log();
    // The start already received must go, or it would satisfy the wait below. The test makes no
    // poll itself after this: the new report has to follow from the service's order.
    m_peer.ClearMessages();
    ASSERT_TRUE(m_peer.Send("", "RESET_ACTIVE_FRONTENDS_STATUS", {}));
    EXPECT_TRUE(WaitFor([&] { return m_peer.Commands("FRONTEND_START").size() == 1; }));
}

TEST_F(HelperTest, MessageBoxRows) {
    struct Shown {
        std::string prompt, title;
        int32_t buttons;
    };
    std::vector<Shown> shown;
    // Records the call in place of a real box, which would wait for a click that nobody gives. It
    // refers to a local variable, so TearDown removes it.
    Globals::Gui().ShowMessageBox = [&](const std::string& prompt, int32_t buttons, const std::string& title, bool) {
        shown.push_back({prompt, title, buttons});
        return 1;
    };
    struct Case {
        std::vector<std::string> params;
        Shown expected;
    };
    // A missing or empty title gives the default one, buttons that are not a number give 0, and an
    // order with no parameters still shows a box with an empty prompt.
    const Case cases[] = {
        {{"Hello"}, {"Hello", "Access Tessaly Client Helper", 0}},
        {{"Hello", ""}, {"Hello", "Access Tessaly Client Helper", 0}},
        {{"Stop", "Sales", "16"}, {"Stop", "Sales", 16}},
        {{"Note", "Sales", "x"}, {"Note", "Sales", 0}},
        {{}, {"", "Access Tessaly Client Helper", 0}},
    };
    for (const Case& c : cases) {
        shown.clear();
        ASSERT_TRUE(m_peer.Send("", "MSGBOX", c.params));
        ASSERT_TRUE(WaitFor([&] { return !shown.empty(); })) << c.params.size();
        EXPECT_EQ(shown[0].prompt, c.expected.prompt);
        EXPECT_EQ(shown[0].title, c.expected.title);
        EXPECT_EQ(shown[0].buttons, c.expected.buttons);
    }
}

TEST_F(HelperTest, QuietRowsAndBadParameters) {
    // The log only grows, so cutting off this length later leaves just the lines these orders
    // added.
    const std::string before = Log();
    for (const char* command : {"SERVER_AVAILABLE", "FRONTEND_UPDATED"}) ASSERT_TRUE(m_peer.Send("", command, {"0"}));
    // Each of the next four orders has too few parameters. CLOSE_FRONTEND, for example, has five
    // here where a complete one has six.
    ASSERT_TRUE(m_peer.Send("", "START_FRONTEND", {"1", "2", "Sales", "/x", "/y", "", ""}));
    ASSERT_TRUE(m_peer.Send("", "CLOSE_FRONTEND", {"1", "2", "Sales", "5", "0"}));
    ASSERT_TRUE(m_peer.Send("", "NEW_VERSION", {"1"}));
    ASSERT_TRUE(m_peer.Send("", "UPDATED_BINARY", {}));
    // The unknown command comes last as a marker: once its line is in the log, the orders sent
    // before it have been handled.
    ASSERT_TRUE(m_peer.Send("", "WHATEVER", {}));
    ASSERT_TRUE(WaitFor([&] { return LogHas("Unknown server message: WHATEVER"); }));
    const std::string added = Log().substr(before.size());
    std::vector<std::string> lines;
    for (const std::string& line : LogLines(added)) {
        const std::string message = LogMessageOf(line);
        if (message.rfind("<-- ", 0) != 0 && message.rfind("--> ", 0) != 0) lines.push_back(message);  // the trace
    }
    // The list is compared whole and in order, so it also shows that the two quiet commands logged
    // nothing outside the trace.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Invalid parameters on START_FRONTEND", "Invalid parameters on CLOSE_FRONTEND",
                         "Invalid parameters on NEW_VERSION", "Invalid parameters on UPDATED_BINARY",
                         "Unknown server message: WHATEVER"}));
    EXPECT_TRUE(m_helper);
}

TEST_F(HelperTest, UpdatedBinaryNamingAMissingFileLeavesTheHelperRunning) {
    ASSERT_TRUE(m_peer.Send("", "UPDATED_BINARY", {m_root / "missing/QAVClient"}));
    // Serves as a marker again: when this is logged, the helper has dealt with the update order
    // and is still reading from the service.
    ASSERT_TRUE(m_peer.Send("", "WHATEVER", {}));
    ASSERT_TRUE(WaitFor([&] { return LogHas("Unknown server message: WHATEVER"); }));
    EXPECT_TRUE(m_helper);
    EXPECT_TRUE(m_helper->LinkUp());
}

TEST_F(HelperTest, TerminateAlsoInsidePassThrough) {
    for (const bool passThrough : {false, true}) {
        // The first pass ends the helper that SetUp made, so the second needs a new one. Its poll
        // timer is left as Form_Load set it, which does no harm because no poll messages are
        // counted here.
        if (!m_helper) {
            m_helper = new TestHelper;
            m_helper->Form_Load();
            ASSERT_TRUE(WaitFor([&] { return m_helper->LinkUp(); }));
        }
        // The wrapper carries the inner command as its first parameter and that command's own
        // parameters after it.
        if (passThrough)
            ASSERT_TRUE(m_peer.Send("", "PASS_THROUGH", {"TERMINATE", "Duplicate helper username"}));
        else
            ASSERT_TRUE(m_peer.Send("", "TERMINATE", {"Duplicate helper username"}));
        ASSERT_TRUE(WaitFor([&] { return m_helper.isNull(); })) << passThrough;
        const std::string log = Log();
        // By the second pass the log holds two terminations. Searching backwards finds the latest
        // request, and the exit line is looked for only after it, so the line of the first pass
        // cannot satisfy the check.
        const size_t request = log.rfind("Terminating on request of service");
        ASSERT_NE(request, std::string::npos);
        EXPECT_NE(log.find("Client Helper exiting (Unloaded)", request), std::string::npos);
        EXPECT_TRUE(WaitFor([&] { return !m_peer.LinkOpen(); }));
    }
}

TEST_F(HelperTest, NewVersionNoticeOnlyForARunningFrontendAndOneAtATime) {
    auto sales = Start("/data/sales.mdb");
    Desktop::WindowHandle window = 0;
    ASSERT_NO_FATAL_FAILURE(Report(*sales, 9, window));
    auto notices = [] { return Open<frmClientNewVersion>(); };
    ASSERT_TRUE(m_peer.Send("", "NEW_VERSION", {"10", "Other"}));  // not running
    ASSERT_TRUE(m_peer.Send("", "NEW_VERSION", {"9", "Sales"}));
    ASSERT_TRUE(m_peer.Send("", "NEW_VERSION", {"9", "Sales"}));  // one is open
    // Once this marker is logged, the three notices above have been handled, and the count can be
    // taken without waiting for something that should not appear.
    ASSERT_TRUE(m_peer.Send("", "WHATEVER", {}));
    ASSERT_TRUE(WaitFor([&] { return LogHas("Unknown server message: WHATEVER"); }));
    EXPECT_EQ(notices(), 1);
    EXPECT_FALSE(frmClientNewVersion::IsOpen(10));
    ASSERT_TRUE(frmClientNewVersion::IsOpen(9));
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* notice = qobject_cast<frmClientNewVersion*>(top)) QTest::mouseClick(notice->cmdClose, Qt::LeftButton);
    }
    ASSERT_TRUE(WaitFor([&] { return !frmClientNewVersion::IsOpen(9); }));
    // An open notice holds back a second one only while it is open; after it is closed, the same
    // order shows a notice again.
    ASSERT_TRUE(m_peer.Send("", "NEW_VERSION", {"9", "Sales"}));
    EXPECT_TRUE(WaitFor([&] { return notices() == 1; }));
}

TEST_F(HelperTest, CloseFrontendOnlyForAWindowOfTheHelpersTable) {
    auto sales = Start("/data/sales.mdb");
    Desktop::WindowHandle window = 0;
    ASSERT_NO_FATAL_FAILURE(Report(*sales, 9, window));
    auto countdowns = [] { return Open<frmClientTerminateFrontend>(); };
    // Another FrontendID for the window: dropped.
    ASSERT_TRUE(m_peer.Send("", "CLOSE_FRONTEND", {"8", Id(window), "Sales", "1", "0", "Closing"}));
    // The log line shows that the order was handled and refused; only then does a count of zero
    // countdowns mean anything.
    ASSERT_TRUE(WaitFor([&] { return LogHas("Ignoring CLOSE_FRONTEND"); }));
    EXPECT_EQ(countdowns(), 0);
    // The helper's own instance: the countdown, then the program is closed.
    ASSERT_TRUE(m_peer.Send("", "CLOSE_FRONTEND", {"9", Id(window), "Sales", "1", "1", "Closing for <b>maintenance</b>"}));
    ASSERT_TRUE(WaitFor([&] { return countdowns() == 1; }));
    EXPECT_TRUE(WaitFor([&] { return !sales->process->Running(); }, 15s));
    // The record shows that the program was asked to close, not merely that it is gone.
    EXPECT_TRUE(sales->HasRecord("close-request")) << sales->Records();
}

}  // namespace
