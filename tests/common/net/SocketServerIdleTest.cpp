// Idle links: a peer is silent only when it sent nothing, not when the loop
// has not read what it sent. A loop held past the idle limit, or a link
// whose reading is stopped on purpose, leaves an honest peer's keep-alives
// unread; such a link stays, and one that sends nothing still goes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Frame.h"
#include "NetTestSupport.h"
#include "SocketServer.h"
#include "TimeScale.h"

namespace {
constexpr int kIdleLimitMs = 1000;
constexpr int kKeepAliveMs = 100;
const std::string kKeepAlive(4, '\0');

struct IdleServer {
    SocketServer server;
    std::vector<int32_t> connected, disconnected;
    std::vector<std::string> handed;
    IdleServer() {
        server.SetIdleLimit(kIdleLimitMs);
        server.SetIdleCheckInterval(50);
        server.ClientConnected = [this](int32_t id) { connected.push_back(id); };
        server.ClientDisconnected = [this](int32_t id) { disconnected.push_back(id); };
        server.Init(0, "127.0.0.1");
    }
    int Connect(int receiveRoom = 0) {
        const int fd = RawConnect(server.ListeningPort(), nullptr, receiveRoom);
        const size_t before = connected.size();
        return fd >= 0 && WaitUntil([&] { return connected.size() > before; }) ? fd : -1;
    }
};

// Runs the loop for ms while the peers send a keep-alive every kKeepAliveMs.
void KeepAliveFor(const std::vector<int>& peers, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        for (int fd : peers) WriteAll(fd, kKeepAlive);
        RunFor(kKeepAliveMs);
    }
}
}  // namespace

// A peer that asks and does not read its answers: its link stops reading.
// While it still sends (keep-alives), what it sent waits unread and it is
// not idle; once it sends nothing, it is closed at its idle limit.
TEST(SocketServerIdle, ALinkStoppedForItsUnreadAnswersIsJudgedByWhatItSends) {
    struct Case {
        const char* name;
        bool keepsSending;
    } cases[] = {{"keep-alives go on", true}, {"silent", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IdleServer idle;
        const std::string answer(65536, 'a');
        idle.server.MessageReceived = [&](int32_t id, std::string_view) { idle.server.SendData(answer, id); };
        const int peer = idle.Connect(4096);
        ASSERT_GE(peer, 0);
        std::string asks;
        for (int i = 0; i < 400; ++i) asks += Frame::Encode("ask");
        WriteAll(peer, asks);
        // Its answers pass the mark: the link stops reading.
        ASSERT_TRUE(WaitUntil([&] { return idle.server.AnswerBytes() > SocketServer::DefaultUnreadAnswersMark; }));

        if (c.keepsSending) {
            KeepAliveFor({peer}, 3 * kIdleLimitMs);
            EXPECT_TRUE(idle.disconnected.empty()) << "closed while its keep-alives waited unread";
            EXPECT_FALSE(PeerClosed(peer));
        } else {
            EXPECT_TRUE(WaitUntil([&] { return !idle.disconnected.empty(); }, 4 * kIdleLimitMs));
        }
        ::close(peer);
    }
}

// The loop is held past the idle limit by a long message while the peers'
// keep-alives come: they wait unread when the idle check runs (on the
// service's dispatcher, before the reads of the pass after the hold).
// Neither link is idle, their logins are not overdue (until twice the
// limit: a flood that outruns the loop is not excused for good), and both
// go on.
TEST(SocketServerIdle, KeepAlivesThatWaitWhileTheLoopIsHeldCountAsHeard) {
    IdleServer idle;
    int holder = -1, bystander = -1;
    bool overdueInHold = true, overduePastTwice = false, unheardInHold = false;
    idle.server.MessageReceived = [&](int32_t id, std::string_view message) {
        idle.handed.emplace_back(message);
        if (message != "hold") return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kIdleLimitMs);
        while (std::chrono::steady_clock::now() < until) {
            for (int fd : {holder, bystander}) WriteAll(fd, kKeepAlive);
            std::this_thread::sleep_for(std::chrono::milliseconds(kKeepAliveMs));
        }
        // What the peers sent meanwhile waits in the system: their logins
        // may be there, within twice a login's limit that they have passed.
        const int64_t age = Util::MonotonicMs() - idle.server.ConnectedTick(1);
        overdueInHold = !idle.server.OverdueLogins(static_cast<int32_t>(age * 2 / 3)).empty();
        overduePastTwice = idle.server.OverdueLogins(static_cast<int32_t>(age / 3) - 1).size() == 2;
        unheardInHold = idle.server.HoldsUnheard(1 - id);
    };
    holder = idle.Connect();
    bystander = idle.Connect();
    ASSERT_GE(holder, 0);
    ASSERT_GE(bystander, 0);
    // Cheap messages first, so that the hold is served at its read (not from
    // a posted turn, after which the loop would read before its timers).
    for (int i = 0; i < 10; ++i) {
        WriteAll(holder, Frame::Encode("warm"));
        ASSERT_TRUE(WaitUntil([&] { return idle.handed.size() == static_cast<size_t>(i + 1); }));
    }
    WriteAll(holder, Frame::Encode("hold"));
    ASSERT_TRUE(WaitUntil([&] { return idle.handed.size() == 11; }, 10000));
    EXPECT_FALSE(overdueInHold);
    EXPECT_TRUE(overduePastTwice);
    EXPECT_TRUE(unheardInHold);

    KeepAliveFor({holder, bystander}, kIdleLimitMs / 2);
    EXPECT_TRUE(idle.disconnected.empty()) << idle.disconnected.size() << " closed as idle";
    for (int fd : {holder, bystander}) WriteAll(fd, Frame::Encode("still here"));
    EXPECT_TRUE(WaitUntil([&] { return idle.handed.size() == 13; }));
    ::close(holder);
    ::close(bystander);
}
