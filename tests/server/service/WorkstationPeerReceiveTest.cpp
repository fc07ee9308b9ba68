// The scripted workstation's receive path, which the server's tests and the
// push benchmark lean on: frames taken out of what came in whatever pieces
// the records and the reads cut them, a room that is reused once grown.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Frame.h"
#include "ReceiveBuffer.h"
#include "SecureSession.h"
#include "SiteLinkKey.h"
#include "WorkstationPeer.h"

namespace {
// The server's end of a secure link on a descriptor, driven by hand so that
// the test decides where its records are cut on the way.
class ServerEnd {
public:
    ServerEnd(std::shared_ptr<const SiteLinkKey> key, int fd) : m_session(std::move(key), SecureSession::Role::Server), m_fd(fd) {}

    bool Handshake() {
        for (;;) {
            const SecureSession::Step step = m_session.Handshake();
            std::string out;
            m_session.TakeOutput(out);
            if (!WriteAll(out) || step == SecureSession::Step::Failed) return false;
            if (step == SecureSession::Step::Done) return true;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return false;
            char chunk[16384];
            const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0) return false;
            m_session.Received(chunk, static_cast<size_t>(got));
        }
    }
    // The records of the frames, as the wire carries them.
    std::string Records(const std::vector<std::string>& messages) {
        std::string frames;
        for (const std::string& message : messages) frames += Frame::Encode(message);
        const iovec piece{frames.data(), frames.size()};
        std::string wire;
        if (m_session.Write(&piece, 1)) m_session.TakeOutput(wire);
        return wire;
    }
    bool WriteAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

private:
    SecureSession m_session;
    int m_fd;
};

std::string Message(const std::string& cmd, size_t paramBytes, char fill) {
    return std::string("FILE_UPLOAD") + '\0' + cmd + '\0' + std::string(paramBytes, fill);
}

struct SecurePair : ::testing::Test {
    int fds[2] = {-1, -1};
    Probe::WorkstationPeer peer;
    std::unique_ptr<ServerEnd> server;

    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        const auto key = std::make_shared<const SiteLinkKey>("SiteKeyA", "SiteKeyB");
        server = std::make_unique<ServerEnd>(key, fds[1]);
        bool serverDone = false;
        std::thread serverSide([&] { serverDone = server->Handshake(); });
        peer.Adopt(fds[0]);
        const bool clientDone = peer.Secure(key, false, 10000);
        serverSide.join();
        ASSERT_TRUE(clientDone && serverDone);
    }
    void TearDown() override {
        peer.Close();
        if (fds[1] >= 0) ::close(fds[1]);
    }
};

// Messages sent as one wire, cut into separate writes.
struct WireCase {
    std::string what;
    std::vector<std::string> messages;
    std::vector<size_t> cuts;  // where the wire is cut into separate writes
};

// Receives the next message into received and notes it whole (as it was sent) in arrived.
bool TakeMessage(Probe::WorkstationPeer& peer, Probe::Message& received, std::vector<std::string>& arrived,
                 int timeoutMs) {
    if (!peer.ReceiveInto(received, timeoutMs)) return false;
    arrived.push_back("FILE_UPLOAD" + std::string(1, '\0') + received.cmd + '\0' + received.params);
    return true;
}
}  // namespace

// Frames arrive in pieces that cut their records and the reads anywhere:
// each message is handed over whole, in order, once its last byte came.
TEST_F(SecurePair, AMessageCutAcrossRecordsAndReadsArrivesWhole) {
    const std::vector<WireCase> cases = {
        {"a record's header cut", {Message("FILE_DATA", 100, 'a')}, {2}},
        {"a block over four records, cut inside the second and the fourth",
         {Message("FILE_DATA", 65536, 'b')}, {20000, 60000}},
        {"a large message after a small one in the same record",
         {Message("FILE_MORE", 5, 'c'), Message("FILE_DATA", 300000, 'd')}, {100000}},
        {"a keep-alive between two messages, cut in the middle of the second",
         {Message("PING", 3, 'e'), "", Message("FILE_DATA", 40000, 'f')}, {30}},
    };
    Probe::Message received;  // one message object for every case: its room is reused
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> expected, arrived;
        for (const std::string& message : c.messages)
            if (!message.empty()) expected.push_back(message);  // keep-alives are not handed over
        const auto take = [&](int timeoutMs) { return TakeMessage(peer, received, arrived, timeoutMs); };
        const std::string wire = server->Records(c.messages);
        ASSERT_FALSE(wire.empty());
        size_t at = 0;
        for (const size_t cut : c.cuts) {
            ASSERT_TRUE(server->WriteAll(std::string_view(wire).substr(at, cut - at)));
            at = cut;
            while (take(0)) {
            }
        }
        // The last piece may be more than the socket holds: it is written while the peer reads.
        bool written = false;
        std::thread writer([&] { written = server->WriteAll(std::string_view(wire).substr(at)); });
        while (arrived.size() < expected.size() && take(10000)) {
        }
        if (arrived.size() < expected.size()) peer.Close();  // the writer stops too
        writer.join();
        ASSERT_TRUE(written);
        ASSERT_EQ(arrived.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(arrived[i] == expected[i]) << "message " << i << ": " << arrived[i].size() << " bytes, sent "
                                                   << expected[i].size();
        EXPECT_FALSE(take(0)) << "more than was sent";
    }
}

// Inside the secure link too the peer is woken only once the frame it waits
// for can have come whole: while a block's records are on their way, the
// socket's low-water is what must still come at least (each record adds its
// header and tag to the plaintext, so a little less), never more, or the
// frame's last bytes would not wake it. Before the first record has come
// whole the frame's length is not known yet, and any bytes wake it.
TEST_F(SecurePair, APartlyArrivedFrameWakesThePeerOnlyWhenItCanBeWhole) {
    struct Case {
        std::string what;
        long cut;          // where the wire is cut: bytes from its start, or (negative) from its end
        bool lengthKnown;  // the frame's header has been decrypted by then
    };
    const std::vector<Case> cases = {
        {"inside the first record", 100, false},
        {"inside the second record", 20000, true},
        {"inside the last record", -10, true},
    };
    Probe::Message received;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string wire = server->Records({Message("FILE_DATA", 65536, 'g')});
        const size_t at = c.cut >= 0 ? static_cast<size_t>(c.cut) : wire.size() - static_cast<size_t>(-c.cut);
        const size_t coming = wire.size() - at;
        ASSERT_TRUE(server->WriteAll(std::string_view(wire).substr(0, at)));
        ASSERT_FALSE(peer.ReceiveInto(received, 0));
        int lowWater = 0;
        socklen_t size = sizeof lowWater;
        ASSERT_EQ(::getsockopt(peer.Fd(), SOL_SOCKET, SO_RCVLOWAT, &lowWater, &size), 0);
        EXPECT_LE(static_cast<size_t>(lowWater), coming);
        // At most five records, each 22 bytes more than its plaintext.
        if (c.lengthKnown) {
            EXPECT_GE(static_cast<size_t>(lowWater) + 5 * 22, coming);
        }
        ASSERT_TRUE(server->WriteAll(std::string_view(wire).substr(at)));
        ASSERT_TRUE(peer.ReceiveInto(received, 10000));
        EXPECT_EQ(received.params.size(), 65536u);
    }
}

// On a plain link the peer is woken only once the frame it waits for has come
// whole: a frame cut anywhere still arrives, and a short frame after a long
// one is not held back by what the long one lacked.
TEST(PlainLink, AFrameCutAnywhereArrivesAndAShortOneAfterALongOneIsNotHeldBack) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    Probe::WorkstationPeer peer;
    ASSERT_TRUE(peer.Connect("127.0.0.1", ntohs(address.sin_port)));
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    ASSERT_GE(server, 0);
    const auto write = [&](std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(server, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    };
    const std::vector<WireCase> cases = {
        {"the header cut", {Message("FILE_DATA", 100, 'a')}, {2}},
        {"a block cut twice", {Message("FILE_DATA", 65536, 'b')}, {3000, 65000}},
        {"a short message after a long one, apart", {Message("FILE_DATA", 300000, 'c'), Message("FILE_MORE", 5, 'd')},
         {300026}},
        {"a keep-alive, then a message cut in its header", {"", Message("PING", 3, 'e')}, {6}},
    };
    Probe::Message received;
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string wire;
        std::vector<std::string> expected, arrived;
        for (const std::string& message : c.messages) {
            wire += Frame::Encode(message);
            if (!message.empty()) expected.push_back(message);
        }
        const auto take = [&](int timeoutMs) { return TakeMessage(peer, received, arrived, timeoutMs); };
        size_t at = 0;
        for (const size_t cut : c.cuts) {
            ASSERT_TRUE(write(std::string_view(wire).substr(at, cut - at)));
            at = cut;
            while (take(100)) {
            }
        }
        bool written = false;
        std::thread writer([&] { written = write(std::string_view(wire).substr(at)); });
        while (arrived.size() < expected.size() && take(10000)) {
        }
        writer.join();
        ASSERT_TRUE(written);
        ASSERT_EQ(arrived.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(arrived[i] == expected[i]) << "message " << i;
    }
    ::close(server);
}

// Once the room has grown, reading it empty puts the offset back at its
// start: a stream of blocks is received into the same bytes every time.
TEST(ReceiveBuffer, ReadEmptyItStartsAgainAtTheFrontOfTheSameRoom) {
    Probe::ReceiveBuffer buffer;
    const std::string block(65536, 'x');
    char* first = buffer.Room(block.size());
    for (int round = 0; round < 50; ++round) {
        char* room = buffer.Room(block.size());
        ASSERT_EQ(room, first) << "round " << round;
        std::memcpy(room, block.data(), block.size());
        buffer.Filled(block.size());
        buffer.Consume(4);
        buffer.Consume(block.size() - 4);
        EXPECT_TRUE(buffer.Unread().empty());
    }
}

// Unread bytes are kept in order when the room behind them runs short: they
// move to the front, or the room grows, and nothing read is seen again.
TEST(ReceiveBuffer, UnreadBytesSurviveMakingRoomBehindThem) {
    struct Case {
        std::string what;
        size_t first, consumed, second;
    };
    const std::vector<Case> cases = {
        {"the unread rest moves to the front", 1000, 900, 950},
        {"the room grows for a large message after a small one", 1000, 10, 300000},
        {"nothing read yet, and more than the room", 4000, 0, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Probe::ReceiveBuffer buffer;
        std::string sent;
        for (size_t i = 0; i < c.first + c.second; ++i) sent += static_cast<char>('a' + i % 23);
        std::memcpy(buffer.Room(c.first), sent.data(), c.first);
        buffer.Filled(c.first);
        buffer.Consume(c.consumed);
        std::memcpy(buffer.Room(c.second), sent.data() + c.first, c.second);
        buffer.Filled(c.second);
        EXPECT_EQ(buffer.Unread(), std::string_view(sent).substr(c.consumed));
    }
}
