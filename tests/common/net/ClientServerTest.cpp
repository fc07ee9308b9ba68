#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Frame.h"
#include "NetTestSupport.h"
#include "SiteLinkKey.h"
#include "SocketClient.h"
#include "SocketServer.h"

namespace {
struct ServerLog {
    std::vector<std::string> events;
    std::vector<std::pair<int32_t, std::string>> messages;
    explicit ServerLog(SocketServer& server) {
        server.ClientConnected = [this](int32_t id) { events.push_back("connected " + std::to_string(id)); };
        server.ClientDisconnected = [this](int32_t id) { events.push_back("disconnected " + std::to_string(id)); };
        server.MessageReceived = [this](int32_t id, std::string_view m) { messages.emplace_back(id, m); };
    }
    size_t Count(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& e : events) n += e.rfind(prefix, 0) == 0;
        return n;
    }
};

struct ClientLog {
    std::vector<std::string> events;
    std::vector<std::string> messages;
    explicit ClientLog(SocketClient& client) {
        client.ConnectionEstablished = [this] { events.push_back("Established"); };
        client.ConnectionLost = [this] { events.push_back("Lost"); };
        client.ConnectionRetryFailed = [this] { events.push_back("RetryFailed"); };
        client.MessageReceived = [this](std::string_view m) { messages.emplace_back(m); };
    }
};

int Listen(SocketServer& server) {
    server.Init(0, "127.0.0.1");
    return server.ListeningPort();
}

// Starts the client against the raw peer and waits until it holds the link:
// the peer's end of it, or -1.
int LinkToRawPeer(RawListener& peer, SocketClient& client, int32_t keepAliveMs) {
    client.Init("127.0.0.1", peer.port, keepAliveMs);
    const int accepted = peer.AcceptOne();
    if (accepted < 0) return -1;
    if (WaitUntil([&] { return client.IsConnected(); })) return accepted;
    ::close(accepted);
    return -1;
}
}  // namespace

TEST(SocketClientServer, MessagesBothWaysAndEmptyFramesOnlyReachTheClient) {
    SocketServer server;
    ServerLog serverLog(server);
    const int port = Listen(server);
    ASSERT_GT(port, 0);
    SocketClient client;
    ClientLog clientLog(client);
    client.SendData("too early");  // logged and dropped
    client.Init("127.0.0.1", port, 100);
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnected() && serverLog.Count("connected") == 1; }));

    client.SendData("HELLO");
    client.SendData("");  // keep-alive frame: never delivered to the server's owner
    client.SendData(std::string("\0LOGIN\0x", 8));
    ASSERT_TRUE(WaitUntil([&] { return serverLog.messages.size() == 2; }));
    EXPECT_EQ(serverLog.messages[0].second, "HELLO");
    EXPECT_EQ(serverLog.messages[1].second, std::string("\0LOGIN\0x", 8));
    EXPECT_EQ(server.ConnectedClients(), 1);
    EXPECT_EQ(server.RemoteIP(0), "127.0.0.1");

    server.SendData("", 0);  // an empty frame does reach the client's owner
    server.SendDataAll("LOGIN_OK");
    ASSERT_TRUE(WaitUntil([&] { return clientLog.messages.size() == 2; }));
    EXPECT_EQ(clientLog.messages, (std::vector<std::string>{"", "LOGIN_OK"}));
    RunFor(50);
    EXPECT_EQ(serverLog.messages.size(), 2u);
}

TEST(SocketClientServer, ServerDropsAClientThatOverflowsOrSendsANegativeLength) {
    SocketServer server;
    ServerLog log(server);
    const int port = Listen(server);
    const int good = RawConnect(port);
    const int flood = RawConnect(port);
    const int negative = RawConnect(port);
    ASSERT_TRUE(WaitUntil([&] { return log.Count("connected") == 3; }));

    WriteAll(flood, Frame::LengthToBytes(600000) + std::string(524290, 'z'));
    WriteAll(negative, std::string("\xff\xff\xff\xff" "abc", 7));
    WriteAll(good, Frame::Encode("still here"));
    ASSERT_TRUE(WaitUntil([&] { return log.Count("disconnected") == 2 && !log.messages.empty(); }));
    EXPECT_TRUE(WaitUntil([&] { return PeerClosed(flood) && PeerClosed(negative); }));
    EXPECT_EQ(log.messages[0].second, "still here");
    EXPECT_EQ(server.ConnectedClients(), 1);
    EXPECT_FALSE(PeerClosed(good));
    for (int fd : {good, flood, negative}) ::close(fd);
}

TEST(SocketClientServer, ClientDropsTheLinkOnOverflowOrNegativeLengthAndRetriesOnAFreshBuffer) {
    for (const std::string& poison :
         {Frame::LengthToBytes(524285) + std::string(524285, 'q'), std::string("\x00\x00\x00\x80", 4)}) {
        RawListener peer;
        SocketClient client;
        ClientLog log(client);
        const int first = LinkToRawPeer(peer, client, 100);
        ASSERT_GE(first, 0);
        WriteAll(first, Frame::Encode("before") + poison);
        ASSERT_TRUE(WaitUntil([&] { return log.events.size() >= 2 && log.events[1] == "Lost"; }));
        EXPECT_EQ(log.messages, std::vector<std::string>{"before"});
        // The retry connects again and the new link starts empty.
        const int second = peer.AcceptOne();
        ASSERT_GE(second, 0);
        ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }));
        WriteAll(second, Frame::Encode("after"));
        ASSERT_TRUE(WaitUntil([&] { return log.messages.size() == 2; }));
        EXPECT_EQ(log.messages[1], "after");
        ::close(first);
        ::close(second);
    }
}

TEST(SocketClientServer, LowestFreeSlotIsReusedAndKillClientRaisesNoEvent) {
    SocketServer server;
    ServerLog log(server);
    const int port = Listen(server);
    std::vector<std::unique_ptr<SocketClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<SocketClient>());
        clients.back()->Init("127.0.0.1", port, 100000);
        ASSERT_TRUE(WaitUntil([&] { return log.Count("connected") == static_cast<size_t>(i + 1); }));
    }
    EXPECT_EQ(log.events, (std::vector<std::string>{"connected 0", "connected 1", "connected 2"}));
    server.SetData(1, std::make_shared<int>(42));
    EXPECT_EQ(*std::static_pointer_cast<int>(server.Data(1)), 42);

    clients[0]->Reset();  // the client leaves
    ASSERT_TRUE(WaitUntil([&] { return log.Count("disconnected") == 1; }));
    EXPECT_EQ(log.events.back(), "disconnected 0");
    EXPECT_EQ(server.RemoteIP(0), "");
    server.SetData(0, std::make_shared<int>(1));  // a free slot keeps no object
    EXPECT_EQ(server.Data(0), nullptr);

    clients[0]->Init("127.0.0.1", port, 100000);
    ASSERT_TRUE(WaitUntil([&] { return log.Count("connected") == 4; }));
    EXPECT_EQ(log.events.back(), "connected 0");
    EXPECT_EQ(server.MaxClientID(), 2);

    ClientLog lost(*clients[1]);
    server.KillClient(1);
    EXPECT_EQ(server.Data(1), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !lost.events.empty(); }));
    EXPECT_EQ(lost.events[0], "Lost");
    RunFor(50);
    EXPECT_EQ(log.Count("disconnected"), 1u);
    EXPECT_EQ(server.ConnectedClients(), 2);
    EXPECT_EQ(server.MaxClientID(), 2);
    EXPECT_THROW(server.KillClient(3), std::exception);
}

TEST(SocketClientServer, SilentClientIsClosedAfterTheIdleLimitButKeepAlivesKeepALinkUp) {
    SocketServer server;
    ServerLog log(server);
    // Keep-alives every 100 ms against a limit of 1000 ms: a loaded machine may
    // delay a few keep-alives without the talker being taken for silent.
    server.SetIdleLimit(1000);
    server.SetIdleCheckInterval(100);
    const int port = Listen(server);

    SocketClient talker;
    talker.SetKeepAliveInterval(100);
    talker.Init("127.0.0.1", port, 100000);
    ASSERT_TRUE(WaitUntil([&] { return log.Count("connected") == 1; }));
    const int silent = RawConnect(port);
    ASSERT_TRUE(WaitUntil([&] { return log.Count("connected") == 2; }));

    ASSERT_TRUE(WaitUntil([&] { return log.Count("disconnected") == 1; }, 6000));
    EXPECT_EQ(log.events.back(), "disconnected 1");
    EXPECT_TRUE(WaitUntil([&] { return PeerClosed(silent); }));
    RunFor(2100);  // more than twice the idle limit: keep-alives hold the other link
    EXPECT_EQ(log.Count("disconnected"), 1u);
    EXPECT_TRUE(talker.IsConnected());
    EXPECT_TRUE(log.messages.empty());
    ::close(silent);
}

// What the server sent while the client's loop was held waits unread: the
// client says so (an answer that seems late may be there) until it reads it.
TEST(SocketClientServer, TheClientHoldsWhatCameWhileItsLoopWasHeldUntilItReadsIt) {
    RawListener peer;
    SocketClient client;
    ClientLog log(client);
    const int server = LinkToRawPeer(peer, client, 100000);
    ASSERT_GE(server, 0);
    EXPECT_FALSE(client.HoldsUnread());

    WriteAll(server, Frame::Encode("PONG"));
    // Its arrival, waited for without running the loop.
    pollfd arrived{client.CurrentSocket()->Handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&arrived, 1, 5000), 1);
    EXPECT_TRUE(client.HoldsUnread());
    EXPECT_TRUE(log.messages.empty());
    ASSERT_TRUE(WaitUntil([&] { return !log.messages.empty(); }));
    EXPECT_EQ(log.messages[0], "PONG");
    EXPECT_FALSE(client.HoldsUnread());
    ::close(server);
}

TEST(SocketClientServer, ReconnectAndRetryEventsComeInOrder) {
    const int port = UnusedPort();
    SocketClient client;
    ClientLog log(client);
    client.Init("127.0.0.1", port, 100);
    ASSERT_TRUE(WaitUntil([&] { return log.events.size() >= 2; }));
    EXPECT_EQ(log.events, (std::vector<std::string>{"RetryFailed", "RetryFailed"}));

    auto server = std::make_unique<SocketServer>();
    server->Init(port, "127.0.0.1");
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }));
    EXPECT_EQ(log.events.back(), "Established");

    log.events.clear();
    client.Reconnect();  // lost, then a new attempt at once with no retry pending
    EXPECT_EQ(log.events, std::vector<std::string>{"Lost"});
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }, 1000));
    EXPECT_EQ(log.events, (std::vector<std::string>{"Lost", "Established"}));

    log.events.clear();
    server.reset();  // the server goes away
    ASSERT_TRUE(WaitUntil([&] { return log.events.size() >= 2; }));
    EXPECT_EQ(log.events[0], "Lost");
    EXPECT_EQ(log.events[1], "RetryFailed");

    log.events.clear();
    client.Reset();  // no retries after Reset
    RunFor(300);
    EXPECT_TRUE(log.events.empty());
    EXPECT_THROW(client.SetRetryInterval(0), std::exception);
    EXPECT_EQ(client.RetryInterval(), 100);
}

// A handler that gives the client up (Reset) ends it there: no retry is armed
// behind the event, so the owner hears nothing more.
TEST(SocketClientServer, ResetInsideAnEventArmsNoRetry) {
    const int port = UnusedPort();
    SocketClient client;
    ClientLog log(client);
    client.ConnectionRetryFailed = [&] {
        log.events.push_back("RetryFailed");
        client.Reset();
    };
    client.Init("127.0.0.1", port, 50);
    ASSERT_TRUE(WaitUntil([&] { return !log.events.empty(); }));
    RunFor(300);
    EXPECT_EQ(log.events, std::vector<std::string>{"RetryFailed"});

    SocketServer server;
    const int serverPort = Listen(server);
    log.events.clear();
    client.ConnectionLost = [&] {
        log.events.push_back("Lost");
        client.Reset();
    };
    client.Init("127.0.0.1", serverPort, 50);
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }));
    client.Reconnect();  // lost inside, and given up by the handler: no new attempt
    RunFor(300);
    EXPECT_EQ(log.events, (std::vector<std::string>{"Established", "Lost"}));
    EXPECT_FALSE(client.IsConnected());
}

TEST(SocketClientServer, AServerThatCannotListenListensAgainLater) {
    // Holds the port on 127.0.0.1; a port below the ephemeral range, which no
    // outgoing connection beside takes while the server waits to listen.
    RawListener squatter(FreeTcpUdpPort());
    SocketServer server;
    server.SetListenRetryInterval(100);
    ServerLog log(server);
    server.Init(squatter.port, "127.0.0.1");
    EXPECT_EQ(server.ListeningPort(), 0);
    const int port = squatter.port;
    ::close(squatter.fd);
    squatter.fd = -1;
    ASSERT_TRUE(WaitUntil([&] { return server.ListeningPort() == port; }, 3000));
    SocketClient client;
    client.Init("127.0.0.1", port, 100);
    EXPECT_TRUE(WaitUntil([&] { return log.Count("connected") == 1; }));
}

namespace {
// This process's own descriptor of the server end of the link whose client end is clientFd.
int ServerEndOf(int clientFd) {
    sockaddr_in client{}, peer{}, local{};
    socklen_t len = sizeof client;
    ::getsockname(clientFd, reinterpret_cast<sockaddr*>(&client), &len);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        len = sizeof peer;
        if (fd == clientFd || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
        len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
        if (peer.sin_port == client.sin_port && local.sin_port != client.sin_port) return fd;
    }
    return -1;
}

// Bytes the kernel still holds unacknowledged for the socket.
int Unacknowledged(int fd) {
    int pending = 0;
    ::ioctl(fd, SIOCOUTQ, &pending);
    return pending;
}
}  // namespace

TEST(SocketClientServer, ALegalLargeMessageFollowedAtOnceByAnotherIsDelivered) {
    // 470,000 bytes and at once 60,000 bytes. The server has read a first
    // piece already; the rest waits whole in its receive buffer. No read may
    // take the server's buffer past its limit before the first frame is whole.
    const std::string stream = Frame::Encode(std::string(470000, 'a')) + Frame::Encode(std::string(60000, 'b'));
    const size_t firstPiece = 10000;
    SocketServer server;
    ServerLog log(server);
    const int port = Listen(server);
    const int fd = RawConnect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitUntil([&] { return log.Count("connected") == 1; }));
    const int serverEnd = ServerEndOf(fd);
    ASSERT_GE(serverEnd, 0);
    const int size = 4 << 20;
    if (::setsockopt(serverEnd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(serverEnd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);

    WriteAll(fd, stream.substr(0, firstPiece));
    RunFor(100);
    WriteAll(fd, stream.substr(firstPiece));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Unacknowledged(fd) > 0 && std::chrono::steady_clock::now() < deadline) ::usleep(1000);

    ASSERT_TRUE(WaitUntil([&] { return log.messages.size() == 2 || log.Count("disconnected") > 0; }));
    EXPECT_EQ(log.Count("disconnected"), 0u);
    ASSERT_EQ(log.messages.size(), 2u);
    EXPECT_EQ(log.messages[0].second.size(), 470000u);
    EXPECT_EQ(log.messages[1].second, std::string(60000, 'b'));
    ::close(fd);
}

TEST(SocketClientServer, AHandlerThatLetsTheLoopRunStillSeesTheStreamInOrder) {
    // The first read holds a short message and the start of a long one; the
    // short one's handler lets the event loop run, which reads on while that
    // first read is still being taken apart.
    std::string longMessage(150000, '\0');
    for (size_t i = 0; i < longMessage.size(); ++i) longMessage[i] = static_cast<char>('a' + i % 23);
    const std::vector<std::string> sent{"first", longMessage, "last"};
    std::string stream;
    for (const auto& m : sent) stream += Frame::Encode(m);

    RawListener peer;
    SocketClient client;
    std::vector<std::string> received;
    client.MessageReceived = [&](std::string_view m) {
        received.emplace_back(m);
        if (received.size() == 1) RunFor(200);
    };
    const int fd = LinkToRawPeer(peer, client, 100);
    ASSERT_GE(fd, 0);
    WriteAll(fd, stream);
    ASSERT_TRUE(WaitUntil([&] { return received.size() == sent.size() || !client.IsConnected(); }));
    ASSERT_EQ(received.size(), sent.size());
    EXPECT_EQ(received[0], sent[0]);
    EXPECT_TRUE(received[1] == sent[1]) << "the long message came out of order";
    EXPECT_EQ(received[2], sent[2]);
    ::close(fd);
}

// Frames of every size (many in one read, one over several reads and over
// the read budget of a wake) followed at once by the peer's close: each
// message is handed over whole and in order before the link is lost.
TEST(SocketClientServer, FramesStillUnreadWhenThePeerClosesAreAllHandedOverFirst) {
    std::vector<std::string> sent;
    std::string stream;
    for (const size_t size : {3u, 0u, 300007u, 5u, 65536u, 17u, 470000u, 1u, 131071u, 250000u, 9u}) {
        std::string message(size, '\0');
        for (size_t i = 0; i < size; ++i) message[i] = static_cast<char>('a' + (i + sent.size()) % 26);
        stream += Frame::Encode(message);
        sent.push_back(std::move(message));
    }
    RawListener peer;
    SocketClient client;
    ClientLog log(client);
    size_t messagesAtLoss = 0;
    client.ConnectionLost = [&] {
        messagesAtLoss = log.messages.size();
        log.events.push_back("Lost");
    };
    const int fd = LinkToRawPeer(peer, client, 60000);
    ASSERT_GE(fd, 0);
    const int size = 4 << 20;
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    WriteAll(fd, stream);
    ::close(fd);
    ASSERT_TRUE(WaitUntil([&] { return !log.events.empty() && log.events.back() == "Lost"; }, 10000));
    EXPECT_EQ(messagesAtLoss, sent.size());
    ASSERT_EQ(log.messages.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(log.messages[i] == sent[i]) << "message " << i;
}

// A close that a send meets (the peer reset its link, or the send queue
// passed its bound) never runs inside that send: the handler that sent finds
// the slot closing and goes on with its own work; the close follows from the
// event loop, and nothing more is sent or handed over meanwhile.
TEST(SocketClientServer, ACloseMetByASendIsPostedAndTheSlotClosingMeanwhile) {
    for (const bool overflow : {false, true}) {
        SCOPED_TRACE(overflow ? "send queue overflow" : "reset");
        SocketServer server;
        ServerLog serverLog(server);
        if (overflow) server.SetSendQueueLimit(8);
        std::vector<std::string> insideSend;
        server.MessageReceived = [&](int32_t id, std::string_view m) {
            serverLog.messages.emplace_back(id, m);
            server.SendData("an answer longer than eight bytes", id);
            insideSend.push_back(std::string(server.Closing(id) ? "closing" : "open") + " after send, " +
                                 std::to_string(serverLog.Count("disconnected")) + " disconnected");
            server.SendData("more", id);  // dropped: the slot is closing
        };
        const int port = Listen(server);
        ASSERT_GT(port, 0);
        const int fd = RawConnect(port);
        ASSERT_TRUE(WaitUntil([&] { return serverLog.Count("connected") == 1; }));
        EXPECT_FALSE(server.Closing(0));
        WriteAll(fd, Frame::LengthToBytes(5) + "first" + Frame::LengthToBytes(6) + "second");
        if (!overflow) {
            const linger abort{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        }
        ::close(fd);
        ASSERT_TRUE(WaitUntil([&] { return serverLog.Count("disconnected") == 1; }));
        // The first message's answer failed; the second stayed unread.
        ASSERT_EQ(serverLog.messages.size(), 1u);
        EXPECT_EQ(insideSend, std::vector<std::string>{"closing after send, 0 disconnected"});
        EXPECT_TRUE(server.Closing(0));  // the slot is free now
        EXPECT_EQ(server.ConnectedClients(), 0);
    }
}

// Messages the sender lets the link hold arrive whole and in order, however
// the kernel takes them and however the reads cut them.
TEST(SocketClientServer, HeldMessagesArriveWholeAndInOrder) {
    // Each byte tells its message and place: a message put together from
    // the wrong pieces (a frame cut by reads, or on a secure link by
    // records, whose rest is opened straight into the room that keeps its
    // start) cannot look whole.
    std::vector<std::string> sent;
    for (size_t i = 0; i < 60; ++i) {
        const size_t sizes[] = {7, 5000, 70000, 300000};
        std::string message(sizes[i % 4] + i, '\0');
        for (size_t j = 0; j < message.size(); ++j) message[j] = static_cast<char>(i * 7 + j * 131 + (j >> 9));
        sent.push_back(std::move(message));
    }
    const auto key = std::make_shared<const SiteLinkKey>("SiteKeyA", "SiteKeyB");
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "secure" : "plain");
        SocketServer server;
        ServerLog serverLog(server);
        std::vector<std::string> viewed;
        server.MessageReceived = [&](int32_t, std::string_view m) { viewed.emplace_back(m); };
        if (secure) server.LinkKey = [&] { return key; };
        const int port = Listen(server);
        SocketClient client;
        ClientLog clientLog(client);
        if (secure) client.LinkKey = [&] { return key; };
        client.Init("127.0.0.1", port, 100);
        ASSERT_TRUE(WaitUntil([&] { return client.IsConnected() && serverLog.Count("connected") == 1; }));

        // Sent at once, far more than the kernel takes: most of it waits held.
        for (const std::string& message : sent) client.SendData(std::make_shared<const std::string>(message));
        ASSERT_TRUE(WaitUntil([&] { return viewed.size() == sent.size(); }, 20000));
        EXPECT_TRUE(viewed == sent);

        client.MessageReceived = [&](std::string_view m) { viewed.emplace_back(m); };
        viewed.clear();
        for (const std::string& message : sent) server.SendData(message, 0);
        ASSERT_TRUE(WaitUntil([&] { return viewed.size() == sent.size(); }, 20000));
        EXPECT_TRUE(viewed == sent);
    }
}
