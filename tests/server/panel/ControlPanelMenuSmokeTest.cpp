// The control panel's menu bar on a real display with a window manager: the
// File menu opened with Alt+F and "E&xit" chosen with its access key end the
// program in order.
#include "RealDisplayPanelFixture.h"

using ControlPanelMenuSmoke = RealDisplayPanelFixture;

TEST_F(ControlPanelMenuSmoke, AltFThenXExits) {
    StartFocusedPanel();
    ASSERT_EQ(RunChild({"/usr/bin/xdotool", "key", "--window", window, "--clearmodifiers", "alt+f"}).ExitCode, 0);
    // Keys reach the program in order, and while the menu is open Qt hands
    // them to it: "x" is the menu's access key, not the window's.
    ASSERT_EQ(RunChild({"/usr/bin/xdotool", "key", "x"}).ExitCode, 0);
    ExpectClosedInOrder();
}
