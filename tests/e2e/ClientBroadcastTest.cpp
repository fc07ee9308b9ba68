// Discovery by broadcast between two network namespaces joined by a veth
// pair that the test creates: the client service alone in one, the scripted
// server in the other. Needs root (as in CI); skipped with a message otherwise.
#include <gtest/gtest.h>

#include <unistd.h>

#include "ClientMachine.h"
#include "NetworkNamespaces.h"
#include "ServerPeer.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
// Two namespaces, a veth pair between them, a /24 of their own; removed
// again whatever happens.
struct NamespacePair {
    std::string client, server, prefix;
    bool ready = false;
    std::string why;

    NamespacePair() {
        const std::string id = std::to_string(::getpid() % 100000);
        client = "tessaly-wsc-" + id;
        server = "tessaly-wss-" + id;
        prefix = "10.214." + std::to_string(::getpid() % 250) + ".";
        if (::geteuid() != 0) {
            why = "not root: network namespaces cannot be created";
            return;
        }
        if (!AddNamespace(client, why) || !AddNamespace(server, why)) return;
        const std::string a = "tsw" + id + "a", b = "tsw" + id + "b";
        ready = RunQuietly("ip link add " + a + " netns " + client + " type veth peer name " + b + " netns " + server) &&
                RunQuietly("ip netns exec " + client + " ip addr add " + prefix + "1/24 broadcast " + prefix + "255 dev " + a) &&
                RunQuietly("ip netns exec " + server + " ip addr add " + prefix + "2/24 broadcast " + prefix + "255 dev " + b) &&
                RunQuietly("ip netns exec " + client + " ip link set " + a + " up") &&
                RunQuietly("ip netns exec " + server + " ip link set " + b + " up") &&
                RunQuietly("ip netns exec " + client + " ip link set lo up") &&
                RunQuietly("ip netns exec " + server + " ip link set lo up");
        if (!ready) why = "the veth pair could not be set up";
    }
    ~NamespacePair() {
        RunQuietly("ip netns del " + client);
        RunQuietly("ip netns del " + server);
    }
};
}  // namespace

TEST(ClientBroadcast, PassesBackOffAndTheFirstFullReplyWins) {
    NamespacePair net;
    if (!net.ready) GTEST_SKIP() << "discovery by broadcast not tested: " << net.why;
    ClientMachine client(std::map<std::string, std::string>{{"TESSALY_TIME_SCALE", "0.02"}});
    const int port = client.Machine().ServerPort();
    client.PrepareDatabase({});
    Probe::LocatorPeer locator;
    Probe::LocatorPeer otherServer;
    Probe::ServerPeer server;
    ASSERT_TRUE(InNamespace(net.server, [&] {
        EXPECT_TRUE(locator.Bind(port));
        EXPECT_TRUE(otherServer.Bind(0));
        EXPECT_TRUE(server.Listen(port, net.prefix + "2"));
    }));

    auto process = std::make_unique<TestProcess>(
        "/usr/sbin/ip",
        std::vector<std::string>{"netns", "exec", net.client, client.Machine().BinDir() + "/QAVClient", "-service_mode"},
        client.Machine().Environment(client.Env()));
    ASSERT_TRUE(process->Started());

    // Five passes of two "LOCATE" each: at 0, 5, 10, 30 s and 150 s later (scaled by 0.02).
    std::vector<double> times;
    std::optional<Probe::Datagram> last;
    const auto start = Clock::now();
    while (times.size() < 10) {
        auto datagram = locator.Receive(10000);
        ASSERT_TRUE(datagram.has_value()) << times.size() << "\n" << client.Log();
        ASSERT_EQ(datagram->message.cmd, "LOCATE");
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        last = datagram;
    }
    EXPECT_TRUE(client.LogHas("No domain controller, using broadcast"));
    const double gaps[] = {0.1, 0.2, 0.6, 3.0};
    for (int pass = 1; pass < 5; ++pass) {
        EXPECT_LT(times[2 * pass - 1] - times[2 * pass - 2], 0.05) << pass;  // two at once
        const double gap = times[2 * pass] - times[2 * pass - 2];
        EXPECT_GE(gap, gaps[pass - 1] * 0.5) << pass;  // the reader may be late for the first of a pair
        EXPECT_LE(gap, gaps[pass - 1] + 1.0) << pass;
    }

    // Too short a reply is ignored; the next full one is taken; a second server's is not.
    ASSERT_TRUE(locator.Reply(*last, "LOCATE_REPLY", {"SHORT", "DOMAIN"}));
    ASSERT_TRUE(locator.Reply(*last, "LOCATE_REPLY", {"FIRST", "DOMAIN", "1.0.0"}));
    ASSERT_TRUE(otherServer.Reply(*last, "LOCATE_REPLY", {"SECOND", "DOMAIN", "1.0.0"}));
    ASSERT_TRUE(server.Accept(10000)) << client.Log();
    const auto login = server.Login();
    ASSERT_TRUE(login.has_value()) << client.Log();
    EXPECT_EQ(login->at(10), "broadcast:" + net.prefix + "2");
    EXPECT_TRUE(client.LogHas("Found server via broadcast: FIRST @ " + net.prefix + "2"));
    int found = 0;
    for (const auto& message : client.LogMessages())
        if (message.rfind("Found server via broadcast: ", 0) == 0) ++found;
    EXPECT_EQ(found, 1);
    // Connected: no more passes while the link lives (the server answers
    // its pings, or the client would rightly drop it and search again).
    const auto deadline = Clock::now() + 4s;
    while (Clock::now() < deadline) {
        if (auto ping = server.Link().Receive(50); ping && ping->cmd == "PING")
            server.Link().SendMessage(ping->context, "PONG", {});
        const auto late = locator.Receive(50);
        ASSERT_FALSE(late.has_value()) << late->message.cmd << " from " << late->ip << ":" << late->port << "\n"
                                       << client.Log();
    }
    client.Machine().StopService("QAVClient");
    process->WaitExit(10s);
}
