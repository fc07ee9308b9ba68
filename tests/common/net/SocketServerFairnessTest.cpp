// The server's share-out of one event loop: a burst of connects is taken in
// one pass (up to the bound), and a link that sends much at once hands over
// its messages a budget at a time while other links are served between.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "Frame.h"
#include "HandshakeGate.h"
#include "NetTestSupport.h"
#include "ScriptedSecureClient.h"
#include "SiteLinkKey.h"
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

namespace {
// A server with a message budget and two raw links connected to it, first
// then second; what it hands over is recorded with the link's number.
struct TwoLinks {
    SocketServer server;
    std::vector<std::pair<int32_t, std::string>> received;
    int connected = 0;
    int first = -1;
    int second = -1;
    explicit TwoLinks(int budget) {
        server.SetMessageBudget(budget);
        server.ClientConnected = [this](int32_t) { ++connected; };
        server.MessageReceived = [this](int32_t id, std::string_view m) { received.emplace_back(id, m); };
        server.Init(0, "127.0.0.1");
        const int port = server.ListeningPort();
        first = RawConnect(port);
        EXPECT_TRUE(WaitUntil([&] { return connected == 1; }));
        second = RawConnect(port);
        EXPECT_TRUE(WaitUntil([&] { return connected == 2; }));
    }
    ~TwoLinks() { CloseAll({first, second}); }
    // How many messages were handed over before the one given (all of them when it never came).
    std::ptrdiff_t Before(const std::string& message) const {
        return std::find_if(received.begin(), received.end(), [&](const auto& m) { return m.second == message; }) -
               received.begin();
    }
};
}  // namespace

TEST(SocketServerAccepting, OnePassTakesTheWholeQueueUpToItsBound) {
    struct Case {
        int waiting;
        int firstPass;
    };
    for (const Case& c : {Case{40, 40}, Case{SocketServer::AcceptsPerPass + 30, SocketServer::AcceptsPerPass}}) {
        SocketServer server;
        int connected = 0;
        server.ClientConnected = [&](int32_t) { ++connected; };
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
        TwoLinks links(budget);
        const int burster = links.first;
        const int bystander = links.second;
        auto& received = links.received;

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
        EXPECT_LE(links.Before("ping"), budget) << "budget " << budget;
        // The burst itself arrived whole and in order, across its waits.
        int next = 0;
        for (const auto& [id, message] : received) {
            if (message == "ping") continue;
            std::string expected = "m" + std::to_string(next++);
            expected.resize(100, '.');
            ASSERT_EQ(message, expected) << "budget " << budget;
        }
        EXPECT_EQ(next, Burst);
    }
}

TEST(SocketServerFairness, ALinkClosedWhileItWaitsForItsTurnHandsOverNothingMore) {
    SocketServer server;
    server.SetMessageBudget(2);
    std::vector<std::string> received;
    std::vector<int32_t> disconnected;
    int32_t burster = -1;
    server.ClientConnected = [&](int32_t id) { burster = id; };
    server.ClientDisconnected = [&](int32_t id) { disconnected.push_back(id); };
    server.MessageReceived = [&](int32_t id, std::string_view m) {
        received.emplace_back(m);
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

namespace {
// A server with busy links (each sends a burst of messages of 100 bytes)
// and one quiet link connected last; records who handed over what, in order.
struct BusyAndQuiet {
    static constexpr int Burst = 40;
    SocketServer server;
    std::vector<int> busy;
    int quiet = -1;
    int connected = 0;
    int32_t quietID = -1;
    std::vector<std::pair<int32_t, std::string>> received;

    explicit BusyAndQuiet(int busyLinks) {
        server.ClientConnected = [this](int32_t id) {
            ++connected;
            quietID = id;  // the last one connected is the quiet one
        };
        server.MessageReceived = [this](int32_t id, std::string_view m) { received.emplace_back(id, m); };
        server.Init(0, "127.0.0.1");
        const int port = server.ListeningPort();
        for (int i = 0; i < busyLinks; ++i) {
            busy.push_back(RawConnect(port));
            EXPECT_TRUE(WaitUntil([&] { return connected == i + 1; }));
        }
        quiet = RawConnect(port);
        EXPECT_TRUE(WaitUntil([&] { return connected == busyLinks + 1; }));
        // The quiet link has been heard before: a few cheap messages.
        std::string heard;
        for (int i = 0; i < 20; ++i) heard += Frame::Encode("hello");
        WriteAll(quiet, heard);
        EXPECT_TRUE(WaitUntil([&] { return received.size() == 20; }));
        received.clear();
    }
    ~BusyAndQuiet() {
        CloseAll(busy);
        ::close(quiet);
    }
    static std::string BurstOf(int link) {
        std::string burst;
        for (int i = 0; i < Burst; ++i) {
            std::string message = "b" + std::to_string(link) + "." + std::to_string(i);
            message.resize(100, '.');
            burst += Frame::Encode(message);
        }
        return burst;
    }
    size_t Total() const { return busy.size() * Burst + 1; }
    // Busy messages handed over before the quiet link's ping, from position from.
    long BusyBeforePing(size_t from = 0) const {
        const auto ping = std::find_if(received.begin(), received.end(), [](const auto& m) { return m.second == "ping"; });
        return ping == received.end() ? -1 : static_cast<long>(ping - received.begin()) - static_cast<long>(from);
    }
    // Each busy link's messages arrived whole and in order.
    void ExpectBurstsInOrder() const {
        std::vector<int> next(busy.size(), 0);
        for (const auto& [id, message] : received) {
            if (message == "ping") continue;
            const int link = std::stoi(message.substr(1));
            std::string expected = "b" + std::to_string(link) + "." + std::to_string(next[static_cast<size_t>(link)]++);
            expected.resize(100, '.');
            ASSERT_EQ(message, expected);
        }
        for (const int n : next) EXPECT_EQ(n, Burst);
    }
};
}  // namespace

TEST(SocketServerFairness, AQuietLinkWithManyReadsWaitingTakesOneBudgetPerWake) {
    // A link whose messages are cheap and whose reads hold fewer whole
    // messages than a budget is served at the read; with many reads' worth
    // waiting, the reads of one wake still hand over one budget before the
    // quiet link beside it (whose ping waits behind them) is served.
    TwoLinks links(SocketServer::DefaultMessageBudget);
    const int chatty = links.first;
    const int bystander = links.second;
    auto& received = links.received;
    const int size = 4 << 20;
    if (::setsockopt(chatty, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(chatty, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // Heard, and cheap: both links count as quiet.
    for (int i = 0; i < 10; ++i) {
        WriteAll(chatty, Frame::Encode("hello"));
        WriteAll(bystander, Frame::Encode("hello"));
    }
    ASSERT_TRUE(WaitUntil([&] { return received.size() == 20; }));
    received.clear();

    constexpr int Messages = 60;
    std::string stream;
    for (int i = 0; i < Messages; ++i) stream += Frame::Encode(std::string(10000, static_cast<char>('a' + i % 26)));
    WriteAll(chatty, stream);
    WriteAll(bystander, Frame::Encode("ping"));
    ASSERT_TRUE(WaitUntil([&] { return received.size() == Messages + 1; })) << received.size();
    EXPECT_LE(links.Before("ping"), SocketServer::DefaultMessageBudget);
}

TEST(SocketServerFairness, AQuietLinkIsNotServedAfterATurnOfEveryBusyLink) {
    // Every busy link's burst and then the quiet link's ping are in the
    // system before the loop runs: one pass finds them all ready, the quiet
    // link last. Its ping goes first; the busy links take their turns after.
    BusyAndQuiet links(100);
    for (size_t i = 0; i < links.busy.size(); ++i) WriteAll(links.busy[i], BusyAndQuiet::BurstOf(static_cast<int>(i)));
    WriteAll(links.quiet, Frame::Encode("ping"));
    ASSERT_TRUE(WaitUntil([&] { return links.received.size() == links.Total(); }, 20000)) << links.received.size();
    EXPECT_LE(links.BusyBeforePing(), links.server.MessageBudget()) << "of " << links.busy.size() << " busy links";
    links.ExpectBurstsInOrder();
}

TEST(SocketServerFairness, AQuietLinkWaitsForAtMostOneShareOfTheBusyLinksTurns) {
    // The busy links' messages cost 0.3 ms each to handle; the ping is sent
    // while their turns are being taken. Before it is handed over, at most
    // one pass's share of turns (its time, plus the turn that was under way)
    // goes to them.
    BusyAndQuiet links(50);
    size_t sentAt = 0;
    links.server.MessageReceived = [&](int32_t id, std::string_view m) {
        links.received.emplace_back(id, m);
        if (m == "ping") return;
        const auto spent = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
        while (std::chrono::steady_clock::now() < spent) {
        }
        if (links.received.size() == 20) {
            sentAt = links.received.size();
            WriteAll(links.quiet, Frame::Encode("ping"));
        }
    };
    for (size_t i = 0; i < links.busy.size(); ++i) WriteAll(links.busy[i], BusyAndQuiet::BurstOf(static_cast<int>(i)));
    ASSERT_TRUE(WaitUntil([&] { return links.received.size() == links.Total(); }, 30000)) << links.received.size();
    ASSERT_GT(sentAt, 0u);
    // A turn ends after the message that passes its millisecond (4 of
    // 0.3 ms); a share after the turn that passes its time. The loop sends
    // posted events both after and before it looks at its sockets, so two
    // shares may come between: the rest of the turn the ping came in, then
    // twice the share's time and the turn that passed it.
    const long turn = 1000 / 300 + 1;
    const long share = SocketServer::PassTimeBudgetMs * 1000 / 300 + turn;
    EXPECT_LE(links.BusyBeforePing(sentAt), turn + 2 * share) << "busy messages handed over after the ping was sent";
    links.ExpectBurstsInOrder();
}

TEST(SocketServerFairness, AQuietLinkIsNotServedAfterLinksWhoseMessagesAreCostly) {
    // Each slow link's messages cost 2 ms to handle (a login, say); each
    // has sent one before. Then every slow link sends one more, and the
    // quiet link its ping while the slow ones are being handled: the ping
    // does not wait for all of them.
    constexpr int SlowLinks = 50;
    BusyAndQuiet links(SlowLinks);
    int slowHandled = 0;
    size_t sentAt = 0;
    links.server.MessageReceived = [&](int32_t id, std::string_view m) {
        links.received.emplace_back(id, m);
        if (m != "slow") return;
        ++slowHandled;
        const auto spent = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        while (std::chrono::steady_clock::now() < spent) {
        }
        if (slowHandled == SlowLinks + 3) {
            sentAt = links.received.size();
            WriteAll(links.quiet, Frame::Encode("ping"));
        }
    };
    for (const int fd : links.busy) WriteAll(fd, Frame::Encode("slow"));
    ASSERT_TRUE(WaitUntil([&] { return slowHandled == SlowLinks; }, 20000)) << slowHandled;
    links.received.clear();
    for (const int fd : links.busy) WriteAll(fd, Frame::Encode("slow"));
    ASSERT_TRUE(WaitUntil([&] { return links.received.size() == SlowLinks + 1u; }, 20000)) << links.received.size();
    ASSERT_GT(sentAt, 0u);
    // At most two shares of the slow links' turns (each passes its time
    // with its one message) came between.
    EXPECT_LE(links.BusyBeforePing(sentAt), 2 * (SocketServer::PassTimeBudgetMs / 2 + 1)) << "of " << SlowLinks << " slow links";
}

TEST(SocketServerFairness, ALinkWhoseOneMessageTookLongKeepsReading) {
    // The quiet link's one message passes the turn's time (1.5 ms); it has
    // nothing more waiting, so it must not queue behind the busy links'
    // turns: its next message (sent as the long one is handled) comes
    // within a share or two of them.
    BusyAndQuiet links(50);
    size_t sentAt = 0;
    links.server.MessageReceived = [&](int32_t id, std::string_view m) {
        links.received.emplace_back(id, m);
        if (m == "ping") return;
        const bool slow = m == "slow";
        const auto spent = std::chrono::steady_clock::now() + std::chrono::microseconds(slow ? 1500 : 300);
        while (std::chrono::steady_clock::now() < spent) {
        }
        if (slow) {
            sentAt = links.received.size();
            WriteAll(links.quiet, Frame::Encode("ping"));
        }
    };
    for (size_t i = 0; i < links.busy.size(); ++i) WriteAll(links.busy[i], BusyAndQuiet::BurstOf(static_cast<int>(i)));
    WriteAll(links.quiet, Frame::Encode("slow"));
    ASSERT_TRUE(WaitUntil([&] { return links.received.size() == links.Total() + 1; }, 30000)) << links.received.size();
    ASSERT_GT(sentAt, 0u);
    const long turn = 1000 / 300 + 1;
    const long share = SocketServer::PassTimeBudgetMs * 1000 / 300 + turn;
    EXPECT_LE(links.BusyBeforePing(sentAt), 2 * share) << "busy messages handed over between the long message and the next";
}

TEST(SocketServerFairness, AQuietLinkIsNotServedAfterEveryClosingLinksTeardown) {
    // A logon storm begins with every workstation dropping its old link at
    // once, and each close costs its owner 2 ms of teardown. The quiet
    // link's ping, sent while the closes are being handled, does not wait
    // for all of them.
    constexpr int ClosingLinks = 50;
    BusyAndQuiet links(ClosingLinks);
    int closesHandled = 0, closesBeforePing = -1;
    links.server.ClientDisconnected = [&](int32_t) {
        ++closesHandled;
        const auto spent = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        while (std::chrono::steady_clock::now() < spent) {
        }
        if (closesHandled == 3) WriteAll(links.quiet, Frame::Encode("ping"));
    };
    links.server.MessageReceived = [&](int32_t, std::string_view m) {
        if (m == "ping") closesBeforePing = closesHandled;
    };
    CloseAll(links.busy);
    links.busy.clear();
    ASSERT_TRUE(WaitUntil([&] { return closesHandled == ClosingLinks && closesBeforePing >= 0; }, 20000))
        << closesHandled << " closes handled, ping after " << closesBeforePing;
    // Two shares of the closes' turns (each passes its time) at most.
    EXPECT_LE(closesBeforePing, 3 + 2 * (SocketServer::PassTimeBudgetMs / 2 + 1)) << "of " << ClosingLinks << " closes";
}

TEST(SocketServerFairness, ALinksCloseIsHandledBeforeTheMessagesOfLinksThatCameAfterIt) {
    // Workstations drop their links and connect again at once, as in a
    // logon storm: every close that reached the server before a new link's
    // message is handled before that message, and a slot whose close is
    // still to be handled is given to no new link.
    constexpr int Links = 40;
    SocketServer server;
    std::vector<std::string> events;
    std::vector<bool> open;
    int connected = 0;
    server.ClientConnected = [&](int32_t id) {
        ++connected;
        if (open.size() <= static_cast<size_t>(id)) open.resize(static_cast<size_t>(id) + 1, false);
        EXPECT_FALSE(open[static_cast<size_t>(id)]) << "slot " << id << " given out before its close was handled";
        open[static_cast<size_t>(id)] = true;
    };
    server.ClientDisconnected = [&](int32_t id) {
        open[static_cast<size_t>(id)] = false;
        events.push_back("close");
        const auto spent = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        while (std::chrono::steady_clock::now() < spent) {
        }
    };
    server.MessageReceived = [&](int32_t, std::string_view m) { events.emplace_back(m); };
    server.Init(0, "127.0.0.1");
    const int port = server.ListeningPort();
    std::vector<int> first;
    for (int i = 0; i < Links; ++i) first.push_back(RawConnect(port));
    ASSERT_TRUE(WaitUntil([&] { return connected == Links; }));
    CloseAll(first);
    std::vector<int> second;
    for (int i = 0; i < Links; ++i) {
        second.push_back(RawConnect(port));
        WriteAll(second.back(), Frame::Encode("hello"));
    }
    ASSERT_TRUE(WaitUntil([&] { return events.size() == 2u * Links; }, 20000)) << events.size();
    const auto firstHello = std::find(events.begin(), events.end(), "hello");
    EXPECT_EQ(std::count(events.begin(), firstHello, "close"), Links);
    CloseAll(second);
}

TEST(SocketServerFairness, ALoggedInLinksMessageDoesNotWaitForTheHandshakesReadyBeforeIt) {
    // A logon storm over the secure link: many workstations' first flights
    // (a key exchange each, some 0.5 ms of the server's time) are ready in
    // one pass, and a logged-in link's ping behind them. The ping is handed
    // over before most of them are taken; all of them go on and finish.
    constexpr int Handshakes = 100;
    static_assert(Handshakes < static_cast<int>(HandshakeGate::kAtOnce), "all may be under way at once");
    const auto key = std::make_shared<const SiteLinkKey>("SiteKeyA", "SiteKeyB");
    SocketServer server;
    server.LinkKey = [&] { return key; };
    int connected = 0;
    std::vector<std::string> received;
    size_t begunAtPing = 0;
    server.ClientConnected = [&](int32_t) { ++connected; };
    server.MessageReceived = [&](int32_t, std::string_view m) {
        received.emplace_back(m);
        if (m == "ping") begunAtPing = HandshakeGate::ForThisThread().UnderWay();
    };
    server.Init(0, "127.0.0.1");
    const int port = server.ListeningPort();

    // The storm's links are connected first: the loop looks at the
    // logged-in link's socket last.
    std::vector<std::unique_ptr<ScriptedSecureClient>> storm;
    for (int i = 0; i < Handshakes; ++i) storm.push_back(std::make_unique<ScriptedSecureClient>(key, port));
    ASSERT_TRUE(WaitUntil([&] { return connected == Handshakes; }));
    // The logged-in link: its handshake done, and heard (a few cheap messages).
    ScriptedSecureClient quiet(key, port);
    quiet.SendFlight();
    ASSERT_TRUE(WaitUntil([&] { return quiet.Receive(); }));
    quiet.SendFlight();
    ASSERT_TRUE(quiet.session.Established());
    for (int i = 0; i < 20; ++i) quiet.SendFrame("hello");
    ASSERT_TRUE(WaitUntil([&] { return received.size() == 20; }));
    received.clear();

    // Every first flight, then the ping, lands while the loop does not run.
    for (const auto& client : storm) client->SendFlight();
    quiet.SendFrame("ping");
    ASSERT_TRUE(WaitUntil([&] { return !received.empty(); }, 20000));
    EXPECT_EQ(received.front(), "ping");
    EXPECT_LE(begunAtPing, static_cast<size_t>(Handshakes / 4)) << "handshakes taken on before the ping";

    // The ones held back go on in later passes: each finishes and is heard.
    size_t answered = 0;
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& client : storm)
            if (!client->session.Established() && client->Receive()) {
                client->SendFlight();
                client->SendFrame("hello");
                ++answered;
            }
        return answered == storm.size();
    }, 20000)) << answered << " of " << Handshakes << " handshakes answered";
    EXPECT_TRUE(WaitUntil([&] { return received.size() == Handshakes + 1u; }, 20000)) << received.size();
}
