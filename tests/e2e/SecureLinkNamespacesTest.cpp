// The secure link across hosts: the server, two workstations and a host that
// relays, each in a network namespace of its own on one bridge. The
// workstations find a server by broadcast; the relaying host answers first
// (the real server's answers are held back by a packet filter until both
// have taken the relay), passes their links on to the real server, and
// then adds orders of its own. Both workstations got a version through it,
// obey nothing it added, pass it over and find the real server. Needs root;
// skipped with the reason otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ClientMachine.h"
#include "NetworkNamespaces.h"
#include "RoadSetup.h"
#include "ServerMachine.h"
#include "SiteKeys.h"
#include "SecureSession.h"
#include "UtilMessage.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/MachineRootPlaces.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;

namespace {
const Globals::CheckKeys kSiteKeys{"SiteKeyN", "SiteKeyM"};
enum Host { kServer = 0, kFirst = 1, kSecond = 2, kRelay = 3 };

std::string Frame(const std::string& cmd, const std::vector<std::string>& params) {
    const std::string message = Util::BuildMessage("", cmd, Util::JoinParams(params));
    const auto n = static_cast<uint32_t>(message.size());
    return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                       static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)} +
           message;
}

std::unique_ptr<TestProcess> StartInside(const BridgedNamespaces& net, int host, const std::vector<std::string>& argv,
                                         const std::map<std::string, std::string>& env = {}) {
    return std::make_unique<TestProcess>("/usr/sbin/ip", net.Inside(host, argv), env);
}
}  // namespace

TEST(SecureLinkNamespaces, TwoWorkstationsGetAVersionThroughARelayingHostAndObeyNothingItAdds) {
    BridgedNamespaces net("s5", 4);
    if (!net.Ready()) GTEST_SKIP() << "the secure link across hosts not tested: " << net.Why();
    const std::string serverHost = net.Name(kServer);

    // The server, with the site's keys, in its namespace; a frontend published.
    ServerMachine server;
    ASSERT_TRUE(SetSiteKeys(server.Machine().Root(), kSiteKeys));
    const std::string port = std::to_string(server.Port());
    auto serverProcess = StartInside(net, kServer, {server.Machine().BinDir() + "/QAVServer", "-service_mode"},
                                     server.Machine().Environment());
    ASSERT_TRUE(server.WaitLog("Service started")) << server.Log();
    const std::string source = server.Machine().Root() + "/orders.mdb";
    WriteFileText(source, "Standard Jet DB: the orders across the bridge\n");
    const auto published = RoadSetup::PublishFrontend(server.DatabaseFile(), "Orders", source,
                                                      std::string(TESSALY_BUILD_SOURCE_DIR) + "/data/icons/ACCESS.png");

    // Until both workstations have taken the relay, the real server's answers to "LOCATE" go nowhere.
    const std::string filter = "ip netns exec " + serverHost + " nft ";
    ASSERT_TRUE(RunQuietly(filter + "add table inet tessaly"));
    ASSERT_TRUE(RunQuietly(filter + "'add chain inet tessaly out { type filter hook output priority 0; }'"));
    ASSERT_TRUE(RunQuietly(filter + "add rule inet tessaly out udp sport " + port + " drop"));

    // The relaying host, as an ordinary user.
    TempDir relayFolder;
    ASSERT_EQ(::chmod(relayFolder.Path().c_str(), 0777), 0);
    const std::string trigger = relayFolder / "trigger";
    auto relay = StartInside(net, kRelay,
                             {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                              TestProgramFolder() + "/tools/tessaly-probe", "relay", net.Address(kServer), port, port,
                              relayFolder / "capture", trigger});

    // Two workstations with the site's keys, finding their server by broadcast.
    std::vector<std::unique_ptr<ClientMachine>> workstations;
    std::vector<std::unique_ptr<TestProcess>> services;
    for (const int host : {kFirst, kSecond}) {
        auto ws = std::make_unique<ClientMachine>();
        ws->Env()["TESSALY_SERVER_PORT"] = port;
        ASSERT_TRUE(SetSiteKeys(ws->Machine().Root(), kSiteKeys));
        ::setenv("TESSALY_ROOT", ws->Machine().Root().c_str(), 1);
        RoadSetup::RegisterAccess(11, STANDIN_ACCESS_PATH);
        ::unsetenv("TESSALY_ROOT");
        ws->PrepareDatabase({});
        services.push_back(StartInside(net, host, {ws->Machine().BinDir() + "/QAVClient", "-service_mode"},
                                       ws->Machine().Environment(ws->Env())));
        workstations.push_back(std::move(ws));
    }
    const std::string template_ = std::to_string(published.FrontendID) + "/_template/" +
                                  std::to_string(published.FrontendVersionID) + "/orders.mdb";
    for (auto& ws : workstations) {
        ASSERT_TRUE(ws->WaitLog("Found server via broadcast: RELAY @ " + net.Address(kRelay), 30s)) << ws->Log();
        ASSERT_TRUE(ws->WaitLog("Server is connected", 30s)) << ws->Log() << server.Log();
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(MachineRootPlaces::WorkstationFrontends(ws->Machine().Root()) + template_); }, 30s))
            << ws->Log();
    }
    ASSERT_TRUE(RunQuietly(filter + "delete table inet tessaly"));

    // The relay's own orders: another server, a new program.
    const std::string orders = Frame("SET_SERVER", {net.Address(kRelay)}) +
                               Frame("UPDATED_BINARY", {"/var/lib/Access Tessaly/Client/relay"}) +
                               Frame("FIND_SERVER_AGAIN", {});
    WriteFileText(relayFolder / "trigger.new", orders);
    ::chmod((relayFolder / "trigger.new").c_str(), 0644);
    ASSERT_EQ(std::rename((relayFolder / "trigger.new").c_str(), trigger.c_str()), 0);

    // Refused for bytes that did not come from the key's holder (orders in
    // the clear are no record, or break the record they land in).
    const std::string refusal = "Secure link with " + net.Address(kRelay) + ":" + port + " refused: ";
    for (auto& ws : workstations) {
        const std::string line = ws->WaitMessageStarting(refusal, 30s);
        EXPECT_NE(line, "") << ws->Log();
        EXPECT_FALSE(line.empty() || SecureSession::ByTheKeysHolder(line.substr(refusal.size()))) << line;
        // Back to the real server, by broadcast, the relay passed over.
        EXPECT_TRUE(ws->WaitLog("Found server via broadcast: ", 30s));
        EXPECT_TRUE(WaitUntil([&] { return ws->LogCount("Server is connected") == 2; }, 60s)) << ws->Log();
        EXPECT_TRUE(ws->LogHas(" @ " + net.Address(kServer))) << ws->Log();
        EXPECT_EQ(ws->Single("SELECT coalesce(ServerAddress, '<null>') FROM Settings"), "<null>");
        for (const char* effect : {"Server says to open new connections", "Upgrade is available",
                                   "Server wants us to disconnect"})
            EXPECT_FALSE(ws->LogHas(effect)) << effect << "\n" << ws->Log();
    }
    EXPECT_TRUE(WaitUntil([&] { return server.LogCount("]: Workstation connected: ") == 4; }, 30s)) << server.Log();
    for (auto& ws : workstations) ws->Machine().StopService("QAVClient");
    server.Machine().StopService("QAVServer");
}
