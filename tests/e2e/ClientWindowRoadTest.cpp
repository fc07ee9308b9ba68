// The client window against the real client service of its machine: it
// trusts the service's listener, logs in, and is sent the frontend deployed
// for its user; the end of the session closes it. On a display, with the
// user's helper and the stand-in Access program, the listed frontend starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ClientMachine.h"
#include "RoadSetup.h"
#include "UtilIdentity.h"
#include "support/DesktopTestSupport.h"
#include "support/TempDir.h"

namespace {
// The user's copy of frontend 7 ("Sales", version 3) on the machine: its
// rows and its one file.
void PrepareDeployedFrontend(ClientMachine& client) {
    const std::string folder = client.Machine().Root() + "/copies/Sales/";
    std::filesystem::create_directories(folder);
    WriteFileText(folder + "Sales.mdb", "sales");
    client.PrepareDatabase(
        {"INSERT INTO DeployedFrontends (DeployedFrontendID, FrontendID, FrontendVersionID, Username, FrontendName, "
         "FrontendLocation, FrontendFilename, AllowedAccessVersions, FriendlyVersionNumber, DestinationLocation, "
         "FileCount) VALUES (1, 7, 3, '" + Util::FullUsername() + "', 'Sales', '" + folder +
         "', 'Sales.mdb', '', '1.0.3', 1, 1)",
         "INSERT INTO DeployedFrontendFiles (DeployedFrontendID, Filename, FileSize) VALUES (1, 'Sales.mdb', 5)"});
}

// A key pressed and released in a window that has the keyboard focus.
void PressKey(Desktop::WindowHandle window, xcb_keysym_t keysym) {
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    xcb_set_input_focus(conn, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    const xcb_setup_t* setup = xcb_get_setup(conn);
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* mapping =
        xcb_get_keyboard_mapping_reply(conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, count), nullptr);
    xcb_keycode_t keycode = 0;
    if (mapping) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
        for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(mapping) && keycode == 0; ++i)
            if (syms[i] == keysym) keycode = static_cast<xcb_keycode_t>(setup->min_keycode + i / mapping->keysyms_per_keycode);
        free(mapping);
    }
    for (const uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = keycode;
        event.root = root;
        event.event = window;
        event.same_screen = 1;
        xcb_send_event(conn, 0, window, type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                       reinterpret_cast<const char*>(&event));
    }
    free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    xcb_disconnect(conn);
}

constexpr xcb_keysym_t kDown = 0xff54;
constexpr xcb_keysym_t kSpace = 0x20;
constexpr xcb_keysym_t kTab = 0xff09;
constexpr xcb_keysym_t kReturn = 0xff0d;
}  // namespace

TEST(ClientWindowRoad, TheWindowIsSentTheFrontendDeployedForItsUser) {
    ClientMachine client;
    const std::string user = Util::FullUsername();
    PrepareDeployedFrontend(client);
    ASSERT_TRUE(client.Start()) << client.Log();
    auto window = client.Machine().Start("QAVClient", {}, client.Env());
    // The trace of both ends: the service hears the window's greeting, and
    // the window receives its user's frontend.
    const std::string nul("\\x00");  // the log writes a NUL as \x00
    ASSERT_TRUE(client.WaitLog("]: <-- " + nul + "HELLO" + nul + "QAV" + nul + "UI" + nul)) << client.Log();
    ASSERT_TRUE(client.WaitLog("local service: <-- " + nul + "FRONTEND_ENTRY" + nul + "7" + nul + user + nul + "Sales" + nul))
        << client.Log();
    EXPECT_TRUE(client.WaitLog("local service: <-- " + nul + "FRONTEND_LIST_END"));
    EXPECT_FALSE(client.LogHas("Refusing the local link")) << client.Log();
    ::kill(window->Pid(), SIGTERM);
    EXPECT_EQ(window->WaitExit(std::chrono::seconds(15)), 0);
    EXPECT_TRUE(client.LogHas("Client UI exiting (Session Ending)")) << client.Log();
}

namespace {
// The listed frontend chosen with the keyboard in the client window, the
// service (its server out of reach) starting it from its copy through the
// user's helper in the Access program the machine has registered.
class ListedFrontendStart {
public:
    explicit ListedFrontendStart(const std::string& accessProgram) {
        PrepareDeployedFrontend(client);
        ::setenv("TESSALY_ROOT", client.Machine().Root().c_str(), 1);
        RoadSetup::RegisterAccess(11, accessProgram);
        ::unsetenv("TESSALY_ROOT");
    }
    // Starts the service, the helper and the window, and asks for the start.
    void Ask() {
        ASSERT_TRUE(xvfb.Ok()) << xvfb.Error();
        ASSERT_TRUE(client.Start()) << client.Log();
        std::map<std::string, std::string> env = client.Env();
        env["QT_QPA_PLATFORM"] = "";
        env["DISPLAY"] = xvfb.Display();
        helper = client.Machine().Start("QAVClient", {"-service_helper"}, env);
        ASSERT_TRUE(client.WaitLog("Client Helper connected: ")) << client.Log();
        window = client.Machine().Start("QAVClient", {}, env);
        ASSERT_TRUE(client.WaitLog("local service: <-- " + nul + "FRONTEND_LIST_END")) << client.Log();
        Desktop::WindowHandle main = 0;
        ASSERT_TRUE(WaitUntil([&] {
            for (const auto& info : Desktop::TopLevelWindows())
                if (info.pid == window->Pid() && info.title.rfind("Vudare Vizizereduv", 0) == 0) main = info.window;
            return main != 0;
        })) << client.Log();
        // The first entry made the current one and selected, then Enter.
        const std::string asked = "Asking to start frontend #7 \"Sales\"";
        ASSERT_TRUE(WaitUntil([&] {
            for (const xcb_keysym_t key : {kTab, kDown, kSpace, kReturn}) PressKey(main, key);
            return client.WaitLog(asked, std::chrono::seconds(2));
        })) << client.Log();
    }

    XvfbServer xvfb;
    ClientMachine client;
    std::unique_ptr<TestProcess> helper;
    std::unique_ptr<TestProcess> window;
    const std::string nul{"\\x00"};  // the log writes a NUL as \x00
};
}  // namespace

// The whole start on a display: the helper tags the program's window with
// the frontend.
TEST(ClientWindowRoad, ADeployedFrontendListedInTheWindowStarts) {
    ListedFrontendStart road(STANDIN_ACCESS_PATH);
    ASSERT_NO_FATAL_FAILURE(road.Ask());
    ClientMachine& client = road.client;
    const std::string& nul = road.nul;
    Desktop::WindowHandle access = 0;
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& info : Desktop::TopLevelWindows())
            if (info.className == "OMain") access = info.window;
        // The starter tags the window one property after the other.
        return access != 0 && Desktop::GetWindowProperty(access, "QAV_FrontendID").has_value() &&
               Desktop::GetWindowProperty(access, "QAV_FrontendVersionID").has_value();
    })) << client.Log();
    EXPECT_EQ(Desktop::GetWindowProperty(access, "QAV_FrontendID"), 7u);
    EXPECT_EQ(Desktop::GetWindowProperty(access, "QAV_FrontendVersionID"), 3u);
    EXPECT_TRUE(client.LogHas("Attempting to launch \"Sales\" at \"" + client.Machine().Root() +
                              "/copies/Sales/Sales.mdb\" using \"" + STANDIN_ACCESS_PATH))
        << client.Log();
    // The helper reports it running; the program closed, it sees it go.
    ASSERT_TRUE(client.WaitLog(std::string("FRONTEND_START") + nul + "7" + nul)) << client.Log();
    ASSERT_TRUE(Desktop::RequestClose(access));
    EXPECT_TRUE(client.WaitLog(std::string("FRONTEND_END") + nul + "7" + nul)) << client.Log();
}

// The program the machine names for the version can now be changed by anyone:
// the helper judges it before it starts it, and starts nothing. (The test
// above is this road's control.)
TEST(ClientWindowRoad, AProgramOthersCanChangeIsNotStarted) {
    TempDir folder;
    ::chmod(folder.Path().c_str(), 0755);
    const std::string program = folder / "access";
    std::filesystem::copy_file(STANDIN_ACCESS_PATH, program);
    ::chmod(program.c_str(), 0777);
    ListedFrontendStart road(program);
    ASSERT_NO_FATAL_FAILURE(road.Ask());
    EXPECT_TRUE(road.client.WaitLog("Not starting \"" + program + "\": \"" + program + "\" can be written by everyone"))
        << road.client.Log();
    for (const auto& info : Desktop::TopLevelWindows()) EXPECT_NE(info.className, "OMain");
}
