// The per-user helper against the real client service of its machine: the
// service's listener belongs to the owner of the service's pid file, so the
// helper trusts it and greets it.
#include <gtest/gtest.h>

#include "ClientMachine.h"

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
    EXPECT_TRUE(client.LogHas("Old helper with duplicate username (")) << client.Log();
    EXPECT_TRUE(client.LogHas("Terminating on request of service")) << client.Log();
    EXPECT_TRUE(client.LogHas("Client Helper exiting (Unloaded)")) << client.Log();
    EXPECT_FALSE(client.LogHas("Invalid login")) << client.Log();
    EXPECT_TRUE(newer->Running());
}
