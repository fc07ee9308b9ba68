// The client window against the real client service of its machine: it
// trusts the service's listener, logs in, and is sent the frontend deployed
// for its user; the end of the session closes it.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "ClientMachine.h"
#include "UtilIdentity.h"

TEST(ClientWindowRoad, TheWindowIsSentTheFrontendDeployedForItsUser) {
    ClientMachine client;
    const std::string user = Util::FullUsername();
    client.PrepareDatabase(
        {"INSERT INTO DeployedFrontends (DeployedFrontendID, FrontendID, FrontendVersionID, Username, FrontendName, "
         "FrontendLocation, FrontendFilename, AllowedAccessVersions, FriendlyVersionNumber, DestinationLocation, "
         "FileCount) VALUES (1, 7, 3, '" + user + "', 'Sales', '" + client.Machine().Root() +
         "/copies/Sales/', 'Sales.mdb', '', '1.0.3', 1, 0)"});
    ASSERT_TRUE(client.Start()) << client.Log();
    auto window = client.Machine().Start("QAVClient", {}, client.Env());
    // The trace of both ends: the service hears the window's greeting, and
    // the window receives its user's frontend.
    const std::string nul(1, '\0');
    ASSERT_TRUE(client.WaitLog("]: <-- " + nul + "HELLO" + nul + "QAV" + nul + "UI" + nul)) << client.Log();
    ASSERT_TRUE(client.WaitLog("local service: <-- " + nul + "FRONTEND_ENTRY" + nul + "7" + nul + user + nul + "Sales" + nul))
        << client.Log();
    EXPECT_TRUE(client.WaitLog("local service: <-- " + nul + "FRONTEND_LIST_END"));
    EXPECT_FALSE(client.LogHas("Refusing the local link")) << client.Log();
    ::kill(window->Pid(), SIGTERM);
    EXPECT_EQ(window->WaitExit(std::chrono::seconds(15)), 0);
    EXPECT_TRUE(client.LogHas("Client UI exiting (Session Ending)")) << client.Log();
}
