// The server service's limits against peers that do not play along: a peer
// that never reads what it is sent, and connections that never log in.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <fstream>
#include <string>

#include "LinkFlood.h"
#include "ServerMachine.h"

using Probe::WorkstationInfo;
using Probe::WorkstationPeer;

namespace {
// The peak resident memory of a process in KiB (VmHWM), 0 when unknown.
[[maybe_unused]] long PeakResidentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void SetSendTimeout(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}
}  // namespace

TEST(ServerLimits, DisconnectsAPeerThatNeverReadsAndKeepsServingOthers) {
    ServerMachine server;
    ASSERT_TRUE(server.Start()) << server.Log();
    const int pid = server.Machine().ServicePid("QAVServer");
    ASSERT_GT(pid, 0);

    WorkstationPeer greedy;
    ASSERT_TRUE(greedy.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(greedy.Login(WorkstationInfo{}));
    SetSendTimeout(greedy.Fd(), 20);

    WorkstationInfo otherInfo;
    otherInfo.uuid = "{11111111-2222-3333-4444-555555555555}";
    otherInfo.computer = "OTHER";
    WorkstationPeer other;
    ASSERT_TRUE(other.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(other.Login(otherInfo));

    // 60 KB PINGs whose PONGs are never read: far more than the 16 MiB bound
    // plus what the kernel buffers on both ends.
    const std::string payload(60000, 'p');
    bool refused = false;
    int sent = 0;
    for (; sent < 1500 && !refused; ++sent) {
        refused = !greedy.SendMessage("", "PING", {payload});
        if (sent % 100 == 50) {
            // The other workstation is answered meanwhile.
            ASSERT_TRUE(other.SendMessage("o", "PING", {std::to_string(sent)}));
            auto pong = other.ReceiveCommand("PONG", 10000);
            ASSERT_TRUE(pong) << "no answer to the other link after " << sent << " PINGs";
            EXPECT_EQ(pong->params, std::to_string(sent));
        }
    }
    EXPECT_TRUE(refused) << "the link stayed open after " << sent << " PINGs of 60 KB";
    EXPECT_TRUE(server.WaitLog("Send queue too large, disconnecting"));
    EXPECT_TRUE(server.WaitLog("Workstation disconnected: PROBE"));
#ifndef __SANITIZE_ADDRESS__
    // The sanitizer's shadow memory and its quarantine of freed blocks put
    // the service far above this bound whatever its queues hold.
    EXPECT_LT(PeakResidentKiB(pid), 64 * 1024) << "peak resident memory of the service";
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
