// The launcher on a real display (Xvfb) against the real client service of
// its machine, run from the frontend's shortcut with the test's environment:
// the user's helper is connected, the server is down, so the service answers
// the start request itself with its box and "done". The launcher's window is
// captioned with the frontend's name, the box stays until it is closed, and
// the launcher ends only then, with no second box.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ClientMachine.h"
#include "DesktopWindows.h"
#include "LauncherShortcut.h"
#include "support/XvfbServer.h"

using namespace std::chrono_literals;

namespace {
constexpr const char* kName = "My App";

// The launcher's top-level windows titled with the frontend's name, front-most first.
std::vector<Desktop::WindowHandle> NamedWindows(int pid) {
    std::vector<Desktop::WindowHandle> windows;
    for (const auto& info : Desktop::TopLevelWindows())
        if (info.pid == pid && info.title == kName) windows.push_back(info.window);
    return windows;
}
}  // namespace

TEST(LauncherRoad, FromTheShortcutThroughTheServicesBoxToTheEnd) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Ok()) << xvfb.Error();
    ClientMachine client(std::map<std::string, std::string>{{"TESSALY_TIME_SCALE", "0.2"}});
    ASSERT_TRUE(client.Start()) << client.Log();
    // On a real display, boxes are real: nothing answers them by itself.
    std::map<std::string, std::string> env = client.Env();
    env["QT_QPA_PLATFORM"] = "";
    env["TESSALY_AUTO_ANSWER"] = "";
    env["DISPLAY"] = xvfb.Display();
    auto helper = client.Machine().Start("QAVClient", {"-service_helper"}, env);
    ASSERT_TRUE(client.WaitLog("Client Helper connected: ")) << client.Log();

    const std::vector<std::string> argv = LauncherShortcutCommand(
        client.Machine().BinDir() + "/QAVClient", client.Machine().Root() + "/home/Desktop", 7, kName);
    ASSERT_EQ(argv, (std::vector<std::string>{client.Machine().BinDir() + "/QAVClient", "-start_frontend", "7", kName}));
    auto launcher =
        client.Machine().Start("QAVClient", std::vector<std::string>(argv.begin() + 1, argv.end()), env);
    ASSERT_TRUE(launcher->Started());
    const std::string tag = "[Client UI " + std::to_string(launcher->Pid()) + "] ";

    // The window and the service's box, both titled with the name.
    std::vector<Desktop::WindowHandle> windows;
    ASSERT_TRUE(WaitUntil([&] { return (windows = NamedWindows(launcher->Pid())).size() == 2; }, 20s))
        << client.Log();
    // The service has said "done" (the launcher reads it while the box is
    // open, or after it when both came in one read): the box stays.
    ASSERT_TRUE(client.WaitLog(std::string("--> \\x00START_FRONTEND_DONE\\x00"))) << client.Log();
    EXPECT_TRUE(client.LogHas("Client UI connected: "));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(launcher->Running());
    EXPECT_EQ(NamedWindows(launcher->Pid()).size(), 2u);

    // Closing the box (the front-most of the two) ends the launcher.
    ASSERT_TRUE(Desktop::RequestClose(windows.front()));
    EXPECT_EQ(launcher->WaitExit(15s), 0) << client.Log();
    EXPECT_TRUE(client.LogHas(tag + "[GUI] MsgBox: \"The application is currently unavailable.")) << client.Log();
    EXPECT_FALSE(client.LogHas(tag + "Unable to connect")) << client.Log();
    EXPECT_FALSE(client.LogHas("Error code: ")) << client.Log();
    EXPECT_FALSE(client.LogHas("Refusing the local link")) << client.Log();
    EXPECT_TRUE(helper->Running());
}
