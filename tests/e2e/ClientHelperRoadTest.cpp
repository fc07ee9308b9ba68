// The per-user helper against the real client service of its machine: the
// service's listener belongs to the owner of the service's pid file, so the
// helper trusts it and greets it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "ClientMachine.h"
#include "ServerPeer.h"
#include "UtilIdentity.h"
#include "support/DesktopTestSupport.h"

TEST(ClientHelperRoad, TheHelperTrustsTheRealServiceAndGreetsIt) {
    ClientMachine client;
    ASSERT_TRUE(client.Start()) << client.Log();
    ASSERT_GT(client.Machine().ServicePid("QAVClient"), 0);
    auto helper = client.Machine().Start("QAVClient", {"-service_helper"}, client.Env());
    // The service's side of the trace (NULs written "\x00"): it received the
    // helper's greeting.
    const std::string greeting("<-- \\x00HELLO\\x00QAV\\x00HELPER\\x00");
    ASSERT_TRUE(client.WaitLog(greeting)) << client.Log();
    EXPECT_FALSE(client.LogHas("Refusing the local link")) << client.Log();
    EXPECT_TRUE(helper->Running());
}

// One helper per user: the service takes the helper's login, and a newer
// helper of the same user (another session) ends the older one.
TEST(ClientHelperRoad, ANewerHelperOfTheSameUserEndsTheOlderOne) {
    ClientMachine client;
    ASSERT_TRUE(client.Start()) << client.Log();
    auto older = client.Machine().Start("QAVClient", {"-service_helper"}, client.Env());
    ASSERT_TRUE(client.WaitLog("Client Helper connected: ")) << client.Log();
    auto newer = client.Machine().Start("QAVClient", {"-service_helper"}, client.Env());
    const auto code = older->WaitExit(std::chrono::seconds(15));
    ASSERT_TRUE(code.has_value()) << client.Log();
    EXPECT_EQ(*code, 0);
    // The service writes its closing line once the older helper has gone.
    EXPECT_TRUE(client.WaitLog("Old helper with duplicate username (")) << client.Log();
    EXPECT_TRUE(client.LogHas("Terminating on request of service")) << client.Log();
    EXPECT_TRUE(client.LogHas("Client Helper exiting (Unloaded)")) << client.Log();
    EXPECT_FALSE(client.LogHas("Invalid login")) << client.Log();
    EXPECT_TRUE(newer->Running());
}

// The service removed (a package's removal runs the switch): the helpers
// that run its program are told to end and end in order, with a display and
// without one (a session's helper that found none runs on all the same); a
// helper of another installation of the program (another path) runs on.
TEST(ClientHelperRoad, RemovingTheServiceEndsTheHelpersOfItsProgram) {
    const struct {
        const char* session;
        std::map<std::string, std::string> env;
    } sessions[] = {
        {"a helper with a display", {}},
        {"a helper without a display", {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}}},
    };
    for (const auto& session : sessions) {
        SCOPED_TRACE(session.session);
        ClientMachine client;
        ClientMachine other;
        ASSERT_EQ(client.Machine().Run("QAVClient", {"-install"}, client.Env()).ExitCode, 0) << client.Log();
        ASSERT_TRUE(client.Start()) << client.Log();
        std::map<std::string, std::string> env = client.Env();
        for (const auto& [name, value] : session.env) env[name] = value;
        auto helper = client.Machine().Start("QAVClient", {"-service_helper"}, env);
        auto stranger = other.Machine().Start("QAVClient", {"-service_helper"}, other.Env());
        ASSERT_TRUE(client.WaitLog("Client Helper connected: ")) << client.Log();
        // The stranger runs its program (not the test's fork that starts it).
        ASSERT_TRUE(WaitUntil([&] {
            return std::filesystem::read_symlink("/proc/" + std::to_string(stranger->Pid()) + "/exe").filename() ==
                   "QAVClient";
        }));

        const ProgramResult removed = client.Machine().Run("QAVClient", {"-uninstall-silent"}, client.Env());
        EXPECT_EQ(removed.ExitCode, 0) << removed.Stderr;
        const auto code = helper->WaitExit(std::chrono::seconds(15));
        ASSERT_TRUE(code.has_value()) << client.Log();
        EXPECT_EQ(*code, 0);
        EXPECT_TRUE(client.LogHas("The helper in process " + std::to_string(helper->Pid()) +
                                  " is told to end: its program is removed"))
            << client.Log();
        EXPECT_TRUE(client.LogHas("Client Helper exiting (Session Ending)")) << client.Log();
        EXPECT_TRUE(stranger->Running());
    }
}

// The whole road of a running frontend: an Access program on the user's
// display, the helper's report, the service's relay to the server.
TEST(ClientHelperRoad, ARunningFrontendReachesTheServerThroughTheService) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Ok()) << xvfb.Error();
    Probe::ServerPeer server;
    ClientMachine client;
    ASSERT_TRUE(server.Listen(client.Machine().ServerPort(), "127.0.0.1"));
    client.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1'"});
    ASSERT_TRUE(client.Start()) << client.Log();
    ASSERT_TRUE(server.Accept(15000)) << client.Log();
    ASSERT_TRUE(server.Login().has_value()) << client.Log();

    TempDir dir;
    StandIn access(dir, "own", {"/data/own.mdb"});
    const Desktop::WindowHandle window = access.WaitMainWindow();
    ASSERT_NE(window, 0u);
    auto helper = client.Machine().Start("QAVClient", {"-service_helper"}, client.Env());
    const auto start = server.ReceiveAnsweringPings("FRONTEND_START", 15000);
    ASSERT_TRUE(start.has_value()) << client.Log();
    const auto fields = start->Fields();
    ASSERT_EQ(fields.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 1, fields.end()),
              (std::vector<std::string>{"0", std::to_string(window), "0", "11.0.8166", "/data/own.mdb", "0"}));
}

// Access opened by hand from the user's copy: the helper holds its window
// without a FrontendID, the service reports it under the copy's. A close
// order for that id opens the countdown on the user's display; an order for
// another id is ignored with the helper's line.
TEST(ClientHelperRoad, ACloseOrderForAWindowHeldWithoutItsIdOpensTheCountdown) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Ok()) << xvfb.Error();
    Probe::ServerPeer server;
    ClientMachine client;
    ASSERT_TRUE(server.Listen(client.Machine().ServerPort(), "127.0.0.1"));
    client.PrepareDatabase(
        {"UPDATE Settings SET ServerAddress = '127.0.0.1'",
         "INSERT INTO DeployedFrontends (DeployedFrontendID, FrontendID, FrontendVersionID, Username, FrontendName, "
         "FrontendLocation, FrontendFilename, AllowedAccessVersions, FriendlyVersionNumber, DestinationLocation, "
         "FileCount) VALUES (1, 5, 2, '" + Util::FullUsername() + "', 'Own', '/data/', 'own.mdb', '11', '1.0', 1, 1)"});
    ASSERT_TRUE(client.Start()) << client.Log();
    ASSERT_TRUE(server.Accept(15000)) << client.Log();
    ASSERT_TRUE(server.Login().has_value()) << client.Log();

    TempDir dir;
    StandIn access(dir, "own", {"/data/own.mdb"});
    const Desktop::WindowHandle window = access.WaitMainWindow();
    ASSERT_NE(window, 0u);
    std::map<std::string, std::string> env = client.Env();
    env["QT_QPA_PLATFORM"] = "xcb";
    auto helper = client.Machine().Start("QAVClient", {"-service_helper"}, env);
    const auto start = server.ReceiveAnsweringPings("FRONTEND_START", 15000);
    ASSERT_TRUE(start.has_value()) << client.Log();
    ASSERT_EQ(start->Fields().at(1), "5") << client.Log();
    const std::string slot = start->Fields().at(0);
    const std::string handle = std::to_string(window);

    ASSERT_TRUE(server.Link().SendMessage("", "CLOSE_FRONTEND", {slot, "6", handle, "Own", "60", "0", "Bye"}));
    EXPECT_TRUE(client.WaitLog("Ignoring CLOSE_FRONTEND: window " + handle + " is not a running instance of frontend #6"))
        << client.Log();
    ASSERT_TRUE(server.Link().SendMessage("", "CLOSE_FRONTEND", {slot, "5", handle, "Own", "60", "0", "Bye"}));
    EXPECT_TRUE(WaitUntil([&] {
        for (const auto& w : Desktop::TopLevelWindows())
            if (w.pid == helper->Pid() && w.title.rfind("Own [", 0) == 0) return true;
        return false;
    })) << client.Log();
    EXPECT_EQ(client.Count("Ignoring CLOSE_FRONTEND: window " + handle + " is not a running instance of frontend #5"), 0);
}
