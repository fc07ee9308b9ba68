// The server service's limits against peers that do not play along: a peer
// that never reads what it is sent, and connections that never log in.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientMachine.h"
#include "LinkFlood.h"
#include "ServerMachine.h"
#include "SiteKeys.h"
#include "support/ProcFiles.h"
#include "support/ScopedEnvironment.h"

using Probe::WorkstationInfo;
using Probe::WorkstationPeer;

namespace {
void SetSendTimeout(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

const Globals::CheckKeys kSiteKeys{"SiteKeyF", "SiteKeyG"};
// The header of a TLS handshake record (512 bytes announced), and nothing after it.
const std::string kStalledRecord("\x16\x03\x01\x02\x00", 5);

// A scripted workstation with the site's keys, from the source address: it
// connects, speaks the secure link and logs in, and tries again a second
// after each failure, as a workstation's service does; true once it is in
// before the deadline.
bool KeyedLogin(int port, const std::string& source, int number, std::chrono::steady_clock::time_point deadline) {
    const auto key = std::make_shared<const SiteLinkKey>(kSiteKeys.first, kSiteKeys.second);
    WorkstationInfo info;
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "{%08d-2222-3333-4444-555555555555}", number);
    info.uuid = uuid;
    info.computer = "SCRIPTED" + std::to_string(number);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = [&] {
            return static_cast<int>(std::max<int64_t>(
                1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
        };
        WorkstationPeer peer;
        const int fd = ConnectFrom(source, port);
        if (fd >= 0) {
            peer.Adopt(fd);
            if (peer.Secure(key, false, left()) && peer.Login(info, left())) return true;
        }
        ::poll(nullptr, 0, std::min(1000, left()));
    }
    return false;
}

// A keyed workstation's service on this machine, ready to start and log in to the server.
void PrepareKeyedWorkstation(ClientMachine& client, int serverPort) {
    ASSERT_TRUE(SetSiteKeys(client.Machine().Root(), kSiteKeys));
    // Real intervals: a login under a flood may take longer than a scaled deadline.
    client.Env()["TESSALY_TIME_SCALE"] = "1";
    client.Env()["TESSALY_SERVER_PORT"] = std::to_string(serverPort);
    client.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1'"});
}

void StartKeyedWorkstation(ClientMachine& client, int serverPort) {
    PrepareKeyedWorkstation(client, serverPort);
    ASSERT_TRUE(client.Start()) << client.Log();
}

// Scripted keyed workstations from the sources, all trying at once: how many
// got in to the server before the deadline.
int KeyedLogins(const ServerMachine& server, const std::vector<std::string>& sources,
                std::chrono::steady_clock::time_point deadline) {
    const int port = server.Port();
    const ScopedEnvironment siteKeys("TESSALY_ROOT", server.Machine().Root());  // their logins' check values
    std::vector<std::thread> threads;
    std::vector<char> in(sources.size(), 0);
    for (size_t i = 0; i < sources.size(); ++i)
        threads.emplace_back([&, i] { in[i] = KeyedLogin(port, sources[i], static_cast<int>(i), deadline); });
    for (auto& thread : threads) thread.join();
    return static_cast<int>(std::count(in.begin(), in.end(), 1));
}
}  // namespace

// A peer that asks and never reads its answers: once its unread answers pass
// their mark it is no longer read (its asking waits in the kernel, and its
// sends are refused), the service's memory stays small, the other
// workstation is served meanwhile, and the peer, no longer heard, is closed
// at the idle limit (3 s at 1/20).
TEST(ServerLimits, DisconnectsAPeerThatNeverReadsAndKeepsServingOthers) {
    ServerMachine server(std::map<std::string, std::string>{{"TESSALY_TIME_SCALE", "0.05"}});
    ASSERT_TRUE(server.Start()) << server.Log();
    const int pid = server.Machine().ServicePid("QAVServer");
    ASSERT_GT(pid, 0);

    WorkstationPeer greedy;
    ASSERT_TRUE(greedy.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(greedy.Login(WorkstationInfo{}));
    // A send the service does not take within a second ends the asking:
    // the other link must be kept heard within its idle limit meanwhile.
    SetSendTimeout(greedy.Fd(), 1);

    WorkstationInfo otherInfo;
    otherInfo.uuid = "{11111111-2222-3333-4444-555555555555}";
    otherInfo.computer = "OTHER";
    WorkstationPeer other;
    ASSERT_TRUE(other.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(other.Login(otherInfo));

    // The other link keeps itself heard, whatever the greedy one does.
    auto keptAlive = std::chrono::steady_clock::now();
    const auto keepOtherHeard = [&] {
        if (std::chrono::steady_clock::now() - keptAlive < std::chrono::milliseconds(500)) return;
        other.SendKeepAlive();
        keptAlive = std::chrono::steady_clock::now();
    };
    // 60 KB PINGs whose PONGs are never read: far more than the mark plus
    // what the kernel buffers on both ends.
    const std::string payload(60000, 'p');
    bool refused = false;
    int sent = 0;
    for (; sent < 1500 && !refused; ++sent) {
        refused = !greedy.SendMessage("", "PING", {payload});
        keepOtherHeard();
        if (sent % 100 == 50) {
            // The other workstation is answered meanwhile.
            ASSERT_TRUE(other.SendMessage("o", "PING", {std::to_string(sent)}));
            auto pong = other.ReceiveCommand("PONG", 10000);
            ASSERT_TRUE(pong) << "no answer to the other link after " << sent << " PINGs";
            EXPECT_EQ(pong->params, std::to_string(sent));
        }
    }
    EXPECT_TRUE(refused) << "the service read all of " << sent << " PINGs of 60 KB";
    EXPECT_TRUE(WaitUntil([&] {
        keepOtherHeard();
        return server.LogHas("Workstation disconnected: PROBE");
    }, std::chrono::seconds(30))) << server.Log();
    EXPECT_FALSE(server.LogHas("Workstation disconnected: OTHER")) << server.Log();
#ifndef __SANITIZE_ADDRESS__
    // The sanitizer's shadow memory and its quarantine of freed blocks put
    // the service far above this bound whatever its queues hold.
    EXPECT_LT(ProcFiles::MemoryKiB(pid, "VmHWM").value_or(0), 64 * 1024) << "peak resident memory of the service";
#endif

    ASSERT_TRUE(other.SendMessage("o", "PING", {"after"}));
    auto pong = other.ReceiveCommand("PONG");
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->params, "after");
}

TEST(ServerLimits, ClosesConnectionsThatNeverLogIn) {
    // At 1/20 the handshake limit is 3 s and the socket idle limit 3 s:
    // every peer below sends keep-alives, so only the handshake rule applies.
    ServerMachine server(std::map<std::string, std::string>{{"TESSALY_TIME_SCALE", "0.05"}});
    ASSERT_TRUE(server.Start()) << server.Log();

    WorkstationPeer keepAliveOnly;
    ASSERT_TRUE(keepAliveOnly.Connect("127.0.0.1", server.Port()));
    WorkstationPeer helloOnly;
    ASSERT_TRUE(helloOnly.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(helloOnly.Hello());
    WorkstationPeer loggedIn;
    ASSERT_TRUE(loggedIn.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(loggedIn.Login(WorkstationInfo{}));

    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    while ((!keepAliveOnly.Closed() || !helloOnly.Closed()) && elapsed() < std::chrono::seconds(20)) {
        for (WorkstationPeer* peer : {&keepAliveOnly, &helloOnly, &loggedIn}) {
            peer->SendKeepAlive();
            peer->Receive(30);
        }
    }
    EXPECT_TRUE(keepAliveOnly.Closed());
    EXPECT_TRUE(helloOnly.Closed());
    EXPECT_GE(elapsed(), std::chrono::milliseconds(2500));
    EXPECT_TRUE(server.WaitLog(": Closing connection: No login in time (handshake timeout)"));

    // The logged-in workstation keeps its own, longer rule.
    while (elapsed() < std::chrono::seconds(6)) {
        loggedIn.SendKeepAlive();
        loggedIn.Receive(50);
    }
    EXPECT_FALSE(loggedIn.Closed());
    ASSERT_TRUE(loggedIn.SendMessage("", "PING", {"alive"}));
    EXPECT_TRUE(loggedIn.ReceiveCommand("PONG"));
}

// One host holds more links that have not logged in than the service has
// descriptors, sending keep-alives and opening again each link the service
// closes; a workstation from another address logs in meanwhile. The host's
// links past its share take the places of its own older ones, which is
// logged once a minute.
TEST(ServerLimits, AWorkstationFromAnotherAddressLogsInDuringAPreLoginFlood) {
    // Real intervals: the held links stay until the handshake limit of 60 s.
    ServerMachine server(std::map<std::string, std::string>{{"TESSALY_TIME_SCALE", "1"}});
    ASSERT_TRUE(server.Start()) << server.Log();
    const int pid = server.Machine().ServicePid("QAVServer");
    ASSERT_GT(pid, 0);
    // A container's limit: the flood below holds more links than it allows.
    const rlimit small{1024, 1024};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &small, nullptr), 0) << "needs permission to limit the service";

    LinkFlood flood(server.Port(), 1500);
    ASSERT_TRUE(flood.Started());
    const std::string ownPlaces = "connections from 127.0.0.1 that had not logged in, for newer ones of its own";
    EXPECT_TRUE(server.WaitLog(ownPlaces));

    const auto start = std::chrono::steady_clock::now();
    WorkstationPeer other;
    const int fd = ConnectFrom("127.0.0.2", server.Port());
    ASSERT_GE(fd, 0);
    other.Adopt(fd);
    WorkstationInfo info;
    info.uuid = "{22222222-3333-4444-5555-666666666666}";
    info.computer = "ELSEWHERE";
    EXPECT_TRUE(other.Login(info, 30000)) << server.Log().substr(server.Log().size() > 4000 ? server.Log().size() - 4000 : 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(server.WaitLog("Workstation connected: ELSEWHERE"));
    EXPECT_FALSE(server.LogHas("Out of descriptors")) << "the flood took the last descriptors";
    // The refusals are told once a minute, not once a link.
    EXPECT_LE(server.LogCount(ownPlaces), 2u);
}

// A hundred addresses of one host hold 256 links each that sent a TLS
// record's header and stalled (far more than the room for links that have
// not logged in): a keyed workstation from another address and ten scripted
// ones log in while those links stall, and the service never runs out of
// descriptors. "While" is told by the service: the logins begin once the
// room is full (it logs its first eviction of a stalled link for a newer
// one), while the floods go on opening, and each must be in within 30 s of
// its start (the real workstation's start is its own: it took up to 29 s at
// load 20), before the first stalled links could reach the service's
// handshake limit. A login took 0.3 s at load 20; with eviction taking from
// the smallest holder instead, the last was in after 67 s. (A deadline
// counted from the first stalled link, as before, spent itself on opening
// the floods and starting the workstation: at load 42 it left the logins no
// time at all.)
TEST(ServerLimits, KeyedWorkstationsLogInWhileAHundredAddressesStallTheirHandshakes) {
    // Real intervals: the stalled links stay until the handshake limit of 60 s.
    ServerMachine server(std::map<std::string, std::string>{{"TESSALY_TIME_SCALE", "1"}});
    ASSERT_TRUE(SetSiteKeys(server.Machine().Root(), kSiteKeys));
    ASSERT_TRUE(server.Start()) << server.Log();
    ClientMachine client;
    PrepareKeyedWorkstation(client, server.Port());
    constexpr auto kLoginLimit = std::chrono::seconds(30);
    const auto stalledFrom = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<LinkFlood>> floods;
    std::thread opening([&] {
        for (int address = 1; address <= 100; ++address)
            floods.push_back(std::make_unique<LinkFlood>(server.Port(), 256, std::nullopt,
                                                         "127.0.1." + std::to_string(address), kStalledRecord));
    });
    const bool full = server.WaitLog("that had not logged in, for newer ones (the service's room", std::chrono::minutes(3));
    const auto loginsFrom = std::chrono::steady_clock::now();
    int in = 0;
    double scriptedIn = -1, realIn = -1;
    if (full) {
        std::vector<std::string> sources;
        for (int i = 1; i <= 10; ++i) sources.push_back("127.0.2." + std::to_string(i));
        auto scripted = std::async(std::launch::async, [&] {
            const int got = KeyedLogins(server, sources, loginsFrom + kLoginLimit);
            scriptedIn = std::chrono::duration<double>(std::chrono::steady_clock::now() - loginsFrom).count();
            return got;
        });
        EXPECT_TRUE(client.Start()) << client.Log();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(client.WaitLog("Server is connected", kLoginLimit)) << client.Log();
        realIn = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        in = scripted.get();
    }
    opening.join();
    for (const auto& flood : floods) EXPECT_TRUE(flood->Started());
    std::printf("the room was full %.1f s after the first stalled link; the scripted workstations were in %.1f s after "
                "that, the real one %.1f s after its start; the floods' links opened in %.1f s\n",
                std::chrono::duration<double>(loginsFrom - stalledFrom).count(), scriptedIn, realIn,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - stalledFrom).count());
    ASSERT_TRUE(full) << "the crowd never met the bound\n" << server.Log().substr(0, 20000);
    EXPECT_EQ(in, 10);
    EXPECT_FALSE(server.LogHas("Out of descriptors"));
}

// 256 links from the workstations' own address (a neighbour behind the same
// address, or one NAT) send a TLS record's header and stall: the real
// workstation and five scripted ones from that address log in within 15 s,
// and the real one never passes its server over.
TEST(ServerLimits, WorkstationsLogInBesideStalledLinksFromTheirOwnAddress) {
    ServerMachine server(std::map<std::string, std::string>{{"TESSALY_TIME_SCALE", "1"}});
    ASSERT_TRUE(SetSiteKeys(server.Machine().Root(), kSiteKeys));
    ASSERT_TRUE(server.Start()) << server.Log();
    LinkFlood flood(server.Port(), 256, std::nullopt, "127.0.0.1", kStalledRecord);
    ASSERT_TRUE(flood.Started());
    const auto start = std::chrono::steady_clock::now();
    ClientMachine client;
    StartKeyedWorkstation(client, server.Port());
    EXPECT_EQ(KeyedLogins(server, std::vector<std::string>(5, "127.0.0.1"), start + std::chrono::seconds(15)), 5);
    EXPECT_TRUE(client.WaitLog("Server is connected", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          start + std::chrono::seconds(16) - std::chrono::steady_clock::now())))
        << client.Log();
    EXPECT_FALSE(client.LogHas("Waiting before trying the server")) << client.Log();
}
