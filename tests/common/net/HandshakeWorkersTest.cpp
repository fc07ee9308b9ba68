// The handshake workers: steps taken off the loop, their results back on
// it; and a server's secure link whose steps are away meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QThread>

#include "HandshakeWorkers.h"
#include "NetTestSupport.h"
#include "SiteLinkKey.h"
#include "Socket.h"

namespace {
// Every worker held by a step of its own until the holder goes (or Release).
class HeldWorkers {
public:
    HeldWorkers() {
        HandshakeWorkers& workers = HandshakeWorkers::Instance();
        // The first Run starts the workers: hold one, then the rest.
        for (size_t held = 0; held == 0 || held < workers.WorkerCount(); ++held) {
            const bool taken = workers.Run([release = m_release] {
                while (!release->load()) std::this_thread::yield();
            }, [] {});
            if (!taken) break;
        }
    }
    ~HeldWorkers() { Release(); }
    void Release() { m_release->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> m_release = std::make_shared<std::atomic<bool>>(false);
};

// True once every result handed back before this call has run on the loop.
bool ResultsTaken(int timeoutMs = 5000) {
    bool marked = false;
    if (!HandshakeWorkers::Instance().Run([] {}, [&marked] { marked = true; })) return false;
    return WaitUntil([&] { return marked; }, timeoutMs);
}

struct Events : SocketEvent {
    std::vector<std::string> events;
    std::string received;
    void Error(Socket&, int16_t, int32_t, const std::string& text) override { events.push_back("Error " + text); }
    void Closed(Socket&, int16_t) override { events.push_back("Closed"); }
    void Connected(Socket&, int16_t) override { events.push_back("Connected"); }
    void DataReceived(Socket&, int16_t, std::string_view data) override { received += data; }
};

// A listener whose accepted sockets run the secure link and greet at once.
struct Server : SocketEvent {
    SocketPtr listener{new Socket};
    SocketPtr accepted;
    Events events;
    std::shared_ptr<const SiteLinkKey> key = std::make_shared<const SiteLinkKey>("SiteKeyA", "SiteKeyB");
    Server() {
        listener->setEventHandler(this, -1);
        listener->Listen(0, "127.0.0.1");
    }
    void ConnectionRequest(Socket&, int16_t, int32_t id) override {
        accepted.reset(new Socket);
        accepted->setEventHandler(&events, 0);
        accepted->Accept(id);
        accepted->SecureWith(key);
        accepted->SendData("greeting");
    }
};

SocketPtr Client(const Server& server, Events& events) {
    SocketPtr socket(new Socket);
    socket->setEventHandler(&events, 1);
    socket->SecureWith(server.key);
    socket->Connect("127.0.0.1", server.listener->LocalPort());
    return socket;
}
}  // namespace

TEST(HandshakeWorkers, WorkRunsOffTheLoopAndItsResultOnTheLoopInTheOrderTheyEnd) {
    const std::thread::id loop = std::this_thread::get_id();
    std::atomic<bool> firstMayEnd{false};
    std::vector<std::string> done;
    std::thread::id firstRanOn;
    HandshakeWorkers& workers = HandshakeWorkers::Instance();
    ASSERT_TRUE(workers.Run([&] {
        firstRanOn = std::this_thread::get_id();
        while (!firstMayEnd) std::this_thread::yield();
    }, [&] { done.push_back(std::this_thread::get_id() == loop ? "first on the loop" : "first elsewhere"); }));
    if (workers.WorkerCount() > 1) {
        ASSERT_TRUE(workers.Run([] {}, [&] { done.push_back("second"); }));
        ASSERT_TRUE(WaitUntil([&] { return !done.empty(); }));
        EXPECT_EQ(done, std::vector<std::string>{"second"});
    }
    firstMayEnd = true;
    ASSERT_TRUE(WaitUntil([&] { return !done.empty() && done.back() != "second"; }));
    EXPECT_EQ(done.back(), "first on the loop");
    EXPECT_NE(firstRanOn, loop);
}

TEST(HandshakeWorkers, AThreadWithoutTheApplicationsLoopCannotHandWorkOver) {
    bool taken = true, ran = false;
    std::thread other([&] { taken = HandshakeWorkers::Instance().Run([&] { ran = true; }, [&] { ran = true; }); });
    other.join();
    EXPECT_FALSE(taken);
    EXPECT_FALSE(ran);
}

TEST(SecureLink, AServersHandshakeStepsRunOnTheWorkersWhileItsLoopGoesOn) {
    Server server;
    Events client;
    {
        HeldWorkers held;
        SocketPtr socket = Client(server, client);
        // The client's first flight is read, but its step waits for a worker:
        // the loop meanwhile runs on (this wait is the loop running).
        ASSERT_TRUE(WaitUntil([&] { return server.accepted != nullptr; }));
        RunFor(300);
        EXPECT_TRUE(server.accepted->Handshaking());
        EXPECT_TRUE(client.events.empty());
        held.Release();
        ASSERT_TRUE(WaitUntil([&] { return client.received == "greeting"; })) << ::testing::PrintToString(client.events);
        EXPECT_EQ(client.events, std::vector<std::string>{"Connected"});
        socket->SendData("up");
        ASSERT_TRUE(WaitUntil([&] { return server.events.received == "up"; }));
        EXPECT_TRUE(server.events.events.empty());
    }
}

TEST(SecureLink, AServerLinkClosedWhileItsStepIsAwayTakesNothingOfItsResult) {
    Server server;
    Events client;
    HeldWorkers held;
    SocketPtr socket = Client(server, client);
    ASSERT_TRUE(WaitUntil([&] { return server.accepted != nullptr; }));
    RunFor(200);
    ASSERT_TRUE(server.accepted->Handshaking());
    // Released while its session is a worker's: the step ends after it.
    server.accepted.reset();
    held.Release();
    ASSERT_TRUE(ResultsTaken());
    RunFor(200);
    EXPECT_TRUE(server.events.events.empty());
    EXPECT_TRUE(WaitUntil([&] { return !client.events.empty(); }));
    EXPECT_NE(client.events.front(), "Connected");
}
