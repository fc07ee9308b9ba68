#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <thread>

#include "AccessApplication.h"
#include "support/DesktopTestSupport.h"
#include "support/TestProcess.h"

namespace {

using namespace std::chrono_literals;

std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 512> buffer{};
        while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
        pclose(pipe);
    }
    return out;
}

class DesktopWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_xvfb.Ok()) << m_xvfb.Error(); }
    XvfbServer m_xvfb;
    TempDir m_dir;
};

TEST_F(DesktopWindowsTest, ListsTheStandInWithClassTitlePidAndItsMessageBox) {
    StandIn access(m_dir, "a", {"/srv/app/Orders.mdb"}, {{"TESSALY_STANDIN_MSGBOX", "You can't make changes now."}});
    const auto main = access.WaitMainWindow();
    ASSERT_NE(main, 0u);
    ASSERT_TRUE(WaitUntil([&] { return access.Records().find("\nmsgbox ") != std::string::npos; }));

    Desktop::WindowInfo box;
    for (const auto& w : Desktop::TopLevelWindows()) {
        if (w.window == main) {
            EXPECT_EQ(w.title, "Microsoft Access - Orders.mdb");
            EXPECT_EQ(w.instanceName, "msaccess");
        }
        if (w.className == "#32770") box = w;
    }
    ASSERT_NE(box.window, 0u);
    EXPECT_EQ(box.title, "Microsoft Access");
    EXPECT_EQ(box.pid, access.process->Pid());
    const auto children = Desktop::ChildWindows(box.window);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].className, "MSOUNISTAT");
    EXPECT_EQ(children[0].title, "You can't make changes now.");

    // The class-only listing names the same windows in the same order.
    std::vector<std::pair<Desktop::WindowHandle, std::string>> full, classes;
    for (const auto& w : Desktop::TopLevelWindows()) full.emplace_back(w.window, w.className);
    for (const auto& w : Desktop::TopLevelWindowClasses()) classes.emplace_back(w.window, w.className);
    EXPECT_EQ(classes, full);

    EXPECT_EQ(Desktop::WindowClassName(main), "OMain");
    EXPECT_EQ(Desktop::WindowProcessId(main), access.process->Pid());
    EXPECT_EQ(Desktop::WindowOwnerProcessId(main), access.process->Pid());

    // The box closes on its own close request; the main window stays.
    ASSERT_TRUE(Desktop::RequestClose(box.window));
    EXPECT_TRUE(WaitUntil([&] { return !Desktop::IsWindow(box.window); }));
    EXPECT_TRUE(access.HasRecord("msgbox-closed"));
    EXPECT_TRUE(Desktop::IsWindow(main));
}

// Under a window manager the top-level windows are its frames' clients: both
// listings name the program windows (never their frames) with their classes.
TEST_F(DesktopWindowsTest, UnderAWindowManagerTheListingsNameTheClientsInTheirFrames) {
    if (access("/usr/bin/openbox", X_OK) != 0) GTEST_SKIP() << "needs openbox (scripts/install-deps)";
    TestProcess wm("/usr/bin/openbox", {});
    StandIn access(m_dir, "a", {"/srv/app/Orders.mdb"});
    OtherProgramWindow other;
    const auto main = access.WaitMainWindow();
    ASSERT_NE(main, 0u);
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    const auto parentOf = [&](xcb_window_t w) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, w), nullptr);
        const xcb_window_t parent = tree ? tree->parent : 0;
        free(tree);
        return parent;
    };
    const bool framed = WaitUntil([&] { return parentOf(main) != root && parentOf(other.Window()) != root; });
    const xcb_window_t frame = parentOf(main);
    xcb_disconnect(conn);
    ASSERT_TRUE(framed) << "the window manager framed no window";

    // The window manager raises and adds windows of its own meanwhile: the
    // two listings agree once it has settled.
    std::vector<std::pair<Desktop::WindowHandle, std::string>> full, classes;
    WaitUntil([&] {
        full.clear();
        classes.clear();
        for (const auto& w : Desktop::TopLevelWindows()) full.emplace_back(w.window, w.className);
        for (const auto& w : Desktop::TopLevelWindowClasses()) classes.emplace_back(w.window, w.className);
        return classes == full;
    });
    EXPECT_EQ(classes, full);
    for (const auto& [window, className] : {std::pair<Desktop::WindowHandle, std::string>{main, "OMain"},
                                            {other.Window(), "Notepad"}})
        EXPECT_NE(std::find(classes.begin(), classes.end(), std::pair(window, className)), classes.end()) << className;
    for (const auto& entry : classes) EXPECT_NE(entry.first, frame) << "a frame listed";
}

TEST_F(DesktopWindowsTest, CardinalPropertiesRoundTripAndShowInXprop) {
    StandIn access(m_dir, "a", {"/srv/app/Orders.mdb"});
    const auto w = access.WaitMainWindow();
    ASSERT_NE(w, 0u);

    const std::vector<std::pair<std::string, uint32_t>> values = {
        {"QAV_FrontendID", 42},          {"QAV_FrontendID_Backup", 42}, {"QAV_FrontendVersionID", 7},
        {"QAV_FrontendVersionID_Backup", 7}, {"QAV_StartTick_High", 0},  {"QAV_StartTick_Low", 0xFFFFFFFEu}};
    for (const auto& [name, value] : values) ASSERT_TRUE(Desktop::SetWindowProperty(w, name, value)) << name;
    for (const auto& [name, value] : values) EXPECT_EQ(Desktop::GetWindowProperty(w, name), value) << name;

    const std::string xprop = RunCommand("xprop -id " + std::to_string(w) + " QAV_FrontendID QAV_StartTick_Low");
    EXPECT_NE(xprop.find("QAV_FrontendID(CARDINAL) = 42"), std::string::npos) << xprop;
    EXPECT_NE(xprop.find("QAV_StartTick_Low(CARDINAL) = 4294967294"), std::string::npos) << xprop;

    EXPECT_FALSE(Desktop::GetWindowProperty(w, "QAV_NeverSet"));
    // Asked together, each read gives what it gives alone.
    const auto together = Desktop::GetWindowProperties(
        w, {{"QAV_FrontendVersionID"}, {"QAV_NeverSet"}, {"WM_NAME", true}, {"WM_NAME"}, {"QAV_StartTick_Low", true}});
    ASSERT_EQ(together.size(), 5u);
    EXPECT_EQ(together[0].number, 7u);
    EXPECT_FALSE(together[1].number || together[1].text);
    EXPECT_EQ(together[2].text, Desktop::GetWindowTextProperty(w, "WM_NAME"));
    EXPECT_FALSE(together[3].number) << "a text property is not a number";
    EXPECT_FALSE(together[4].text) << "a number is not a text";
    EXPECT_TRUE(Desktop::RemoveWindowProperty(w, "QAV_FrontendID"));
    EXPECT_FALSE(Desktop::GetWindowProperty(w, "QAV_FrontendID"));
    // A text property is not a number.
    EXPECT_FALSE(Desktop::GetWindowProperty(w, "WM_NAME"));

    // A window that does not exist.
    const Desktop::WindowHandle gone = 0x3FFFFFF;
    EXPECT_FALSE(Desktop::IsWindow(gone));
    EXPECT_FALSE(Desktop::SetWindowProperty(gone, "QAV_FrontendID", 1));
    EXPECT_EQ(Desktop::LastError(), Desktop::ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(Desktop::GetWindowProperty(gone, "QAV_FrontendVersionID"));
    EXPECT_FALSE(Desktop::GetWindowProperties(gone, {{"QAV_FrontendVersionID"}}).front().number);
}

TEST_F(DesktopWindowsTest, AutomationValuesFoundByTheMainWindowOnly) {
    StandIn access(m_dir, "a", {"/srv/app/Orders.mdb", "/user", "Ann"});
    StandIn noBuild(m_dir, "b", {}, {{"TESSALY_STANDIN_BUILD", "none"}, {"TESSALY_STANDIN_VERSION", "10.0"}});
    StandIn unregistered(m_dir, "c", {"/srv/x.mdb"}, {{"TESSALY_STANDIN_NO_AUTOMATION", "1"}});
    OtherProgramWindow other;
    const auto w = access.WaitMainWindow();
    const auto w2 = noBuild.WaitMainWindow();
    const auto w3 = unregistered.WaitMainWindow();
    ASSERT_TRUE(w && w2 && w3);

    auto app = Desktop::GetAccessApplicationByHwnd(static_cast<int32_t>(w));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->Version(), "11.0");
    EXPECT_EQ(app->Build(), 8166);
    EXPECT_EQ(app->CurrentProjectFullName(), "/srv/app/Orders.mdb");
    EXPECT_EQ(app->hWndAccessApp(), static_cast<int32_t>(w));
    AccessApplication::Value value;
    ASSERT_TRUE(app->GetValue("CurrentProject.FullName", value));
    EXPECT_EQ(std::get<std::string>(value), "/srv/app/Orders.mdb");
    EXPECT_FALSE(app->GetValue("Quit", value));
    EXPECT_EQ(app->ReadWithHandle("Build", value), static_cast<int32_t>(w));
    EXPECT_EQ(std::get<int32_t>(value), 8166);

    // Build cannot be read, no database is open: Version alone.
    auto app2 = Desktop::GetAccessApplicationByHwnd(static_cast<int32_t>(w2));
    ASSERT_TRUE(app2);
    EXPECT_EQ(app2->Version(), "10.0");
    EXPECT_FALSE(app2->Build());
    EXPECT_FALSE(app2->CurrentProjectFullName());
    EXPECT_EQ(app2->ReadWithHandle("Build", value), static_cast<int32_t>(w2));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(value)) << "the handle, without the value it lacks";

    EXPECT_FALSE(Desktop::GetAccessApplicationByHwnd(static_cast<int32_t>(w3)));
    EXPECT_FALSE(Desktop::GetAccessApplicationByHwnd(static_cast<int32_t>(other.Window())));
    EXPECT_FALSE(Desktop::GetAccessApplicationByHwnd(0));

    // The object follows the program: gone with it.
    kill(access.process->Pid(), SIGKILL);
    ASSERT_TRUE(access.process->WaitExit(10s));
    EXPECT_TRUE(WaitUntil([&] { return !app->Version(); }));
    EXPECT_FALSE(app->ReadWithHandle("Version", value));
    EXPECT_FALSE(Desktop::GetAccessApplicationByHwnd(static_cast<int32_t>(w)));
}

TEST_F(DesktopWindowsTest, ForegroundFollowsTheRequestedWindow) {
    StandIn first(m_dir, "a", {});
    StandIn second(m_dir, "b", {});
    const auto w1 = first.WaitMainWindow();
    const auto w2 = second.WaitMainWindow();
    ASSERT_TRUE(w1 && w2);
    ASSERT_TRUE(Desktop::SetForegroundWindow(w1));
    EXPECT_EQ(Desktop::ForegroundWindow(), w1);
    EXPECT_EQ(Desktop::TopLevelWindows().front().window, w1);
    ASSERT_TRUE(Desktop::SetForegroundWindow(w2));
    EXPECT_EQ(Desktop::ForegroundWindow(), w2);
    EXPECT_EQ(Desktop::TopLevelWindows().front().window, w2);
    EXPECT_FALSE(Desktop::IsMinimized(w2));
    EXPECT_FALSE(Desktop::SetForegroundWindow(0x3FFFFFF));
}

TEST_F(DesktopWindowsTest, MessagesReachTheProgram) {
    StandIn access(m_dir, "a", {});
    const auto w = access.WaitMainWindow();
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(Desktop::SendWindowMessage(w, 0x412, 0, 0));
    EXPECT_TRUE(WaitUntil([&] { return access.HasRecord("message 1042 0 0"); }));
    // WM_QUIT ends its message loop.
    ASSERT_TRUE(Desktop::SendWindowMessage(w, 0x12, 0, 0));
    EXPECT_EQ(access.process->WaitExit(10s), 0);
}

TEST_F(DesktopWindowsTest, PoliteCloseEndsACooperativeProgram) {
    StandIn access(m_dir, "a", {});
    const auto w = access.WaitMainWindow();
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(Desktop::RequestClose(w));
    EXPECT_EQ(access.process->WaitExit(10s), 0);
    EXPECT_TRUE(access.HasRecord("close-request"));
    EXPECT_TRUE(WaitUntil([&] { return !Desktop::IsWindow(w); }));
    EXPECT_FALSE(Desktop::RequestClose(w));
    EXPECT_EQ(Desktop::LastError(), Desktop::ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(DesktopWindowsTest, EscalatesToSignalsOnlyForTheExpectedUser) {
    StandIn stubborn(m_dir, "a", {},
                     {{"TESSALY_STANDIN_IGNORE_CLOSE", "1"}, {"TESSALY_STANDIN_IGNORE_TERM", "1"}});
    const auto w = stubborn.WaitMainWindow();
    ASSERT_NE(w, 0u);

    ASSERT_TRUE(Desktop::RequestClose(w));
    ASSERT_TRUE(WaitUntil([&] { return stubborn.HasRecord("close-ignored"); }));
    EXPECT_TRUE(stubborn.process->Running());

    // Another user's process is never signalled.
    EXPECT_FALSE(Desktop::SignalWindowProcess(w, getuid() + 4711, SIGKILL));
    EXPECT_EQ(Desktop::LastError(), 5);
    EXPECT_TRUE(stubborn.process->Running());

    ASSERT_TRUE(Desktop::SignalWindowProcess(w, getuid(), SIGTERM));
    ASSERT_TRUE(WaitUntil([&] { return stubborn.HasRecord("sigterm-ignored"); }));
    EXPECT_TRUE(stubborn.process->Running());

    ASSERT_TRUE(Desktop::SignalWindowProcess(w, getuid(), SIGKILL));
    EXPECT_EQ(stubborn.process->WaitExit(10s), 128 + SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return !Desktop::IsWindow(w); }));
    // The window has gone with its process: nothing left to signal.
    EXPECT_FALSE(Desktop::SignalWindowProcess(w, getuid(), SIGKILL));
}

// A process that the test starts with a pid of its choice (root: the
// kernel's ns_last_pid), tried again when another process took that pid first.
class ProcessWithPid {
public:
    explicit ProcessWithPid(pid_t wanted) {
        for (int attempt = 0; attempt < 200 && m_pid != wanted; ++attempt) {
            End();
            std::FILE* last = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
            if (!last) return;
            std::fprintf(last, "%d", static_cast<int>(wanted - 1));
            if (std::fclose(last) != 0) return;
            m_pid = ::fork();
            if (m_pid == 0) {
                ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
                ::_exit(127);
            }
        }
    }
    ~ProcessWithPid() { End(); }
    bool Taken(pid_t wanted) const { return m_pid == wanted; }
    bool Running() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    void End() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    pid_t m_pid = -1;
};

// A program may end and leave its window behind (the display retains its
// connection's resources) and the display goes on naming the ended program
// as the window's maker. A process of the user that takes that pid later
// did not make the window: the window is not the user's, and the process
// gets no signal for it.
TEST_F(DesktopWindowsTest, AWindowLeftByAnEndedProgramIsNotThatOfTheProcessThatTookItsPid) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a process a chosen pid (ns_last_pid)";
    // This process stays a client of the display, as the helper is: a display
    // whose last client leaves starts afresh, left windows and all.
    ASSERT_TRUE(Desktop::DisplayAvailable());
    StandIn left(m_dir, "left", {"/srv/app/Orders.mdb"}, {{"TESSALY_STANDIN_LEAVE_WINDOW", "1"}});
    ASSERT_EQ(left.process->WaitExit(10s), 0) << left.Records();
    ASSERT_TRUE(left.HasRecord("window-left")) << left.Records();
    const pid_t maker = left.process->Pid();
    const size_t at = left.Records().find("\nwindow ");
    ASSERT_NE(at, std::string::npos);
    const auto w = static_cast<Desktop::WindowHandle>(std::stoul(left.Records().substr(at + 8)));
    ASSERT_TRUE(Desktop::IsWindow(w));
    ASSERT_EQ(Desktop::WindowOwnerProcessId(w), maker) << "the display names the maker that ended";
    // Seen (by a poll) while no process has the pid.
    EXPECT_TRUE(Desktop::WindowsOfUser({w}, ::getuid()).empty());
    // The kernel tells when a process started to its clock tick (10 ms): a
    // pid is taken again long after a poll; here a few ticks after it.
    std::this_thread::sleep_for(50ms);

    ProcessWithPid taker(maker);
    if (!taker.Taken(maker)) GTEST_SKIP() << "another process took the pid " << maker << " each time";
    EXPECT_TRUE(Desktop::WindowsOfUser({w}, ::getuid()).empty());
    EXPECT_FALSE(Desktop::WindowOfUser(w, ::getuid()));
    EXPECT_FALSE(Desktop::SignalWindowProcess(w, ::getuid(), SIGTERM));
    EXPECT_EQ(Desktop::LastError(), 5);
    EXPECT_TRUE(taker.Running());
}

TEST_F(DesktopWindowsTest, SigtermEndsAProgramThatIgnoresTheClose) {
    StandIn access(m_dir, "a", {}, {{"TESSALY_STANDIN_IGNORE_CLOSE", "1"}});
    const auto w = access.WaitMainWindow();
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(Desktop::SignalWindowProcess(w, getuid(), SIGTERM));
    EXPECT_EQ(access.process->WaitExit(10s), 143);
    EXPECT_TRUE(access.HasRecord("sigterm"));
}

TEST_F(DesktopWindowsTest, AnotherProgramsWindowIsNotSignalledForItsPid) {
    // The window of a program that names a foreign pid in _NET_WM_PID: the
    // signal goes by the connection's real owner, which is this test.
    StandIn victim(m_dir, "v", {}, {{"TESSALY_STANDIN_IGNORE_CLOSE", "1"}});
    ASSERT_NE(victim.WaitMainWindow(), 0u);
    OtherProgramWindow other;
    ASSERT_TRUE(Desktop::SetWindowProperty(other.Window(), "_NET_WM_PID", static_cast<uint32_t>(victim.process->Pid())));
    EXPECT_EQ(Desktop::WindowProcessId(other.Window()), victim.process->Pid());
    EXPECT_EQ(Desktop::WindowOwnerProcessId(other.Window()), getpid());
    // Signal 0 only checks: the owner is this process, not the victim.
    EXPECT_TRUE(Desktop::SignalWindowProcess(other.Window(), getuid(), 0));
    EXPECT_TRUE(victim.process->Running());
}

TEST_F(DesktopWindowsTest, StandInExitsWithItsCodeBeforeAnyWindow) {
    StandIn access(m_dir, "a", {"/srv/a b/\"q\".mdb", "/pwd", "p w\"d"},
                   {{"TESSALY_STANDIN_EXIT_CODE", "5"}, {"TESSALY_STANDIN_DELAY_MS", "50"}});
    EXPECT_EQ(access.process->WaitExit(10s), 5);
    EXPECT_TRUE(access.HasRecord("argc 4"));
    EXPECT_TRUE(access.HasRecord("argv 1 /srv/a b/\"q\".mdb"));
    EXPECT_TRUE(access.HasRecord("argv 3 p w\"d"));
    EXPECT_TRUE(access.HasRecord("exit 5"));
    for (const auto& w : Desktop::TopLevelWindows()) EXPECT_NE(w.pid, access.process->Pid());
}

// A program just started is waited for until its first window shows, and
// the wait gives up as soon as the program ends without one.
TEST_F(DesktopWindowsTest, InputIdleWaitEndsWithTheFirstWindowOrTheProgram) {
    StandIn late(m_dir, "late", {"/srv/app/Orders.mdb"}, {{"TESSALY_STANDIN_DELAY_MS", "200"}});
    ASSERT_TRUE(Desktop::WaitForInputIdle(late.process->Pid(), -1, 60000));
    bool shown = false;
    for (const auto& w : Desktop::TopLevelWindows()) shown = shown || w.pid == late.process->Pid();
    EXPECT_TRUE(shown);

    StandIn quitting(m_dir, "quit", {}, {{"TESSALY_STANDIN_EXIT_CODE", "3"}, {"TESSALY_STANDIN_DELAY_MS", "50"}});
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, quitting.process->Pid(), 0));
    ASSERT_GE(pidfd, 0);
    EXPECT_FALSE(Desktop::WaitForInputIdle(quitting.process->Pid(), pidfd, 60000));
    ::close(pidfd);
    EXPECT_EQ(quitting.process->WaitExit(10s), 3);
}

}  // namespace
