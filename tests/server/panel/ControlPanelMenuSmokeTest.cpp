// The control panel's menu bar on a real display with a window manager: the
// File menu opened with Alt+F and "E&xit" chosen with its access key end the
// program in order.
#include <gtest/gtest.h>

#include <unistd.h>

#include "support/ChildProcess.h"
#include "support/ControlPanelRun.h"
#include "support/XvfbServer.h"

TEST(ControlPanelMenuSmoke, AltFThenXExits) {
    if (::access("/usr/bin/openbox", X_OK) != 0 || ::access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "needs openbox and xdotool (scripts/install-deps)";
    XvfbServer display;
    ASSERT_TRUE(display.Ok()) << display.Error();
    TestProcess windowManager("/usr/bin/openbox", {});
    ASSERT_TRUE(WaitUntil([] {
        return RunChild({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).Output.find("window id") !=
               std::string::npos;
    }));
    ProgramMachine machine;
    const auto panel = machine.Start("QAVServer", {}, {{"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(panel->Started());
    const ChildResult found = RunChild({"/usr/bin/timeout", "60", "/usr/bin/xdotool", "search", "--sync", "--name",
                                        "Access Tessaly Control Panel"});
    ASSERT_EQ(found.ExitCode, 0) << machine.Log("QAVServer");
    const std::string window = found.Output.substr(0, found.Output.find('\n'));
    ASSERT_EQ(RunChild({"/usr/bin/timeout", "30", "/usr/bin/xdotool", "windowfocus", "--sync", window}).ExitCode, 0);
    ASSERT_TRUE(WaitUntil([&] { return LogHasMessage(machine.Log("QAVServer"), "Done"); }, std::chrono::seconds(30)));
    ASSERT_EQ(RunChild({"/usr/bin/xdotool", "key", "--window", window, "--clearmodifiers", "alt+f"}).ExitCode, 0);
    // Keys reach the program in order, and while the menu is open Qt hands
    // them to it: "x" is the menu's access key, not the window's.
    ASSERT_EQ(RunChild({"/usr/bin/xdotool", "key", "x"}).ExitCode, 0);
    EXPECT_EQ(panel->WaitExit(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(LogHasMessage(machine.Log("QAVServer"), "Control Panel closing")) << machine.Log("QAVServer");
}
