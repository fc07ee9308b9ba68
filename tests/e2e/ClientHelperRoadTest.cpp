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
