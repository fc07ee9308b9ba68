// The system's main road on one machine, as scripts/demo runs it: a frontend
// published in the repository reaches the workstation and its user, the user
// starts it from its shortcut, and the server sees it running and ending.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "DesktopWindows.h"
#include "UtilDigest.h"
#include "UtilIdentity.h"
#include "WholeRoad.h"

using namespace std::chrono_literals;

TEST(WholeRoad, FromTheRepositoryToTheUsersRunningFrontendAndBack) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: the workstation service gives the pushed files and the user's copy their owners "
                        "and access lists";
    }
    WholeRoad road;
    ASSERT_TRUE(road.Display().Ok()) << road.Display().Error();
    ASSERT_TRUE(road.StartServer()) << road.Server().Log();
    ASSERT_TRUE(road.StartWorkstation()) << road.Workstation().Log();
    ServerMachine& server = road.Server();
    ClientMachine& ws = road.Workstation();
    const std::string fid = std::to_string(road.Published().FrontendID);
    const std::string vid = std::to_string(road.Published().FrontendVersionID);

    // The workstation logged in, and the version reached its template folder.
    ASSERT_TRUE(server.WaitLog("Workstation connected")) << server.Log();
    EXPECT_EQ(server.Query("SELECT ClientIP FROM Workstations"), std::vector<std::string>{"127.0.0.1"});
    ASSERT_TRUE(ws.WaitLog("Download complete", 30s)) << ws.Log();
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(road.TemplateFolder() + "orders.mdb"); }));
    EXPECT_EQ(Util::MD5SumOfFile(road.TemplateFolder() + "orders.mdb"),
              Util::MD5SumOfFile(road.Published().VersionFolder + "orders.mdb"));

    // The helper, from the autostart entry; the user's copy with its shortcuts.
    auto helper = road.RunDesktopEntry(road.AutostartEntry());
    ASSERT_TRUE(helper && helper->Started());
    const std::string user = Util::FullUsername();
    ASSERT_TRUE(server.WaitLog("Helper connected for user " + user)) << server.Log();
    // (No comparison on a text column: the plain sqlite3 connection lacks their collation.)
    const std::string copyRow = "FROM DeployedFrontends WHERE FrontendID = " + fid + " AND length(Username) > 0";
    ASSERT_TRUE(WaitUntil([&] { return ws.Single("SELECT Username " + copyRow) == user; }, 30s)) << ws.Log();
    // Every deployment the server sent is made, and the shortcuts are there.
    std::string desktopFile, menuFile;
    EXPECT_TRUE(WaitUntil([&] {
        desktopFile = ws.Single("SELECT DesktopIconPath " + copyRow);
        menuFile = ws.Single("SELECT MenuIconPath " + copyRow);
        const size_t sent = server.LogCount("Deploying frontend version 1.0.0 to user");
        return sent > 0 && sent == ws.LogCount("Creating \"" + menuFile + "\"") &&
               std::filesystem::exists(desktopFile) && std::filesystem::exists(menuFile);
    }, 30s)) << desktopFile << " " << menuFile << "\n" << ws.Log();
    // Once: the workstation's report that comes with the helper is the one
    // the server decides on (one sent after the helper's arrival, made before
    // the copy the server ordered on it, had the copy removed and made again,
    // its shortcuts gone meanwhile).
    EXPECT_EQ(server.LogCount("Deploying frontend version 1.0.0 to user"), 1u) << server.Log();
    const std::string copy = ws.Single("SELECT FrontendLocation " + copyRow);
    EXPECT_EQ(copy.rfind(ws.Machine().Root() + "/home/", 0), 0u) << copy;

    // The launcher, from the desktop shortcut: the stand-in's window carries
    // the frontend, the server records the running instance.
    auto launcher = road.RunDesktopEntry(desktopFile);
    ASSERT_TRUE(launcher && launcher->Started());
    Desktop::WindowHandle window = 0;
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& info : Desktop::TopLevelWindows())
            if (info.className == "OMain") window = info.window;
        // The starter tags the window one property after the other.
        return window != 0 && Desktop::GetWindowProperty(window, "QAV_FrontendID").has_value() &&
               Desktop::GetWindowProperty(window, "QAV_FrontendVersionID").has_value();
    }, 30s)) << ws.Log();
    EXPECT_EQ(Desktop::GetWindowProperty(window, "QAV_FrontendID"), static_cast<uint32_t>(road.Published().FrontendID));
    EXPECT_EQ(Desktop::GetWindowProperty(window, "QAV_FrontendVersionID"),
              static_cast<uint32_t>(road.Published().FrontendVersionID));
    EXPECT_EQ(launcher->WaitExit(30s), 0) << ws.Log();
    const std::string started = std::string("Frontend started: ") + WholeRoad::Name + " 1.0.0";
    ASSERT_TRUE(server.WaitLog(started)) << server.Log();
    const std::vector<std::string> activity = server.Query("SELECT LogText, FrontendID FROM ActivityLog");
    EXPECT_EQ(std::count(activity.begin(), activity.end(), started + "|" + fid), 1) << server.Log();

    // The stand-in closed: the server hears the end.
    ASSERT_TRUE(Desktop::RequestClose(window));
    const std::string stopped = std::string("Frontend stopped: ") + WholeRoad::Name + " 1.0.0";
    EXPECT_TRUE(server.WaitLog(stopped, 30s)) << server.Log() << ws.Log();
    EXPECT_TRUE(server.LogHas(std::string("FRONTEND_END\\x00"))) << server.Log();
    EXPECT_TRUE(helper->Running());
}
