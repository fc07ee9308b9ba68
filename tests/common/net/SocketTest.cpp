#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractEventDispatcher>

#include "EpollEventDispatcher.h"
#include "ErrorRecord.h"
#include "NetTestSupport.h"
#include "Socket.h"
#include "support/RaisedError.h"

namespace {
// Records every event of the sockets it serves as one line each.
struct Recorder : SocketEvent {
    std::vector<std::string> events;
    std::string received;
    std::vector<std::pair<int32_t, int32_t>> progress;
    int sendCompletes = 0;
    bool inSendCall = false;
    bool completeInsideSend = false;
    int32_t lastRequest = -1;
    int32_t lastError = 0;
    std::string lastErrorText;
    std::string dnsResult;

    void Error(Socket&, int32_t, int32_t n, const std::string& d) override {
        events.push_back("Error");
        lastError = n;
        lastErrorText = d;
    }
    void Closed(Socket&, int32_t) override { events.push_back("Closed"); }
    void Connected(Socket&, int32_t) override { events.push_back("Connected"); }
    void DataReceived(Socket&, int32_t, std::string_view d) override { received += d; }
    void ConnectionRequest(Socket&, int32_t, int32_t id) override {
        events.push_back("ConnectionRequest");
        lastRequest = id;
    }
    void SendProgress(Socket&, int32_t, int32_t sent, int32_t left) override { progress.emplace_back(sent, left); }
    void SendComplete(Socket&, int32_t) override {
        ++sendCompletes;
        if (inSendCall) completeInsideSend = true;
        events.push_back("SendComplete");
    }
    void StateChanged(Socket&, int32_t, int32_t, const std::string& name) override {
        events.push_back("State:" + name);
    }
    void DNSComplete(Socket&, int32_t, bool, const std::string& r) override {
        events.push_back("DNSComplete");
        dnsResult = r;
    }
};

// A listening Socket that accepts one connection into `accepted`.
struct Acceptor : Recorder {
    SocketPtr listener{new Socket};
    SocketPtr accepted;
    Recorder acceptedEvents;
    Acceptor() {
        listener->setEventHandler(this, -1);
        listener->Listen(0, "127.0.0.1");
    }
    void ConnectionRequest(Socket&, int32_t, int32_t id) override {
        accepted.reset(new Socket);
        accepted->setEventHandler(&acceptedEvents, 0);
        accepted->Accept(id);
    }
};

// A socket of the client's connected to the server and ready for data (the
// first write event has opened the way).
SocketPtr ConnectedTo(Acceptor& server, Recorder& client, int32_t index) {
    SocketPtr socket(new Socket);
    socket->setEventHandler(&client, index);
    socket->Connect("127.0.0.1", server.listener->LocalPort());
    EXPECT_TRUE(WaitUntil([&] { return socket->State() == Socket::sckConnected && server.accepted; }));
    EXPECT_TRUE(WaitUntil([&] { return socket->QueuedBytes() == 0; }));
    RunFor(50);
    return socket;
}

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}
}  // namespace

TEST(Socket, LargeSendArrivesWholeInChunksAndCompletesFromTheLoop) {
    Acceptor server;
    Recorder client;
    SocketPtr socket = ConnectedTo(server, client, 7);
    ASSERT_TRUE(server.accepted);

    const std::string data = Pattern(20000);
    client.inSendCall = true;
    socket->SendData(data);
    client.inSendCall = false;
    EXPECT_FALSE(client.completeInsideSend);
    EXPECT_EQ(client.sendCompletes, 0);
    // The kernel takes each chunk whole on loopback.
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (int32_t left = static_cast<int32_t>(data.size()); left > 0;) {
        const int32_t chunk = std::min(left, Socket::kSendChunk);
        left -= chunk;
        expected.emplace_back(chunk, left);
    }
    EXPECT_EQ(client.progress, expected);

    ASSERT_TRUE(WaitUntil([&] { return server.acceptedEvents.received.size() >= data.size() && client.sendCompletes; }));
    EXPECT_EQ(server.acceptedEvents.received, data);
    EXPECT_EQ(client.sendCompletes, 1);

    // An empty send does nothing at all.
    const size_t before = client.events.size();
    socket->SendData("");
    RunFor(30);
    EXPECT_EQ(client.events.size(), before);
}

TEST(Socket, UnderACorkSmallSendsLeaveTogetherAtItsEndAndACloseSendsThemFirst) {
    Acceptor server;
    Recorder client;
    SocketPtr socket = ConnectedTo(server, client, 0);
    ASSERT_TRUE(server.accepted);
    {
        Socket::SendCork outer;
        {
            Socket::SendCork inner;
            socket->SendData("one,");
            socket->SendData("two,");
        }
        socket->SendData("three,");
        EXPECT_EQ(socket->QueuedBytes(), 14u) << "nothing leaves before the outermost cork ends";
        EXPECT_TRUE(client.progress.empty());
    }
    EXPECT_EQ(client.progress, (std::vector<std::pair<int32_t, int32_t>>{{14, 0}})) << "one write for all three";
    ASSERT_TRUE(WaitUntil([&] { return server.acceptedEvents.received == "one,two,three,"; }));

    // A send that fills the cork's share leaves at once.
    const std::string large = Pattern(Socket::kCorkBytes);
    {
        Socket::SendCork cork;
        socket->SendData(large);
        EXPECT_EQ(socket->QueuedBytes(), 0u);
    }
    ASSERT_TRUE(WaitUntil([&] { return server.acceptedEvents.received.size() == 14 + large.size(); }));

    // Closed under the cork (an accepted link, which closes in order):
    // what waited goes before the close.
    {
        Socket::SendCork cork;
        server.accepted->SendData("last");
        server.accepted->Reset();
    }
    ASSERT_TRUE(WaitUntil([&] { return !client.events.empty() && client.events.back() == "Closed"; }));
    EXPECT_EQ(client.received, "last");
}

TEST(Socket, FullKernelBufferResumesOnTheWriteEvent) {
    RawListener peer;
    Recorder client;
    SocketPtr socket(new Socket);
    socket->setEventHandler(&client, 0);
    socket->Connect("127.0.0.1", peer.port);
    const int fd = peer.AcceptOne();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitUntil([&] { return socket->State() == Socket::sckConnected; }));
    RunFor(30);

    // Far more than loopback buffers hold while the peer reads nothing.
    const std::string data = Pattern(32 * 1024 * 1024 + 123);
    socket->SendData(data);
    EXPECT_GT(socket->QueuedBytes(), 0u) << "the kernel took everything: buffer never filled";
    EXPECT_EQ(client.sendCompletes, 0);

    std::string got;
    got.reserve(data.size());
    char buffer[65536];
    ASSERT_TRUE(WaitUntil([&] {
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got.size() >= data.size() && client.sendCompletes == 1;
    }, 20000));
    EXPECT_TRUE(got == data);
    EXPECT_EQ(socket->State(), Socket::sckConnected);
    // Each report is one chunk at most, and they account for every byte.
    int64_t reported = 0;
    for (const auto& [sent, left] : client.progress) {
        EXPECT_GT(sent, 0);
        EXPECT_LE(sent, Socket::kSendChunk);
        reported += sent;
        EXPECT_EQ(left, static_cast<int64_t>(data.size()) - reported);
    }
    EXPECT_EQ(reported, static_cast<int64_t>(data.size()));
    ::close(fd);
}

TEST(Socket, ConnectByNamePassesThroughTheStatesInOrder) {
    Acceptor server;
    Recorder client;
    SocketPtr socket(new Socket);
    socket->setEventHandler(&client, 0);
    socket->Connect("localhost", server.listener->LocalPort());
    EXPECT_EQ(socket->State(), Socket::sckResolving);
    ASSERT_TRUE(WaitUntil([&] { return !client.events.empty() && client.events.back() == "Connected"; }));
    const std::vector<std::string> expected{"State:Resolving", "State:Connecting", "State:Connected", "Connected"};
    EXPECT_EQ(client.events, expected);
    EXPECT_EQ(socket->RemoteHostIP(), "127.0.0.1");
    EXPECT_EQ(socket->RemoteHost(), "localhost");
}

TEST(Socket, PeerCloseAndRefusalAnnounceTheStateFirst) {
    {
        Acceptor server;
        Recorder client;
        SocketPtr socket(new Socket);
        socket->setEventHandler(&client, 0);
        socket->Connect("127.0.0.1", server.listener->LocalPort());
        ASSERT_TRUE(WaitUntil([&] { return server.accepted && socket->State() == Socket::sckConnected; }));
        server.accepted.reset();  // closes the server end
        ASSERT_TRUE(WaitUntil([&] { return client.events.back() == "Closed"; }));
        const size_t n = client.events.size();
        EXPECT_EQ(client.events[n - 2], "State:Disconnected");
        EXPECT_EQ(socket->Handle(), -1);
    }
    {
        Recorder client;
        SocketPtr socket(new Socket);
        socket->setEventHandler(&client, 0);
        socket->Connect("127.0.0.1", UnusedPort());
        ASSERT_TRUE(WaitUntil([&] { return client.events.back() == "Error"; }));
        const size_t n = client.events.size();
        EXPECT_EQ(client.events[n - 2], "State:Disconnected");
        EXPECT_EQ(client.lastError, 10061);  // connection refused
    }
}

TEST(Socket, Port65535IsRefused) {
    Recorder events;
    SocketPtr tcp(new Socket);
    tcp->setEventHandler(&events, 0);
    EXPECT_NE(ErrorNumberOf([&] { tcp->Listen(65535, ""); }), 0);
    EXPECT_EQ(tcp->State(), Socket::sckDisconnected);

    tcp->Connect("127.0.0.1", 65535);
    EXPECT_EQ(events.lastError, Socket::ErrConnecting);
    EXPECT_EQ(events.lastErrorText, "Error connecting to 127.0.0.1:65535");
    EXPECT_EQ(tcp->State(), Socket::sckConnecting);
    EXPECT_EQ(tcp->Handle(), -1);

    SocketPtr udp(new Socket);
    udp->SetProtocol(Socket::sckUDP);
    EXPECT_NE(ErrorNumberOf([&] { udp->Bind(65535, ""); }), 0);
    EXPECT_EQ(udp->State(), Socket::sckDisconnected);
    udp->Bind(0, "127.0.0.1");
    EXPECT_EQ(udp->State(), Socket::sckOpen);
    EXPECT_GT(udp->LocalPort(), 0);
}

// A port in use is reported with the address and the port, so that a log
// line says which listener failed.
TEST(Socket, ListeningOnAPortInUseNamesTheAddressAndThePort) {
    Acceptor first;
    const std::string port = std::to_string(first.listener->LocalPort());
    struct Case {
        const char* bindIP;
        std::string expected;
    };
    const Case cases[] = {{"127.0.0.1", "127.0.0.1:" + port}, {"", "0.0.0.0:" + port}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bindIP);
        SocketPtr second(new Socket);
        std::string description;
        try {
            second->Listen(first.listener->LocalPort(), c.bindIP);
        } catch (const QAVError& e) {
            description = e.Record().Description;
        }
        EXPECT_NE(description.find("Address already in use"), std::string::npos) << description;
        EXPECT_NE(description.find(c.expected), std::string::npos) << description;
    }
}

TEST(Socket, MisuseRaisesTheDocumentedErrors) {
    Acceptor server;
    SocketPtr socket(new Socket);
    socket->Connect("127.0.0.1", server.listener->LocalPort());
    ASSERT_TRUE(WaitUntil([&] { return socket->State() == Socket::sckConnected; }));
    EXPECT_EQ(ErrorNumberOf([&] { socket->SetMsgWnd(std::make_shared<MessageWindow>()); }), Socket::ErrAlreadyActive);
    EXPECT_EQ(ErrorNumberOf([&] { socket->SetProtocol(1); }), Socket::ErrAlreadyActive);
    EXPECT_EQ(ErrorNumberOf([&] { socket->Connect("127.0.0.1", 1); }), Socket::ErrAlreadyActive);
    EXPECT_EQ(ErrorNumberOf([&] { socket->Bind(0, ""); }), Socket::ErrAlreadyActive);
    SocketPtr idle(new Socket);
    EXPECT_EQ(ErrorNumberOf([&] { idle->SendTo("127.0.0.1", 1, "x"); }), Socket::ErrWrongProtocol);
    EXPECT_EQ(ErrorNumberOf([&] { idle->SetProtocol(2); }), 380);
    // SendData while not connected is reported, not raised.
    EXPECT_EQ(ErrorNumberOf([&] { idle->SendData("x"); }), 0);
}

TEST(Socket, DnsOfADottedAddressCompletesAtOnce) {
    Recorder events;
    SocketPtr socket(new Socket);
    socket->setEventHandler(&events, 0);
    socket->DNS("127.0.0.1", false);
    const std::vector<std::string> expected{"State:Resolving", "State:Disconnected", "DNSComplete"};
    EXPECT_EQ(events.events, expected);
    EXPECT_EQ(events.dnsResult, "127.0.0.1");
}

TEST(Socket, UdpDatagramsCarryTheirSender) {
    Recorder a, b;
    SocketPtr left(new Socket), right(new Socket);
    left->SetProtocol(Socket::sckUDP);
    right->SetProtocol(Socket::sckUDP);
    left->setEventHandler(&a, 0);
    right->setEventHandler(&b, 1);
    left->Bind(0, "127.0.0.1");
    right->Bind(0, "127.0.0.1");
    left->SendTo("127.0.0.1", right->LocalPort(), std::string("\0LOCATE\0", 8));
    EXPECT_EQ(a.sendCompletes, 1);
    ASSERT_TRUE(WaitUntil([&] { return !b.received.empty(); }));
    EXPECT_EQ(b.received, std::string("\0LOCATE\0", 8));
    EXPECT_EQ(right->RemoteHostIP(), "127.0.0.1");
    EXPECT_EQ(right->RemotePort(), left->LocalPort());
}

TEST(Socket, ReleasedInsideItsOwnHandlerRaisesNothingMore) {
    Acceptor server;
    struct Dropper : Recorder {
        SocketPtr* owner = nullptr;
        void Connected(Socket& s, int32_t i) override {
            Recorder::Connected(s, i);
            owner->reset();  // the owner lets go while the socket is reporting
        }
    } events;
    SocketPtr socket(new Socket);
    events.owner = &socket;
    socket->setEventHandler(&events, 0);
    socket->Connect("127.0.0.1", server.listener->LocalPort());
    ASSERT_TRUE(WaitUntil([&] { return !socket; }));
    RunFor(50);
    EXPECT_EQ(events.events.back(), "Connected");
}

namespace {
// A client socket whose peer is a raw descriptor that reads only when told
// to, so that a test decides how much the kernel can take.
struct RawPeerLink {
    RawListener listener;
    Recorder events;
    SocketPtr socket{new Socket};
    int peer = -1;
    std::string arrived;

    RawPeerLink() {
        socket->setEventHandler(&events, 0);
        socket->Connect("127.0.0.1", listener.port);
        peer = listener.AcceptOne();
        WaitUntil([&] { return socket->State() == Socket::sckConnected; });
        // The first write event opens the way for writes.
        WaitUntil([&] { return socket->QueuedBytes() == 0 && !events.events.empty(); });
        RunFor(30);
    }
    ~RawPeerLink() {
        if (peer >= 0) ::close(peer);
    }
    // Writes straight to the descriptor until the kernel takes nothing more.
    // A "would block" only says the send buffer is full for now: what is in
    // flight to the peer frees its room when it is acknowledged (later still
    // on a loaded machine, and a room under a third of the buffer raises no
    // write event). Full is a write refused while nothing was in flight
    // before it: what was written is then in the peer's receive buffer or
    // waits, unsent, behind its closed window, and no acknowledgement is left
    // to free room. (Nothing in flight after the refusal is not enough: the
    // acknowledgements may have come between the two.)
    size_t FillKernel() {
        const std::string block(65536, 'f');
        size_t filled = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const bool nothingInFlight = InFlight() == 0;
            const ssize_t n = ::send(socket->Handle(), block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                filled += static_cast<size_t>(n);
                continue;
            }
            if ((n < 0 && errno == EAGAIN && nothingInFlight) || std::chrono::steady_clock::now() >= deadline) return filled;
            // Room, or an acknowledgement, may come meanwhile.
            pollfd writable{socket->Handle(), POLLOUT, 0};
            ::poll(&writable, 1, 10);
        }
    }
    // Bytes sent to the peer that it has not acknowledged yet.
    size_t InFlight() const {
        int queued = 0, unsent = 0;
        ::ioctl(socket->Handle(), SIOCOUTQ, &queued);
        ::ioctl(socket->Handle(), SIOCOUTQNSD, &unsent);
        return static_cast<size_t>(queued - unsent);
    }
    // Reads what has arrived.
    void Read() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(peer, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n <= 0) return;
            arrived.append(buffer, static_cast<size_t>(n));
        }
    }
};

// Writes bytes from the link's raw peer without running the event loop, and
// waits until the socket's kernel holds all of them unread (false when it
// did not within the deadline).
bool HoldUnread(RawPeerLink& link, const std::string& bytes) {
    const int size = 8 << 20;
    if (::setsockopt(link.socket->Handle(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(link.socket->Handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (::setsockopt(link.peer, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(link.peer, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t written = 0;
    while (Unread(link.socket->Handle()) < bytes.size()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (written < bytes.size()) {
            const ssize_t n = ::send(link.peer, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) written += static_cast<size_t>(n);
        }
        pollfd room{link.peer, static_cast<short>(written < bytes.size() ? POLLOUT : 0), 0};
        ::poll(&room, 1, 1);
    }
    return true;
}
}  // namespace

// A readable stream is read on within one pass of the event loop, up to the
// budget of a wake: a busy link costs a wake per budget, not one per read,
// and what lies beyond the budget waits for the next pass, in order.
TEST(Socket, AStreamIsReadUpToItsBudgetInOnePassOfTheLoop) {
    RawPeerLink link;
    const size_t budget = static_cast<size_t>(Socket::kReadsPerWake) * Socket::kReceiveChunk;
    const std::string stream = Pattern(budget + budget / 2);
    ASSERT_TRUE(HoldUnread(link, stream));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (link.events.received.empty() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents();
    const size_t firstPass = link.events.received.size();
    EXPECT_GT(firstPass, static_cast<size_t>(Socket::kReceiveChunk)) << "one read per pass";
    EXPECT_LE(firstPass, budget);
    ASSERT_TRUE(WaitUntil([&] { return link.events.received.size() >= stream.size(); }));
    EXPECT_TRUE(link.events.received == stream);
}

// A handler that stops reading, or releases the socket, during one read of
// a busy stream ends that wake's reads: nothing more is raised, and after a
// stop what waits stays in the kernel until reading is on again.
TEST(Socket, AHandlerThatStopsReadingOrReleasesTheSocketEndsTheReadsOfItsWake) {
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "released" : "reading stopped");
        RawPeerLink link;
        struct Stopper : Recorder {
            SocketPtr* owner = nullptr;
            bool release = false;
            int reads = 0;
            void DataReceived(Socket& s, int32_t i, std::string_view d) override {
                Recorder::DataReceived(s, i, d);
                if (++reads > 1) return;
                if (release) owner->reset();
                else s.SetReading(false);
            }
        } events;
        events.owner = &link.socket;
        events.release = release;
        link.socket->setEventHandler(&events, 0);
        const int fd = link.socket->Handle();
        const std::string stream = Pattern(4 * Socket::kReceiveChunk);
        ASSERT_TRUE(HoldUnread(link, stream));
        ASSERT_TRUE(WaitUntil([&] { return events.reads > 0; }));
        RunFor(50);
        EXPECT_EQ(events.reads, 1);
        EXPECT_EQ(events.received.size(), static_cast<size_t>(Socket::kReceiveChunk));
        EXPECT_TRUE(events.events.empty());
        if (release) {
            EXPECT_FALSE(link.socket);
            continue;
        }
        EXPECT_EQ(Unread(fd), stream.size() - events.received.size());
        link.socket->SetReading(true);
        ASSERT_TRUE(WaitUntil([&] { return events.received.size() >= stream.size(); }));
        EXPECT_TRUE(events.received == stream);
    }
}

// Each party that stops reading holds a reason of its own: the owner
// (SetReading) and a pause of notifications. The end of one does not undo
// the other's stop, and what the peer sent waits in the kernel until the
// last lets go.
TEST(Socket, ReadingGoesOnOnlyOnceEveryPartyThatStoppedItLetsGo) {
    struct Case {
        const char* name;
        int pauseMs;
        bool ownerStopsFirst;  // the owner stops, then the pause comes and ends; else the owner resumes inside the pause
    } cases[] = {
        {"a pause that ends keeps the owner's stop", 1, true},
        {"the owner's resume keeps a pause", 5000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeerLink link;
        if (c.ownerStopsFirst) link.socket->SetReading(false);
        link.socket->PauseNotifications(c.pauseMs);
        if (!c.ownerStopsFirst) link.socket->SetReading(true);
        const std::string bytes = "held";
        ASSERT_TRUE(HoldUnread(link, bytes));
        RunFor(100);
        EXPECT_FALSE(link.socket->Reading());
        EXPECT_EQ(link.events.received, "");
        EXPECT_EQ(Unread(link.socket->Handle()), bytes.size());
        if (c.ownerStopsFirst) link.socket->SetReading(true);
        EXPECT_TRUE(WaitUntil([&] { return link.events.received == bytes; }, 20000));
        EXPECT_TRUE(link.socket->Reading());
    }
}

// A hold that comes once a receive has taken all the kernel held leaves the
// descriptor watched (a link waiting for its turn, a handshake step queued
// or away: most such holds end before the peer sends more), and costs the
// epoll dispatcher no change of its set; what the peer sends or closes
// meanwhile still waits in the kernel until the hold ends.
TEST(Socket, AHoldAfterTheKernelWasEmptiedLeavesTheWatchAndStillKeepsWhatComes) {
    struct Case {
        const char* name;
        const char* meanwhile;  // what the peer sends while reading is held
        bool peerCloses;        // and whether it closes then
    } cases[] = {
        {"nothing comes", "", false},
        {"bytes come", "second", false},
        {"the peer closes", "", true},
    };
    auto* epoll = qobject_cast<EpollEventDispatcher*>(QAbstractEventDispatcher::instance());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeerLink link;
        struct StopAtFirst : Recorder {
            void DataReceived(Socket& s, int32_t i, std::string_view d) override {
                Recorder::DataReceived(s, i, d);
                if (received.size() == d.size()) s.SetReading(false);
            }
        } events;
        link.socket->setEventHandler(&events, 0);
        const uint64_t changesBefore = epoll ? epoll->InterestChanges() : 0;
        WriteAll(link.peer, "first");
        ASSERT_TRUE(WaitUntil([&] { return events.received == "first"; }));
        EXPECT_FALSE(link.socket->Reading());
        const std::string meanwhile = c.meanwhile;
        if (!meanwhile.empty()) {
            ASSERT_TRUE(HoldUnread(link, meanwhile));
        }
        if (c.peerCloses) {
            ::shutdown(link.peer, SHUT_WR);
            ASSERT_TRUE(WaitUntil([&] {
                pollfd hung{link.socket->Handle(), POLLRDHUP, 0};
                return ::poll(&hung, 1, 0) == 1;
            }));
        }
        RunFor(100);
        EXPECT_EQ(events.received, "first");
        EXPECT_TRUE(events.events.empty());
        EXPECT_EQ(Unread(link.socket->Handle()), meanwhile.size());
        link.socket->SetReading(true);
        if (epoll && meanwhile.empty() && !c.peerCloses) {
            EXPECT_EQ(epoll->InterestChanges(), changesBefore) << "the watch was taken away and back";
        }
        EXPECT_TRUE(WaitUntil([&] { return events.received == "first" + meanwhile; }));
        if (c.peerCloses) {
            EXPECT_TRUE(WaitUntil([&] { return !events.events.empty(); }));
        }
    }
}

// Whatever the kernel takes of a header and its message, the rest is the
// socket's own copy: the caller may reuse its buffers as soon as the call
// returns, and the peer still gets every byte once, in order.
TEST(Socket, TheCallersBuffersAreFreeOnceSendDataReturns) {
    enum class Before { Nothing, KernelFull, Cork };
    struct Case {
        const char* name;
        Before before;
        size_t bodyBytes;
        bool held;  // sent with a keeper: the caller lets its body go instead of changing it
    };
    const Case cases[] = {
        {"the kernel takes all of it", Before::Nothing, 20000, false},
        {"the kernel takes nothing", Before::KernelFull, 70000, false},
        {"the kernel takes part of it", Before::Nothing, 32 * 1024 * 1024 + 5, false},
        {"a cork holds it", Before::Cork, 300, false},
        {"held: the kernel takes nothing", Before::KernelFull, 70000, true},
        {"held: the kernel takes part of it", Before::Nothing, 32 * 1024 * 1024 + 5, true},
        {"held: a cork holds it", Before::Cork, 5000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeerLink link;
        size_t filler = 0;
        if (c.before == Before::KernelFull) filler = link.FillKernel();
        // Far more than loopback buffers hold: the kernel takes only its start.
        const bool partial = c.bodyBytes > 16 * 1024 * 1024;
        std::optional<Socket::SendCork> cork;
        if (c.before == Before::Cork) cork.emplace();

        std::string head = "HEAD";
        std::string body = Pattern(c.bodyBytes);
        const std::string expected = head + body;
        auto heldBody = std::make_shared<const std::string>(body);
        const std::weak_ptr<const std::string> heldWatch = heldBody;
        if (c.held) link.socket->SendData(head, *heldBody, heldBody);
        else link.socket->SendData(head, body);
        const size_t queued = link.socket->QueuedBytes();
        if (c.before == Before::KernelFull || c.before == Before::Cork) {
            EXPECT_EQ(queued, expected.size());
        } else if (partial) {
            EXPECT_GT(queued, 0u) << "the kernel took everything: no partial write seen";
            EXPECT_LT(queued, expected.size());
        } else {
            EXPECT_EQ(queued, 0u);
        }
        int64_t reported = 0;
        for (const auto& [sent, left] : link.events.progress) {
            reported += sent;
            EXPECT_EQ(left, static_cast<int64_t>(expected.size()) - reported);
        }
        EXPECT_EQ(reported, static_cast<int64_t>(expected.size() - queued));
        // The caller's buffers change at once (a held body is let go); the
        // bytes on their way must not.
        std::fill(head.begin(), head.end(), 'x');
        std::fill(body.begin(), body.end(), 'x');
        heldBody.reset();
        if (c.held) {
            EXPECT_FALSE(heldWatch.expired()) << "what waits of a held body is held, not copied";
        }
        cork.reset();

        ASSERT_TRUE(WaitUntil([&] {
            link.Read();
            return link.arrived.size() >= filler + expected.size() && link.events.sendCompletes == 1;
        }, 20000));
        EXPECT_EQ(link.arrived.size(), filler + expected.size());
        EXPECT_TRUE(link.arrived.compare(filler, std::string::npos, expected) == 0);
        EXPECT_EQ(link.socket->QueuedBytes(), 0u);
        EXPECT_TRUE(heldWatch.expired()) << "a body that has gone is let go";
    }
}

// A link that closes (reset by its owner, or released) while held bodies
// wait lets them go at once, sends nothing of them and raises nothing more.
TEST(Socket, AHeldBodyQueuedAtACloseIsLetGoAndNeverSent) {
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "released" : "reset");
        RawPeerLink link;
        const size_t filler = link.FillKernel();
        std::weak_ptr<const std::string> watches[2];
        for (std::weak_ptr<const std::string>& watch : watches) {
            auto body = std::make_shared<const std::string>(100000, 'h');
            watch = body;
            link.socket->SendData("HEAD", *body, body);
        }
        // What the kernel took before the close is all the peer may get.
        const size_t taken = 2 * (4 + 100000) - link.socket->QueuedBytes();
        ASSERT_GT(link.socket->QueuedBytes(), 100004u);
        for (const auto& watch : watches) EXPECT_FALSE(watch.expired());
        const size_t eventsBefore = link.events.events.size();
        if (release) link.socket.reset();
        else link.socket->Reset();
        for (const auto& watch : watches) EXPECT_TRUE(watch.expired());
        if (!release) {
            EXPECT_EQ(link.socket->QueuedBytes(), 0u);
        }
        // (The close resets the link: the peer may lose even what was taken.)
        RunFor(100);
        link.Read();
        EXPECT_LE(link.arrived.size(), filler + taken) << "nothing that waited left after the close";
        if (release) {
            EXPECT_EQ(link.events.events.size(), eventsBefore);
        }
    }
}

// A send made by a handler while a send's progress is reported goes after
// that send's bytes, even when the kernel took only part of them.
TEST(Socket, ASendFromAProgressHandlerFollowsTheSendItInterrupts) {
    struct Resender : Recorder {
        Socket* socket = nullptr;
        std::string extra = "AFTER";
        void SendProgress(Socket& s, int32_t i, int32_t sent, int32_t left) override {
            Recorder::SendProgress(s, i, sent, left);
            if (!extra.empty()) {
                std::string once;
                once.swap(extra);
                socket->SendData(once);
            }
        }
    };
    RawPeerLink link;
    Resender events;
    events.socket = link.socket.get();
    link.socket->setEventHandler(&events, 0);
    const std::string body = Pattern(8 * 1024 * 1024);
    link.socket->SendData("HEAD", body);
    ASSERT_GT(link.socket->QueuedBytes(), 0u) << "the kernel took everything: no partial write seen";
    ASSERT_TRUE(WaitUntil([&] {
        link.Read();
        return link.arrived.size() >= 4 + body.size() + 5 && events.sendCompletes >= 1;
    }, 20000));
    EXPECT_TRUE(link.arrived == "HEAD" + body + "AFTER");
}

// A send that meets a connection the peer has reset fails inside the call:
// the error is raised there, nothing of the send stays queued, and a handler
// that releases the socket from that error gets nothing more from it.
TEST(Socket, ASendThatMeetsAResetConnectionFailsInsideTheCallAndKeepsNothing) {
    for (const bool releaseInHandler : {false, true}) {
        SCOPED_TRACE(releaseInHandler ? "released by the handler" : "kept");
        struct Releaser : Recorder {
            SocketPtr* owner = nullptr;
            void Error(Socket& s, int32_t i, int32_t n, const std::string& d) override {
                Recorder::Error(s, i, n, d);
                if (owner) owner->reset();
            }
        } events;
        RawPeerLink link;
        if (releaseInHandler) events.owner = &link.socket;
        link.socket->setEventHandler(&events, 0);
        // The peer resets the connection; the socket hears of it only from its send.
        const linger reset{1, 0};
        ::setsockopt(link.peer, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        ::close(link.peer);
        link.peer = -1;
        pollfd hangUp{link.socket->Handle(), POLLIN, 0};
        ASSERT_GT(::poll(&hangUp, 1, 5000), 0);

        std::string body = Pattern(100000);
        link.socket->SendData("HEAD", body);
        ASSERT_FALSE(events.events.empty());
        EXPECT_EQ(events.events.back(), "Error") << "the failure is raised inside the send";
        EXPECT_TRUE(events.progress.empty());
        if (!releaseInHandler) {
            EXPECT_EQ(link.socket->QueuedBytes(), 0u);
            EXPECT_EQ(link.socket->State(), Socket::sckDisconnected);
        } else {
            EXPECT_FALSE(link.socket);
        }
        const size_t seen = events.events.size();
        RunFor(50);
        EXPECT_EQ(events.events.size(), seen) << "no completion or second report follows";
        EXPECT_EQ(events.sendCompletes, 0);
    }
}

// Sends that complete before the event loop runs again are reported by one
// posted notice, one SendComplete each, never inside a send.
TEST(Socket, EachSendThatCompletesGetsItsOwnReportFromTheLoop) {
    Acceptor server;
    Recorder client;
    SocketPtr socket = ConnectedTo(server, client, 0);
    ASSERT_TRUE(server.accepted);
    client.inSendCall = true;
    for (const char* message : {"one,", "two,", "three,"}) socket->SendData(message);
    client.inSendCall = false;
    EXPECT_EQ(socket->QueuedBytes(), 0u);
    EXPECT_EQ(client.sendCompletes, 0);
    ASSERT_TRUE(WaitUntil([&] { return client.sendCompletes == 3; }));
    EXPECT_FALSE(client.completeInsideSend);
    RunFor(30);
    EXPECT_EQ(client.sendCompletes, 3);
    ASSERT_TRUE(WaitUntil([&] { return server.acceptedEvents.received == "one,two,three,"; }));
}


namespace {
bool KernelCorked(const Socket& socket) {
    int corked = 0;
    socklen_t size = sizeof corked;
    return ::getsockopt(socket.Handle(), IPPROTO_TCP, TCP_CORK, &corked, &size) == 0 && corked != 0;
}
}  // namespace

// A lone send is pushed at once. The sends that follow it in the same pass
// of the loop are a burst: the descriptor is corked from the second one on,
// so that the kernel joins each message's last part segment to the next
// message, and the pass's completion notice takes the cork off (what it
// held leaves then); a close pushes it too.
TEST(Socket, ASendBurstInOnePassIsCorkedUntilItsCompletionNotice) {
    Acceptor server;
    Recorder client;
    SocketPtr socket = ConnectedTo(server, client, 0);
    ASSERT_TRUE(server.accepted);
    const std::string large = Pattern(65540);
    std::string expected;

    socket->SendData(large);
    expected += large;
    EXPECT_FALSE(KernelCorked(*socket)) << "a lone send is pushed at once";
    ASSERT_TRUE(WaitUntil([&] { return client.sendCompletes == 1; }));

    std::vector<bool> corkedAfter;
    for (const std::string& message : {large, std::string("small,"), large}) {
        socket->SendData(message);
        expected += message;
        corkedAfter.push_back(KernelCorked(*socket));
    }
    EXPECT_EQ(corkedAfter, (std::vector<bool>{false, true, true}));
    ASSERT_TRUE(WaitUntil([&] { return client.sendCompletes == 4; }));
    EXPECT_FALSE(KernelCorked(*socket)) << "the completion notice takes the cork off";
    ASSERT_TRUE(WaitUntil([&] { return server.acceptedEvents.received.size() >= expected.size(); }));
    EXPECT_TRUE(server.acceptedEvents.received == expected);

    // A burst closed before its notice arrives: the close pushes what the cork held.
    server.accepted->SendData("first,");
    server.accepted->SendData("last");
    EXPECT_TRUE(KernelCorked(*server.accepted));
    server.accepted->Reset();
    ASSERT_TRUE(WaitUntil([&] { return !client.events.empty() && client.events.back() == "Closed"; }));
    EXPECT_EQ(client.received, "first,last");
}
