// The server's share-out of one event loop: a burst of connects is taken in
// one pass (up to the bound), and a link that sends much at once hands over
// its messages a budget at a time while other links are served between.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <string>
#include <vector>

#include "Frame.h"
#include "NetTestSupport.h"
#include "SocketServer.h"

namespace {
// Connects count raw clients while the server's loop does not run: they wait
// in the kernel's accept queue.
std::vector<int> ConnectWaiting(int port, int count) {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) fds.push_back(RawConnect(port));
    return fds;
}

void CloseAll(const std::vector<int>& fds) {
    for (const int fd : fds)
        if (fd >= 0) ::close(fd);
}

// Runs single passes of the event loop (processEvents without a time, which
// would loop) until one of them accepted something; returns how many were
// accepted by the end of that pass.
int AcceptedInFirstPass(const int& connected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (connected == 0 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return connected;
}
}  // namespace

TEST(SocketServerAccepting, OnePassTakesTheWholeQueueUpToItsBound) {
    struct Case {
        int waiting;
        int firstPass;
    };
    for (const Case& c : {Case{40, 40}, Case{SocketServer::AcceptsPerPass + 30, SocketServer::AcceptsPerPass}}) {
        SocketServer server;
        int connected = 0;
        server.ClientConnected = [&](int16_t) { ++connected; };
        server.Init(0, "127.0.0.1");
        const int port = server.ListeningPort();
        ASSERT_GT(port, 0);
        const std::vector<int> fds = ConnectWaiting(port, c.waiting);
        ASSERT_TRUE(std::all_of(fds.begin(), fds.end(), [](int fd) { return fd >= 0; }));
        EXPECT_EQ(AcceptedInFirstPass(connected), c.firstPass) << c.waiting << " waiting";
        // The rest come with the following passes; none is refused or lost.
        EXPECT_TRUE(WaitUntil([&] { return connected == c.waiting; })) << connected << " of " << c.waiting;
        EXPECT_EQ(server.ConnectedClients(), c.waiting);
        CloseAll(fds);
    }
}

TEST(SocketServerFairness, ABurstIsHandedOverABudgetAtATimeWithOtherLinksBetween) {
    // 1,000 messages of 100 bytes (more than one read) from one link, sent
    // before another link's single message; both wait before the loop runs.
    constexpr int Burst = 1000;
    for (const int budget : {1, 4, 16}) {
        SocketServer server;
        server.SetMessageBudget(budget);
        std::vector<std::pair<int16_t, std::string>> received;
        int connected = 0;
        server.ClientConnected = [&](int16_t) { ++connected; };
        server.MessageReceived = [&](int16_t id, const std::string& m) { received.emplace_back(id, m); };
        server.Init(0, "127.0.0.1");
        const int port = server.ListeningPort();
        const int burster = RawConnect(port);
        ASSERT_TRUE(WaitUntil([&] { return connected == 1; }));
        const int bystander = RawConnect(port);
        ASSERT_TRUE(WaitUntil([&] { return connected == 2; }));

        std::string burst;
        for (int i = 0; i < Burst; ++i) {
            std::string message = "m" + std::to_string(i);
            message.resize(100, '.');
            burst += Frame::Encode(message);
        }
        WriteAll(burster, burst);
        WriteAll(bystander, Frame::Encode("ping"));
        ASSERT_TRUE(WaitUntil([&] { return received.size() == Burst + 1; }))
            << received.size() << " messages with budget " << budget;

        // The bystander's message came after at most one budget of the burst.
        const auto ping = std::find_if(received.begin(), received.end(), [](const auto& m) { return m.second == "ping"; });
        ASSERT_NE(ping, received.end());
        EXPECT_LE(ping - received.begin(), budget) << "budget " << budget;
        // The burst itself arrived whole and in order, across its waits.
        int next = 0;
        for (const auto& [id, message] : received) {
            if (message == "ping") continue;
            std::string expected = "m" + std::to_string(next++);
            expected.resize(100, '.');
            ASSERT_EQ(message, expected) << "budget " << budget;
        }
        EXPECT_EQ(next, Burst);
        ::close(burster);
        ::close(bystander);
    }
}

TEST(SocketServerFairness, ALinkClosedWhileItWaitsForItsTurnHandsOverNothingMore) {
    SocketServer server;
    server.SetMessageBudget(2);
    std::vector<std::string> received;
    std::vector<int16_t> disconnected;
    int16_t burster = -1;
    server.ClientConnected = [&](int16_t id) { burster = id; };
    server.ClientDisconnected = [&](int16_t id) { disconnected.push_back(id); };
    server.MessageReceived = [&](int16_t id, const std::string& m) {
        received.push_back(m);
        // The owner drops the link at its second message: its waiting rest goes with it.
        if (received.size() == 2) server.KillClient(id);
    };
    server.Init(0, "127.0.0.1");
    const int fd = RawConnect(server.ListeningPort());
    ASSERT_TRUE(WaitUntil([&] { return burster >= 0; }));
    std::string burst;
    for (int i = 0; i < 10; ++i) burst += Frame::Encode("m" + std::to_string(i));
    WriteAll(fd, burst);
    ASSERT_TRUE(WaitUntil([&] { return received.size() >= 2; }));
    RunFor(100);
    EXPECT_EQ(received, (std::vector<std::string>{"m0", "m1"}));
    EXPECT_TRUE(disconnected.empty());
    EXPECT_EQ(server.ConnectedClients(), 0);
    ::close(fd);
}
