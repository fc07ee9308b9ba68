#pragma once
// The control panel started as its own program on a display of the test's
// own under openbox: its main window found, focused and its start-up done,
// so that a test can type at it with xdotool and wait for the program's end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "support/ChildProcess.h"
#include "support/ControlPanelRun.h"
#include "support/XvfbServer.h"

class RealDisplayPanelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/openbox", X_OK) != 0 || ::access("/usr/bin/xdotool", X_OK) != 0)
            GTEST_SKIP() << "needs openbox and xdotool (scripts/install-deps)";
        display.emplace();
        ASSERT_TRUE(display->Ok()) << display->Error();
        windowManager = StartOpenbox();
        ASSERT_TRUE(windowManager);
    }

    // Starts the panel and waits until its window has the focus and its
    // start-up is done; `window` is then its X window id.
    void StartFocusedPanel() {
        panel = machine.Start("QAVServer", {}, {{"QT_QPA_PLATFORM", "xcb"}});
        ASSERT_TRUE(panel->Started());
        const ChildResult found = RunChild({"/usr/bin/timeout", "60", "/usr/bin/xdotool", "search", "--sync",
                                            "--name", "Access Tessaly Control Panel"});
        ASSERT_EQ(found.ExitCode, 0) << machine.Log("QAVServer");
        window = found.Output.substr(0, found.Output.find('\n'));
        ASSERT_EQ(RunChild({"/usr/bin/timeout", "30", "/usr/bin/xdotool", "windowfocus", "--sync", window}).ExitCode,
                  0);
        ASSERT_TRUE(
            WaitUntil([&] { return LogHasMessage(machine.Log("QAVServer"), "Done"); }, std::chrono::seconds(30)));
    }

    // The program ended by itself with exit code 0, closing its window in order.
    void ExpectClosedInOrder() {
        EXPECT_EQ(panel->WaitExit(std::chrono::seconds(30)), 0);
        EXPECT_TRUE(LogHasMessage(machine.Log("QAVServer"), "Control Panel closing")) << machine.Log("QAVServer");
    }

    std::optional<XvfbServer> display;
    std::unique_ptr<TestProcess> windowManager;
    ProgramMachine machine;
    std::unique_ptr<TestProcess> panel;
    std::string window;
};
