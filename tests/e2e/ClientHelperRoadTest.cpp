// The per-user helper against the real client service of its machine: the
// service's listener belongs to the owner of the service's pid file, so the
// helper trusts it and greets it.
#include <gtest/gtest.h>

#include "ClientMachine.h"
#include "ServerPeer.h"
#include "support/DesktopTestSupport.h"

TEST(ClientHelperRoad, TheHelperTrustsTheRealServiceAndGreetsIt) {
    ClientMachine client;
    ASSERT_TRUE(client.Start()) << client.Log();
    ASSERT_GT(client.Machine().ServicePid("QAVClient"), 0);
    auto helper = client.Machine().Start("QAVClient", {"-service_helper"}, client.Env());
    // The service's side of the trace (NULs as they are): it received the
    // helper's greeting.
    const std::string greeting("<-- \0HELLO\0QAV\0HELPER\0", 22);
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
    const auto start = server.Link().ReceiveCommand("FRONTEND_START", 15000);
    ASSERT_TRUE(start.has_value()) << client.Log();
    const auto fields = start->Fields();
    ASSERT_EQ(fields.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 1, fields.end()),
              (std::vector<std::string>{"0", std::to_string(window), "0", "11.0.8166", "/data/own.mdb", "0"}));
}
