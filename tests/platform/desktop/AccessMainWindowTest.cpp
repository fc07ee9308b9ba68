// An Access main window counts only while it is still the same program's
// window of class "OMain".
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "AccessMainWindow.h"
#include "support/DesktopTestSupport.h"

namespace {

using namespace std::chrono_literals;

// Sets the class of any window from a connection of the test's own.
void SetClass(Desktop::WindowHandle window, const std::string& instanceAndClass)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(instanceAndClass.size()), instanceAndClass.data());
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

TEST(AccessMainWindow, OnlyTheSameProgramsOMainWindowIsClosedOrSignalled)
{
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Ok()) << xvfb.Error();
    TempDir dir;
    StandIn access(dir, "access", {"/data/sales.mdb"}, {{"TESSALY_STANDIN_IGNORE_CLOSE", "1"}});
    const Desktop::WindowHandle window = access.WaitMainWindow();
    ASSERT_NE(0u, window);

    auto main = AccessMainWindow::Open(window);
    ASSERT_NE(nullptr, main);
    EXPECT_EQ(access.process->Pid(), main->OwnerPid());
    EXPECT_TRUE(main->Exists());

    // Another program's window now (the class no longer "OMain"): left alone.
    SetClass(window, std::string("notepad\0Notepad\0", 16));
    EXPECT_FALSE(main->Exists());
    EXPECT_FALSE(main->RequestClose());
    EXPECT_FALSE(main->Quit());
    EXPECT_FALSE(main->Terminate());
    EXPECT_EQ(nullptr, AccessMainWindow::Open(window));

    SetClass(window, std::string("msaccess\0OMain\0", 15));
    EXPECT_TRUE(main->Exists());
    EXPECT_TRUE(main->RequestClose());
    EXPECT_TRUE(WaitUntil([&] { return access.HasRecord("close-ignored"); }));
    EXPECT_TRUE(main->Quit());
    EXPECT_EQ(143, access.process->WaitExit(5s));
    // The display lets go of the window when it notices the program's end.
    EXPECT_TRUE(WaitUntil([&] { return !main->Exists(); }));
    EXPECT_FALSE(main->Terminate());
    EXPECT_FALSE(access.HasRecord("sigterm-ignored"));
}

TEST(AccessMainWindow, NoWindowOrAnotherClassOpensNothing)
{
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Ok()) << xvfb.Error();
    OtherProgramWindow other;
    EXPECT_EQ(nullptr, AccessMainWindow::Open(other.Window()));
    EXPECT_EQ(nullptr, AccessMainWindow::Open(0));
    EXPECT_EQ(nullptr, AccessMainWindow::Open(0x7ffffff0));
}

}  // namespace
