// The secure link inside the socket: the key derivation, a link between two
// ends of the same keys, and the refusals (other keys, a plain peer, garbage,
// a handshake that never ends), and the server's handshake steps on the
// handshake workers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/tcp.h>
#include <malloc.h>
#include <openssl/evp.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <QAbstractEventDispatcher>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EpollEventDispatcher.h"
#include "Frame.h"
#include "GlobalsChecksum.h"
#include "HandshakeGate.h"
#include "HandshakeWorkers.h"
#include "NetTestSupport.h"
#include "SecureSession.h"
#include "SiteLinkKey.h"
#include "Registry.h"
#include "RegistryKeys.h"
#include "Socket.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace {
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

std::shared_ptr<const SiteLinkKey> KeyOf(const std::string& leading, const std::string& trailing) {
    return std::make_shared<const SiteLinkKey>(leading, trailing);
}

struct End : SocketEvent {
    std::vector<std::string> events;
    std::string received;
    int32_t error = 0;
    std::string errorText;
    int sendCompletes = 0;
    void Error(Socket&, int32_t, int32_t number, const std::string& text) override {
        events.push_back("Error");
        error = number;
        errorText = text;
    }
    void Closed(Socket&, int32_t) override { events.push_back("Closed"); }
    void Connected(Socket&, int32_t) override { events.push_back("Connected"); }
    void DataReceived(Socket&, int32_t, std::string_view data) override { received += data; }
    void SendComplete(Socket&, int32_t) override { ++sendCompletes; }
};

// A listener whose accepted socket runs the secure link with its key (none: plain).
struct SecureAcceptor : SocketEvent {
    SocketPtr listener{new Socket};
    SocketPtr accepted;
    End events;
    std::shared_ptr<const SiteLinkKey> key;
    std::string greeting;  // sent at once on acceptance, as the server's "HELLO" is
    explicit SecureAcceptor(std::shared_ptr<const SiteLinkKey> linkKey, std::string hello = {})
        : key(std::move(linkKey)), greeting(std::move(hello)) {
        listener->setEventHandler(this, -1);
        listener->Listen(0, "127.0.0.1");
    }
    void ConnectionRequest(Socket&, int32_t, int32_t id) override {
        accepted.reset(new Socket);
        accepted->setEventHandler(&events, 0);
        accepted->Accept(id);
        if (key) accepted->SecureWith(key);
        if (!greeting.empty()) accepted->SendData(greeting);
    }
    int Port() const { return listener->LocalPort(); }
};

SocketPtr SecureClient(std::shared_ptr<const SiteLinkKey> key, int port, End& events, int32_t limitMs = 0) {
    SocketPtr socket(new Socket);
    socket->setEventHandler(&events, 1);
    socket->SecureWith(std::move(key), limitMs);
    socket->Connect("127.0.0.1", port);
    return socket;
}

// True once the peer has closed, what it sent before read and dropped.
bool ClosedAfterItsBytes(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0) continue;
        return n == 0 || errno != EAGAIN;
    }
}

// Both ends of a secure link in memory, through their handshake.
bool Handshaken(SecureSession& client, SecureSession& server) {
    std::string wire;
    for (int flight = 0; flight < 4; ++flight) {
        SecureSession& from = flight % 2 == 0 ? client : server;
        SecureSession& to = flight % 2 == 0 ? server : client;
        from.Handshake();
        wire.clear();
        from.TakeOutput(wire);
        to.Received(wire.data(), wire.size());
    }
    return server.Established() && client.Established();
}

// Every handshake worker held by a step of its own until the holder goes (or Release).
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

// A secure server and a client of its key whose handshake step waits for
// the held workers: the server's end has read the client's first flight.
struct StepAway {
    HeldWorkers held;
    SecureAcceptor server{KeyOf("SiteKeyA", "SiteKeyB"), "greeting"};
    End client;
    SocketPtr socket = SecureClient(KeyOf("SiteKeyA", "SiteKeyB"), server.Port(), client);
    bool Ready() {
        if (!WaitUntil([&] { return server.accepted != nullptr; })) return false;
        RunFor(300);
        return server.accepted->Handshaking();
    }
};

// A raw client of the secure link, its handshake taken step by step.
struct RawSecureClient {
    int fd;
    SecureSession session;
    RawSecureClient(int port, std::shared_ptr<const SiteLinkKey> key)
        : fd(RawConnect(port)), session(std::move(key), SecureSession::Role::Client) {}
    ~RawSecureClient() { ::close(fd); }
    // Sends the ClientHello and takes in the server's flight: only the Finished is owed.
    bool OwesItsFinished() {
        session.Handshake();
        std::string hello;
        session.TakeOutput(hello);
        WriteAll(fd, hello);
        return WaitUntil([&] {
            char bytes[4096];
            ssize_t n;
            while ((n = ::recv(fd, bytes, sizeof(bytes), MSG_DONTWAIT)) > 0) session.Received(bytes, static_cast<size_t>(n));
            return session.Handshake() == SecureSession::Step::Done;
        });
    }
    // What the session made and has not sent yet.
    std::string Output() {
        std::string out;
        session.TakeOutput(out);
        return out;
    }
};

// While every place is held and a link waits, places are taken back: the
// oldest first (the others too when no handshake ended meanwhile).
void TakeEveryPlaceBack() {
    HandshakeGate& gate = HandshakeGate::ForThisThread();
    ASSERT_EQ(gate.UnderWay(), 1u) << "the link's own place";
    std::vector<uint64_t> held;
    while (gate.UnderWay() < HandshakeGate::kAtOnce) held.push_back(gate.Enter([](uint64_t) { return true; }));
    EXPECT_EQ(gate.Enter([](uint64_t) { return false; }), 0u);
    RunFor(static_cast<int>(HandshakeGate::kFreshMs) + 200);
    EXPECT_LT(gate.UnderWay(), HandshakeGate::kAtOnce);
    for (uint64_t ticket : held) gate.Leave(ticket);
}

std::string Refusal(int port, const std::string& cause) {
    return "Secure link with 127.0.0.1:" + std::to_string(port) + " refused: " + cause;
}
}  // namespace

TEST(SiteLinkKey, IsTheHkdfOfTheTwoKeysAndNamedByADigestOfIt) {
    struct Case {
        const char* leading;
        const char* trailing;
        const char* key;
        const char* identity;
    } cases[] = {
        {"SiteKeyA", "SiteKeyB", "698b5a4094592f1c64747801105a148ab56b8614fa2711080b07aaa6cc3db629",
         "access-tessaly/94ff32b1"},
        {"SiteKeyB", "SiteKeyA", "d935a914bcdb1c4de147d965e152bd230bcfca3af61bbe7c0a378f1a41810d0c",
         "access-tessaly/290134d1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.leading) + "/" + c.trailing);
        const SiteLinkKey key(c.leading, c.trailing);
        EXPECT_EQ(Hex(key.Key()), c.key);
        EXPECT_EQ(key.Identity(), c.identity);
        EXPECT_NE(key.Context(), nullptr);
    }
}

TEST(SiteLinkKey, ASitesKeysAreReadAtMostOnceAnIntervalAndAChangeCountsAfterIt) {
    TempDir root;
    ::chmod(root.Path().c_str(), 0755);
    const ScopedEnvironment machineRoot("TESSALY_ROOT", root.Path());
    const auto setKeys = [](const Globals::CheckKeys& keys) {
        return Reg::SetSecrets({{RegistryKeys::CheckValuePrefix, Reg::RegValue::String(keys.first)},
                                {RegistryKeys::CheckValueSuffix, Reg::RegValue::String(keys.second)}});
    };
    using Clock = std::chrono::steady_clock;
    // The key the site has once a look has seen it (a look within the
    // interval may still give the keys before).
    const auto keyAfterLooks = [](const std::string& identity) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(SiteLinkKey::KeysLookIntervalMs + 5000);
        for (;;) {
            std::shared_ptr<const SiteLinkKey> key = SiteLinkKey::ForThisSite();
            if ((key ? key->Identity() : std::string()) == identity || Clock::now() > deadline) return key;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    const SiteLinkKey first("SiteKeyA", "SiteKeyB"), second("SiteKeyB", "SiteKeyA");

    ASSERT_EQ(setKeys({"SiteKeyA", "SiteKeyB"}), 0);
    const auto seen = keyAfterLooks(first.Identity());
    const auto seenAt = Clock::now();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->Identity(), first.Identity());
    EXPECT_EQ(SiteLinkKey::ForThisSite(), seen) << "the same keys give the same key";

    ASSERT_EQ(setKeys({"SiteKeyB", "SiteKeyA"}), 0);
    const auto soon = SiteLinkKey::ForThisSite();
    if (Clock::now() - seenAt < std::chrono::milliseconds(SiteLinkKey::KeysLookIntervalMs / 2)) {
        EXPECT_EQ(soon, seen) << "read again within the interval";
    }
    const auto changed = keyAfterLooks(second.Identity());
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->Identity(), second.Identity());

    // Back to the built-in keys: the plain link again.
    ASSERT_EQ(setKeys(Globals::BuiltInCheckValueKeys()), 0);
    EXPECT_EQ(keyAfterLooks(""), nullptr);
}

TEST(SecureSession, AfterABulkTransferAnIdleSessionKeepsNoRoomOfItsSize) {
    // A server holds a session for each of thousands of workstations, long
    // after a file push to them has ended.
    // What comes is handed over, or read straight into the session's room
    // while the bulk flows (as the socket reads it).
    for (const bool straight : {false, true}) {
        SCOPED_TRACE(straight ? "read straight into its room" : "handed over");
        const auto key = KeyOf("SiteKeyA", "SiteKeyB");
        SecureSession server(key, SecureSession::Role::Server), client(key, SecureSession::Role::Client);
        ASSERT_TRUE(Handshaken(client, server));
        std::string wire, plain(65536, '\0');
        const std::string bulk(256 * 1024, 'b'), small(40, 's');
        wire.reserve(2 * bulk.size());
        int intoRoom = 0;
        const auto pass = [&](const std::string& bytes) {
            const iovec piece{const_cast<char*>(bytes.data()), bytes.size()};
            ASSERT_TRUE(server.Write(&piece, 1));
            wire.clear();
            server.TakeOutput(wire);
            size_t read = 0;
            for (size_t at = 0; at < wire.size(); at += plain.size()) {
                size_t size = std::min(plain.size(), wire.size() - at);
                char* const room = straight ? client.StreamRoom(size) : nullptr;
                if (room) {
                    std::memcpy(room, wire.data() + at, size);
                    client.StreamRoomFilled(size);
                    ++intoRoom;
                } else {
                    client.Received(wire.data() + at, size);
                }
                long got;
                while ((got = client.Read(plain.data(), plain.size())) > 0) read += static_cast<size_t>(got);
            }
            ASSERT_EQ(read, bytes.size());
        };
        // Each pass of the bulk ends with a short read (what is left of its
        // records): a receiver that idles from then on keeps no input room of
        // the bulk's size, and after a small message neither end keeps one.
        const size_t before = ::mallinfo2().uordblks;
        for (int chunk = 0; chunk < 16; ++chunk) pass(bulk);
        EXPECT_LT(client.InputRoom(), 16u * 1024) << "input room kept after the bulk";
        pass(small);
        const size_t after = ::mallinfo2().uordblks;
        EXPECT_LT(after, before + 16 * 1024) << "kept after the transfer: " << (after - before) / 1024 << " KiB";
        EXPECT_EQ(intoRoom > 0, straight) << intoRoom << " reads straight into the room";
    }
}

TEST(SecureSession, AStreamOfMessagesTakesTwoRoomsOfItsRecordsSizeAndNoMore) {
    // A link hands the session's records over and keeps its emptied room
    // for the next ones (SocketSecureLink does so between the messages of a
    // stream): rooms just as large as a message's records, made once. Grown
    // as the records came, a 64 KiB message's room doubled to 128 KiB.
    const auto key = KeyOf("SiteKeyA", "SiteKeyB");
    SecureSession server(key, SecureSession::Role::Server), client(key, SecureSession::Role::Client);
    ASSERT_TRUE(Handshaken(client, server));
    const std::string head(4, 'h'), body(65536, 'b');
    const iovec message[] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
    const size_t records = body.size() / SecureSession::kRecordPlaintext + 1;
    const size_t wire = head.size() + body.size() + records * SecureSession::kRecordExtra;
    std::string out;
    std::set<const char*> rooms;
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        ASSERT_TRUE(server.Write(message, 2));
        server.TakeOutput(out);
        ASSERT_EQ(out.size(), wire);
        EXPECT_LT(out.capacity(), wire + 4096);
        rooms.insert(out.data());
        out.clear();
    }
    EXPECT_LE(rooms.size(), 2u) << "rooms made for the stream";
}

TEST(SecureSession, LinksThatSendInTurnKeepNoRoomAndShareTheThreadsRooms) {
    // A logon storm's links each send a few small messages in turn (as
    // SocketSecureLink does: the session's records taken into the link's
    // room, the rooms given back once all has left): no link keeps a room,
    // and the records of all of them are made in the thread's few.
    const auto key = KeyOf("SiteKeyA", "SiteKeyB");
    // On a thread of its own: the rooms other cases left to this one's are not counted.
    std::thread([&] {
        constexpr int kLinks = 8;
        std::vector<std::unique_ptr<SecureSession>> servers, clients;
        for (int i = 0; i < kLinks; ++i) {
            servers.push_back(std::make_unique<SecureSession>(key, SecureSession::Role::Server));
            clients.push_back(std::make_unique<SecureSession>(key, SecureSession::Role::Client));
            ASSERT_TRUE(Handshaken(*clients.back(), *servers.back()));
            servers.back()->LetOutputRoomGo();  // its flights have left
        }
        std::set<const char*> rooms;
        for (const size_t size : {40, 3000, 200}) {
            const std::string message(size, 'm');
            const iovec piece{const_cast<char*>(message.data()), message.size()};
            for (int i = 0; i < kLinks; ++i) {
                SCOPED_TRACE("link " + std::to_string(i) + ", " + std::to_string(size) + " bytes");
                ByteRoom link;
                ASSERT_TRUE(servers[static_cast<size_t>(i)]->Write(&piece, 1));
                servers[static_cast<size_t>(i)]->TakeOutput(link);
                ASSERT_EQ(link.Size(), size + SecureSession::kRecordExtra);
                rooms.insert(link.Data());
                // All of it left.
                SecureSession::GiveBackRoom(link);
                servers[static_cast<size_t>(i)]->LetOutputRoomGo();
                EXPECT_EQ(link.Capacity() + servers[static_cast<size_t>(i)]->OutputRoom(), 0u) << "room kept by the link";
            }
        }
        EXPECT_LT(rooms.size(), static_cast<size_t>(kLinks)) << "rooms the links' records were made in";
    }).join();
}

namespace {
// The plaintext sizes of the records on the wire, in order.
std::vector<size_t> RecordPlaintexts(const std::string& wire) {
    constexpr size_t kHeader = 5, kTypeAndTag = 17;
    std::vector<size_t> sizes;
    for (size_t at = 0; at + kHeader <= wire.size();) {
        const size_t length = static_cast<unsigned char>(wire[at + 3]) * 256u + static_cast<unsigned char>(wire[at + 4]);
        sizes.push_back(length - kTypeAndTag);
        at += kHeader + length;
    }
    return sizes;
}
}  // namespace

TEST(SecureSession, AWriteJoinsOnlyShortPiecesAndSealsALargeOneWhereItLiesFromARecordsStart) {
    // Each record costs both ends a pass of the cipher and 22 bytes more
    // on the wire: short pieces (a frame's header, small messages, a large
    // piece's short tail) share records. A piece of a record's worth or more
    // starts a record and is sealed where it lies, its short end last; the
    // join before it is a record of its own, so that the reader can hand
    // up the header and open the body straight into its owner's room (not a
    // record's worth copied into the join here, and the body's start copied
    // again there).
    const auto key = KeyOf("SiteKeyA", "SiteKeyB");
    SecureSession server(key, SecureSession::Role::Server), client(key, SecureSession::Role::Client);
    ASSERT_TRUE(Handshaken(client, server));
    constexpr size_t R = SecureSession::kRecordPlaintext;
    struct Case {
        std::string what;
        std::vector<size_t> pieces;
        std::vector<size_t> records;  // plaintext of each record, in order
    };
    const std::vector<Case> cases = {
        {"a small frame", {4, 30}, {34}},
        {"a file block's frame", {4, 65558}, {4, R, R, R, R, 22}},
        {"a frame of whole records", {4, 4 * R}, {4, R, R, R, R}},
        {"two frames, the first one's short tail and the second one's header in one record",
         {4, 20000, 4, 70000},
         {4, R, 20000 - R + 4, R, R, R, R, 70000 % R}},
        {"a record's worth exactly, then a header", {R, 4, 100}, {R, 104}},
        {"short pieces that fill a record before the last", {16000, 1000}, {R, 616}},
    };
    constexpr size_t kRecordExtra = 22;  // header, content type and tag
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> bytes;
        std::vector<iovec> pieces;
        std::string sent;
        for (const size_t size : c.pieces) {
            bytes.emplace_back(size, '\0');
            for (size_t i = 0; i < size; ++i) bytes.back()[i] = static_cast<char>(sent.size() + i * 7);
            sent += bytes.back();
        }
        for (std::string& piece : bytes) pieces.push_back(iovec{piece.data(), piece.size()});
        ASSERT_TRUE(server.Write(pieces.data(), pieces.size()));
        std::string wire;
        server.TakeOutput(wire);
        EXPECT_EQ(wire.size(), sent.size() + c.records.size() * kRecordExtra);
        EXPECT_EQ(RecordPlaintexts(wire), c.records);
        client.Received(wire.data(), wire.size());
        std::string received(sent.size() + 1, '\0');
        size_t got = 0;
        long n;
        while ((n = client.Read(received.data() + got, received.size() - got)) > 0) got += static_cast<size_t>(n);
        received.resize(got);
        EXPECT_TRUE(received == sent) << got << " bytes, sent " << sent.size();
    }
}

TEST(SecureSession, RecordsSplitAcrossReadsAtEveryByteComeOutWhole) {
    // What came is kept until the library reads its records: a read may end
    // anywhere in a record (its header too), the next read's bytes follow
    // it, and a reader that took only part of the plaintext leaves records
    // unread when more comes. A record of the most plaintext one carries,
    // then a short one, cut at every byte.
    const auto key = KeyOf("SiteKeyA", "SiteKeyB");
    SecureSession server(key, SecureSession::Role::Server), client(key, SecureSession::Role::Client);
    ASSERT_TRUE(Handshaken(client, server));
    std::string sent(SecureSession::kRecordPlaintext + 100, '\0');
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
    const iovec piece{sent.data(), sent.size()};
    enum class Reader { BetweenReads, AfterBoth, OneByteBetween };
    std::string plain(sent.size() + 1, '\0');
    const auto readAll = [&](size_t& got) {
        long n;
        while ((n = client.Read(plain.data() + got, plain.size() - got)) > 0) got += static_cast<size_t>(n);
        return n;
    };
    for (const Reader reader : {Reader::BetweenReads, Reader::AfterBoth, Reader::OneByteBetween}) {
        ASSERT_TRUE(server.Write(&piece, 1));
        std::string wire;
        server.TakeOutput(wire);
        for (size_t cut = 1; cut < wire.size(); ++cut) {
            if (cut > 1) {
                ASSERT_TRUE(server.Write(&piece, 1));
                wire.clear();
                server.TakeOutput(wire);
            }
            size_t got = 0;
            client.Received(wire.data(), cut);
            if (reader == Reader::BetweenReads) {
                ASSERT_EQ(readAll(got), 0);
            }
            if (reader == Reader::OneByteBetween) {
                const long n = client.Read(plain.data(), 1);
                ASSERT_GE(n, 0);
                got = static_cast<size_t>(n);
            }
            client.Received(wire.data() + cut, wire.size() - cut);
            ASSERT_EQ(readAll(got), 0) << "cut at " << cut << ": " << client.Failure();
            ASSERT_EQ(got, sent.size()) << "cut at " << cut << ", reader " << static_cast<int>(reader);
            ASSERT_TRUE(std::string_view(plain.data(), got) == sent) << "cut at " << cut;
        }
    }
}

TEST(SecureSession, ABulkReadStraightIntoItsRoomComesOutWholeWhereverTheReadsEnd) {
    // While a bulk flows in, the socket reads it straight into the session's
    // room (StreamRoom) instead of handing it over: a read may end anywhere
    // in a record, the next one (straight in or handed over) follows it, and
    // what a reader left unread is not overwritten. A bulk's first read is
    // handed over, the second goes straight in and ends inside a record, the
    // third ends at every byte of the record after it, the fourth brings the
    // rest.
    const auto key = KeyOf("SiteKeyA", "SiteKeyB");
    SecureSession server(key, SecureSession::Role::Server), client(key, SecureSession::Role::Client);
    ASSERT_TRUE(Handshaken(client, server));
    std::string sent(6 * SecureSession::kRecordPlaintext + 100, '\0');
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 13 + i / 241);
    const iovec piece{sent.data(), sent.size()};
    constexpr size_t kFirst = 33000, kSecond = 40000, kRecordWire = SecureSession::kRecordPlaintext + 22;
    std::string plain(sent.size() + 1, '\0'), wire;
    const auto readAll = [&](size_t& got) {
        long n;
        while ((n = client.Read(plain.data() + got, plain.size() - got)) > 0) got += static_cast<size_t>(n);
        return n;
    };
    // A reader that reads only at the end has every read handed over (the
    // cut test above covers those at every byte): a few cuts show it.
    enum class Reader { BetweenReads, AfterAll };
    const std::vector<size_t> someCuts = {1, 5, 6, kRecordWire / 2, kRecordWire - 1, kRecordWire};
    for (const Reader reader : {Reader::BetweenReads, Reader::AfterAll}) {
        for (size_t cut = 1; cut <= kRecordWire; ++cut) {
            if (reader == Reader::AfterAll && std::find(someCuts.begin(), someCuts.end(), cut) == someCuts.end()) continue;
            ASSERT_TRUE(server.Write(&piece, 1));
            wire.clear();
            server.TakeOutput(wire);
            size_t got = 0, at = 0;
            int straight = 0;
            for (const size_t size : {kFirst, kSecond, cut, wire.size() - kFirst - kSecond - cut}) {
                size_t room = size;
                if (char* const into = client.StreamRoom(room); into && room == size) {
                    std::memcpy(into, wire.data() + at, size);
                    client.StreamRoomFilled(size);
                    ++straight;
                } else {
                    client.Received(wire.data() + at, size);
                }
                at += size;
                if (reader == Reader::BetweenReads) {
                    ASSERT_EQ(readAll(got), 0) << "cut at " << cut << ": " << client.Failure();
                }
            }
            ASSERT_EQ(readAll(got), 0) << "cut at " << cut << ": " << client.Failure();
            ASSERT_EQ(got, sent.size()) << "cut at " << cut << ", reader " << static_cast<int>(reader);
            ASSERT_TRUE(std::string_view(plain.data(), got) == sent) << "cut at " << cut;
            // A room is offered only for a drained input after a large read.
            ASSERT_EQ(straight, reader == Reader::BetweenReads ? 2 : 0) << "cut at " << cut;
        }
    }
}

TEST(SecureSession, ASessionThatHasSeenNoBytesHoldsNoSslObjectYet) {
    // A server makes a session for each link it accepts; one that never
    // speaks costs it nothing of OpenSSL's (some 9 KiB each once made).
    const auto key = KeyOf("SiteKeyA", "SiteKeyB");
    constexpr int kSessions = 200;
    std::vector<std::unique_ptr<SecureSession>> silent;
    silent.reserve(kSessions);
    const size_t before = ::mallinfo2().uordblks;
    for (int i = 0; i < kSessions; ++i)
        silent.push_back(std::make_unique<SecureSession>(key, SecureSession::Role::Server));
    const size_t after = ::mallinfo2().uordblks;
    EXPECT_LT(after - before, kSessions * 1024u) << "per session: " << (after - before) / kSessions << " bytes";
    EXPECT_FALSE(silent.front()->Failed());
}

TEST(SecureSession, AnEstablishedSessionHoldsLittleMoreThanItsRecordsKeys) {
    // A server holds a session for each of thousands of workstations all
    // day; once the link seals and opens its own records nothing of the
    // library's handshake is asked again, and keeping it cost each end
    // several KiB (and a storm's loop the caches it filled). Its records
    // need only their keys: the cipher's contexts are the thread's, keyed
    // for each link in turn (here every record is another link's).
    const auto key = KeyOf("SiteKeyA", "SiteKeyB");
    // On a thread of its own: no other case's rooms come or go meanwhile.
    std::thread([&] {
        constexpr int kLinks = 100;
        std::vector<std::unique_ptr<SecureSession>> servers, clients;
        servers.reserve(kLinks);
        clients.reserve(kLinks);
        const size_t before = ::mallinfo2().uordblks;
        for (int i = 0; i < kLinks; ++i) {
            servers.push_back(std::make_unique<SecureSession>(key, SecureSession::Role::Server));
            clients.push_back(std::make_unique<SecureSession>(key, SecureSession::Role::Client));
            ASSERT_TRUE(Handshaken(*clients.back(), *servers.back()));
            ASSERT_TRUE(servers.back()->SealsItsOwnRecords() && clients.back()->SealsItsOwnRecords());
            servers.back()->LetOutputRoomGo();  // its flights have left
        }
        const size_t after = ::mallinfo2().uordblks;
        EXPECT_LT(after - before, kLinks * 2 * 1536u) << "per link's two ends: " << (after - before) / kLinks << " bytes";
        // Each still carries what it is given both ways, and its close_notify.
        for (int i = 0; i < kLinks; ++i) {
            SecureSession& server = *servers[static_cast<size_t>(i)];
            SecureSession& client = *clients[static_cast<size_t>(i)];
            for (SecureSession* from : {&server, &client}) {
                SecureSession& to = from == &server ? client : server;
                const std::string message(40 + static_cast<size_t>(i), from == &server ? 's' : 'c');
                const iovec piece{const_cast<char*>(message.data()), message.size()};
                ASSERT_TRUE(from->Write(&piece, 1));
                std::string wire;
                from->TakeOutput(wire);
                to.Received(wire.data(), wire.size());
                std::string plain(message.size() + 16, '\0');
                ASSERT_EQ(to.Read(plain.data(), plain.size()), static_cast<long>(message.size()));
                EXPECT_EQ(plain.substr(0, message.size()), message);
            }
            server.CloseNotify();
            std::string wire;
            server.TakeOutput(wire);
            client.Received(wire.data(), wire.size());
            char plain[16];
            EXPECT_EQ(client.Read(plain, sizeof plain), 0);
            EXPECT_TRUE(client.PeerEnded());
            EXPECT_FALSE(client.Failed()) << client.Failure();
        }
    }).join();
}

TEST(SecureLink, TheSameKeysCarryEveryByteBothWaysAndTheKernelStillPacesTheSender) {
    // The server's greeting is queued before the handshake, as a server's
    // "HELLO" is: it waits and goes once the link is secure.
    SecureAcceptor server(KeyOf("SiteKeyA", "SiteKeyB"), "greeting");
    End client;
    SocketPtr socket = SecureClient(KeyOf("SiteKeyA", "SiteKeyB"), server.Port(), client);
    ASSERT_TRUE(WaitUntil([&] { return client.received == "greeting"; })) << client.errorText;
    EXPECT_EQ(client.events, std::vector<std::string>{"Connected"});
    EXPECT_FALSE(server.accepted->Handshaking());

    // A large send to a peer that reads nothing stays queued (the kernel
    // takes no more), then all of it arrives once the peer reads again.
    std::string bulk(24 << 20, '\0');
    for (size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<char>(i * 131 + (i >> 16));
    socket->SetReading(false);
    client.received.clear();
    const int completesBefore = server.events.sendCompletes;
    server.accepted->SendData(bulk);
    RunFor(300);
    EXPECT_GT(server.accepted->QueuedBytes(), 0u);
    EXPECT_EQ(server.events.sendCompletes, completesBefore);
    socket->SetReading(true);
    ASSERT_TRUE(WaitUntil([&] { return client.received.size() >= bulk.size(); }, 30000)) << client.received.size();
    EXPECT_TRUE(client.received == bulk);
    EXPECT_TRUE(WaitUntil([&] { return server.events.sendCompletes == completesBefore + 1; }));
    EXPECT_EQ(server.accepted->QueuedBytes(), 0u);

    socket->SendData("up", "stream");
    EXPECT_TRUE(WaitUntil([&] { return server.events.received == "upstream"; }));
    EXPECT_TRUE(server.events.events.empty());
}

TEST(SecureLink, APeerThatDoesNotHoldTheKeyIsRefusedWithTheCauseAndItsAddress) {
    const auto siteKey = KeyOf("SiteKeyA", "SiteKeyB");
    const std::string plainHello = std::string("\x17\0\0\0", 4) + std::string("\0HELLO\0Ch4llengeCh4llen", 23);
    struct Case {
        const char* name;
        std::shared_ptr<const SiteLinkKey> serverKey;  // none: a raw peer serves
        std::shared_ptr<const SiteLinkKey> clientKey;  // none: a raw peer connects
        std::string rawBytes;                          // what the raw peer sends
        const char* serverCause;                       // null: nothing expected
        const char* clientCause;
    } cases[] = {
        {"other keys", KeyOf("OtherKyA", "OtherKyB"), siteKey, "", SecureSession::NotThisSitesKeys,
         SecureSession::NotThisSitesKeys},
        {"a plain workstation", siteKey, nullptr, plainHello, SecureSession::NotSpeakingSecureLink, nullptr},
        {"garbage", siteKey, nullptr, std::string(300, '\x16'), SecureSession::NotSpeakingSecureLink, nullptr},
        {"a plain server", nullptr, siteKey, plainHello, nullptr, SecureSession::NotSpeakingSecureLink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SecureAcceptor> server;
        std::optional<RawListener> rawServer;
        if (c.serverKey) server.emplace(c.serverKey);
        else rawServer.emplace();
        const int port = server ? server->Port() : rawServer->port;
        End client;
        SocketPtr socket;
        int raw = -1;
        if (c.clientKey) socket = SecureClient(c.clientKey, port, client);
        else raw = RawConnect(port);
        if (rawServer) raw = rawServer->AcceptOne();
        ASSERT_GE(c.clientKey && server ? 0 : raw, 0);
        if (raw >= 0) WriteAll(raw, c.rawBytes);

        if (c.serverCause) {
            ASSERT_TRUE(WaitUntil([&] { return server->events.error != 0; }));
            EXPECT_EQ(server->events.error, Socket::ErrSecureLink);
            EXPECT_NE(server->events.errorText.find(" refused: " + std::string(c.serverCause)), std::string::npos)
                << server->events.errorText;
            EXPECT_EQ(server->events.errorText.rfind("Secure link with 127.0.0.1:", 0), 0u);
            // Nothing of what the peer sent was taken for data.
            EXPECT_EQ(server->events.received, "");
        }
        if (c.clientCause) {
            ASSERT_TRUE(WaitUntil([&] { return client.error != 0; }));
            EXPECT_EQ(client.errorText, Refusal(port, c.clientCause));
            EXPECT_EQ(client.events, std::vector<std::string>{"Error"}) << "the link never came up";
            EXPECT_EQ(client.received, "");
        }
        if (raw >= 0) {
            EXPECT_TRUE(WaitUntil([&] { return ClosedAfterItsBytes(raw); })) << "the link was left open";
            ::close(raw);
        }
    }
}

// A secure link's plaintext takes the turns of a plain link's reads: each
// hand-up of a wake is counted (ReadOfWake), the reads go on within the wake
// while the turn lasts, and a handler that ends the wake gets nothing more in
// it; what the session still holds comes at the loop's next pass, though
// the kernel has nothing more to wake the link with.
TEST(SecureLink, ItsPlaintextIsHandedUpWithinTheTurnOfAWake) {
    for (const bool endsWake : {false, true}) {
        SCOPED_TRACE(endsWake ? "the handler ends every wake" : "the handler lets the wake go on");
        SecureAcceptor server(KeyOf("SiteKeyA", "SiteKeyB"), "greeting");
        struct Turns : End {
            bool endsWake = false;
            std::vector<int> readsOfWake;
            void DataReceived(Socket& s, int32_t i, std::string_view data) override {
                End::DataReceived(s, i, data);
                readsOfWake.push_back(s.ReadOfWake());
                if (endsWake) s.EndWake();
            }
        } client;
        client.endsWake = endsWake;
        SocketPtr socket = SecureClient(KeyOf("SiteKeyA", "SiteKeyB"), server.Port(), client);
        ASSERT_TRUE(WaitUntil([&] { return client.received == "greeting"; })) << client.errorText;

        // Several receives' worth waits in the kernel when reading starts again.
        const int room = 8 << 20;
        if (::setsockopt(socket->Handle(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
            ::setsockopt(socket->Handle(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        socket->SetReading(false);
        client.received.clear();
        client.readsOfWake.clear();
        std::string bulk(4 * Socket::kReadsPerWake * Socket::kReceiveChunk, '\0');
        for (size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<char>(i * 131 + (i >> 16));
        server.accepted->SendData(bulk);
        const int fd = socket->Handle();
        ASSERT_TRUE(WaitUntil([&] {
            int unread = 0;
            ::ioctl(fd, FIONREAD, &unread);
            return unread >= 2 * Socket::kReceiveChunk;
        }, 20000));
        socket->SetReading(true);
        ASSERT_TRUE(WaitUntil([&] { return client.received.size() >= bulk.size(); }, 30000)) << client.received.size();
        EXPECT_TRUE(client.received == bulk);
        ASSERT_FALSE(client.readsOfWake.empty());
        const int first = *std::min_element(client.readsOfWake.begin(), client.readsOfWake.end());
        const int most = *std::max_element(client.readsOfWake.begin(), client.readsOfWake.end());
        EXPECT_EQ(first, 1);
        if (endsWake) EXPECT_EQ(most, 1) << "a hand-up after the handler ended its wake";
        else EXPECT_GT(most, 1) << "one hand-up a wake";
    }
}

// A stream of large messages: once its reads land in the session's room,
// each message's header is handed up alone and its body is opened straight
// into the room its owner keeps for it (ReceiveRoom, DataInRoom), whether
// its body is whole records or ends in a short one; only the first read,
// opened where it came, passes through DataReceived whole.
TEST(SecureLink, TheBodiesOfLargeMessagesAreOpenedStraightIntoTheirOwnersRoom) {
    SecureAcceptor server(KeyOf("SiteKeyA", "SiteKeyB"));
    struct Framed : End {
        FrameBuffer frames;
        size_t viaData = 0, viaRoom = 0;
        std::vector<std::string> messages;
        void DataReceived(Socket&, int32_t, std::string_view data) override {
            viaData += data.size();
            frames.Receive(data);
            Take();
        }
        char* ReceiveRoom(Socket&, int32_t, size_t coming, size_t& wanted, size_t& room) override {
            return frames.RestRoom(coming, wanted, room);
        }
        void DataInRoom(Socket&, int32_t, size_t size) override {
            viaRoom += size;
            frames.RestFilled(size);
            Take();
        }
        void Take() {
            std::string_view message;
            while (frames.Next(message) == FrameBuffer::Result::Message) messages.emplace_back(message);
        }
    } client;
    SocketPtr socket = SecureClient(KeyOf("SiteKeyA", "SiteKeyB"), server.Port(), client);
    ASSERT_TRUE(WaitUntil([&] { return server.accepted && !client.events.empty(); })) << client.errorText;
    ASSERT_EQ(client.events, std::vector<std::string>{"Connected"}) << client.errorText;

    // All of it waits in the kernel when reading starts: every read is a
    // whole receive (a short one would hand the next one up where it came).
    const int room = 8 << 20;
    if (::setsockopt(socket->Handle(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        GTEST_SKIP() << "a receive buffer that holds the whole stream needs root (CAP_NET_ADMIN)";
    socket->SetReading(false);
    constexpr size_t R = SecureSession::kRecordPlaintext;
    std::vector<std::string> sent;
    size_t total = 0;
    for (size_t i = 0; i < 24; ++i) {
        auto body = std::make_shared<std::string>(i % 2 == 0 ? 4 * R : 4 * R + 100 + i, '\0');
        for (size_t j = 0; j < body->size(); ++j) (*body)[j] = static_cast<char>(i * 7 + j * 131 + (j >> 9));
        // Held where it lies, as a large message is sent: header and body are pieces of their own.
        server.accepted->SendData(Frame::LengthToBytes(static_cast<int32_t>(body->size())), *body, body);
        total += 4 + body->size();
        sent.push_back(*body);
    }
    const int fd = socket->Handle();
    ASSERT_TRUE(WaitUntil([&] {
        int unread = 0;
        ::ioctl(fd, FIONREAD, &unread);
        return server.accepted->QueuedBytes() == 0 && static_cast<size_t>(unread) >= total;
    }, 20000));
    socket->SetReading(true);
    ASSERT_TRUE(WaitUntil([&] { return client.messages.size() == sent.size() || client.error != 0; }, 20000))
        << client.messages.size() << " messages, " << client.errorText;
    EXPECT_TRUE(client.messages == sent);
    EXPECT_EQ(client.viaData + client.viaRoom, total);
    EXPECT_LE(client.viaData, static_cast<size_t>(Socket::kReceiveChunk) + 8 * sent.size())
        << "opened into the read's buffer: " << client.viaData << " bytes, into the owner's room: " << client.viaRoom;
}

TEST(SecureLink, TheClientsLastFlightAndItsFirstFrameReachTheServerInOneSegment) {
    // A server in a logon storm then wakes once for both instead of once for each.
    const auto key = KeyOf("SiteKeyA", "SiteKeyB");
    RawListener listener;
    struct Greeter : End {
        void Connected(Socket& socket, int32_t index) override {
            End::Connected(socket, index);
            socket.SendData("first frame");
        }
    } client;
    SocketPtr socket = SecureClient(key, listener.port, client);
    const int peer = listener.AcceptOne();
    ASSERT_GE(peer, 0);
    SecureSession server(key, SecureSession::Role::Server);
    std::string plain;
    ASSERT_TRUE(WaitUntil([&] {
        char bytes[4096];
        ssize_t n;
        while ((n = ::recv(peer, bytes, sizeof(bytes), MSG_DONTWAIT)) > 0) server.Received(bytes, static_cast<size_t>(n));
        server.Handshake();
        std::string flight;
        server.TakeOutput(flight);
        WriteAll(peer, flight);
        long got;
        while ((got = server.Read(bytes, sizeof(bytes))) > 0) plain.append(bytes, static_cast<size_t>(got));
        return plain == "first frame" || server.Failed();
    }));
    EXPECT_EQ(plain, "first frame");
    tcp_info info{};
    socklen_t length = sizeof(info);
    ASSERT_EQ(::getsockopt(peer, IPPROTO_TCP, TCP_INFO, &info, &length), 0);
    EXPECT_EQ(info.tcpi_data_segs_in, 2u) << "the client's hello, then its Finished with the first frame";
    ::close(peer);
}

TEST(SecureLink, AHandshakeThatNeverEndsFailsAtItsLimit) {
    RawListener silent;
    End client;
    SocketPtr socket = SecureClient(KeyOf("SiteKeyA", "SiteKeyB"), silent.port, client, 400);
    const int peer = silent.AcceptOne();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(WaitUntil([&] { return client.error != 0; }, 10000));
    EXPECT_EQ(client.errorText, "Secure link with 127.0.0.1:" + std::to_string(silent.port) +
                                    " timed out: no handshake within 400 ms");
    EXPECT_EQ(socket->State(), Socket::sckDisconnected);
    EXPECT_TRUE(WaitUntil([&] { return ClosedAfterItsBytes(peer); }));
    ::close(peer);
}

// The server's flight comes while the loop is held past the client's limit
// (a long message of another link): when the deadline runs (on the service
// roles' dispatcher, before the pass's reads) the flight waits unread, and
// the link is made, not failed.
TEST(SecureLink, AFlightThatWaitsUnreadWhileTheLoopIsHeldPastTheLimitIsStillTaken) {
    const auto key = KeyOf("SiteKeyA", "SiteKeyB");
    constexpr int32_t kLimitMs = 400;
    RawListener server;
    End client;
    SocketPtr socket = SecureClient(key, server.port, client, kLimitMs);
    const int peer = server.AcceptOne();
    ASSERT_GE(peer, 0);
    SecureSession session(key, SecureSession::Role::Server);
    ASSERT_TRUE(WaitUntil([&] {
        char bytes[4096];
        const ssize_t n = ::recv(peer, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n > 0) session.Received(bytes, static_cast<size_t>(n));
        return n > 0;
    }));
    session.Handshake();
    std::string flight;
    session.TakeOutput(flight);
    ASSERT_FALSE(flight.empty());

    // Another link's message holds the loop: the flight comes meanwhile.
    RawListener other;
    SocketPtr held(new Socket);
    struct Hold : SocketEvent {
        std::function<void()> onData;
        void DataReceived(Socket&, int32_t, std::string_view) override { onData(); }
    } hold;
    bool heldDone = false;
    hold.onData = [&] {
        WriteAll(peer, flight);
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kLimitMs));
        heldDone = true;
    };
    held->setEventHandler(&hold, 2);
    held->Connect("127.0.0.1", other.port);
    const int otherPeer = other.AcceptOne();
    ASSERT_GE(otherPeer, 0);
    WriteAll(otherPeer, "x");
    ASSERT_TRUE(WaitUntil([&] { return heldDone; }));
    EXPECT_TRUE(WaitUntil([&] { return !client.events.empty(); }));
    EXPECT_EQ(client.events, std::vector<std::string>{"Connected"}) << client.errorText;
    ::close(otherPeer);
    ::close(peer);
}

TEST(SecureLink, AServerWhoseHandshakePlacesAreAllHeldByStalledPeersStillTakesANewLink) {
    // Places taken and never given back, as peers that stall would hold them.
    HandshakeGate& gate = HandshakeGate::ForThisThread();
    std::vector<uint64_t> stalled;
    while (gate.UnderWay() < HandshakeGate::kAtOnce) stalled.push_back(gate.Enter([](uint64_t) { return true; }));
    SecureAcceptor server(KeyOf("SiteKeyA", "SiteKeyB"), "greeting");
    End client;
    SocketPtr socket = SecureClient(KeyOf("SiteKeyA", "SiteKeyB"), server.Port(), client);
    // The server's end waits for a place, then is woken and reads the handshake.
    ASSERT_TRUE(WaitUntil([&] { return client.received == "greeting"; }, 10000)) << client.errorText;
    ASSERT_TRUE(WaitUntil([&] { return !server.accepted->Handshaking(); }));
    // The link's own place went back when its handshake ended.
    EXPECT_EQ(gate.UnderWay(), 0u);
    socket->SendData("up");
    EXPECT_TRUE(WaitUntil([&] { return server.events.received == "up"; }));
    for (uint64_t ticket : stalled) gate.Leave(ticket);
}

// In a logon storm the places are taken back again and again; a peer that
// owes its last flight a little longer (a workstation busy with its own
// thousands of handshakes) keeps its handshake, and one that never sends it
// loses the handshake, and the memory of it, well before the login deadline.
TEST(SecureLink, APlaceTakenBackEndsOnlyAHandshakeWhosePeerOwesItsFlightForLong) {
    const auto key = KeyOf("SiteKeyA", "SiteKeyB");
    SecureAcceptor server(key);

    RawSecureClient slow(server.Port(), key);
    ASSERT_TRUE(slow.OwesItsFinished());
    ASSERT_TRUE(WaitUntil([&] { return server.accepted != nullptr; }));
    TakeEveryPlaceBack();
    WriteAll(slow.fd, slow.Output());
    ASSERT_TRUE(WaitUntil([&] { return !server.accepted->Handshaking() || !server.events.events.empty(); }));
    EXPECT_TRUE(server.events.events.empty()) << server.events.errorText;

    server.events.events.clear();
    RawSecureClient silent(server.Port(), key);
    ASSERT_TRUE(silent.OwesItsFinished());
    TakeEveryPlaceBack();
    const auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return !server.events.events.empty(); }, 20000));
    EXPECT_NE(server.events.errorText.find(std::string(" timed out: ") + Socket::HandshakeFlightOverdueCause),
              std::string::npos)
        << server.events.errorText;
    EXPECT_LT(std::chrono::steady_clock::now() - since, std::chrono::milliseconds(HandshakeGate::kOwedMs + 2000));
}

// A place taken back ends the handshake kOwedMs later, whatever goes on
// meanwhile: while its step is with a worker, or after a byte of the flight.
TEST(SecureLink, APlaceTakenBackEndsTheHandshakeInTimeWhateverItIsDoing) {
    const auto key = KeyOf("SiteKeyA", "SiteKeyB");
    for (const bool stepAway : {true, false}) {
        SCOPED_TRACE(stepAway ? "its step with a worker" : "a byte of its Finished");
        SecureAcceptor server(key);
        RawSecureClient peer(server.Port(), key);
        std::optional<HeldWorkers> held;
        if (stepAway) held.emplace();
        // The ClientHello: with the workers held its step stays away.
        peer.session.Handshake();
        WriteAll(peer.fd, peer.Output());
        ASSERT_TRUE(WaitUntil([&] { return server.accepted != nullptr && server.accepted->Handshaking(); }));
        RunFor(200);
        TakeEveryPlaceBack();
        const auto since = std::chrono::steady_clock::now();
        if (stepAway) {
            held.reset();  // the step comes back and its flight goes: the Finished is owed, and never comes
        } else {
            ASSERT_TRUE(WaitUntil([&] {
                char bytes[4096];
                ssize_t n;
                while ((n = ::recv(peer.fd, bytes, sizeof(bytes), MSG_DONTWAIT)) > 0)
                    peer.session.Received(bytes, static_cast<size_t>(n));
                return peer.session.Handshake() == SecureSession::Step::Done;
            }));
            WriteAll(peer.fd, peer.Output().substr(0, 1));
        }
        ASSERT_TRUE(WaitUntil([&] { return !server.events.events.empty(); }, 20000));
        EXPECT_EQ(server.events.errorText.find(" timed out: " + std::string(Socket::HandshakeFlightOverdueCause)) !=
                      std::string::npos,
                  true)
            << server.events.errorText;
        EXPECT_LT(std::chrono::steady_clock::now() - since, std::chrono::milliseconds(HandshakeGate::kOwedMs + 2000));
    }
}

// At the server's end a later flight of the handshake is read at its event,
// as the first one is: while its owner holds the step back for its turn (as
// the socket server does in a storm), nothing of it waits in the kernel, the
// hold and its end cost the epoll dispatcher no change of its set, and the
// turn takes the step on from what was read.
TEST(SecureLink, AServersLaterFlightIsReadAtItsEventWhileItsStepWaitsForItsTurn) {
    struct HoldsSteps : End {
        bool hold = false;
        int held = 0;
        bool HandshakeStepMayRun(Socket& source, int32_t) override {
            if (!hold) return true;
            ++held;
            source.SetReading(false);
            return false;
        }
    } events;
    const auto key = KeyOf("SiteKeyA", "SiteKeyB");
    SecureAcceptor server(key);
    RawSecureClient peer(server.Port(), key);
    ASSERT_TRUE(WaitUntil([&] { return server.accepted != nullptr; }));
    server.accepted->setEventHandler(&events, 0);
    ASSERT_TRUE(peer.OwesItsFinished());
    events.hold = true;
    // The Finished and the first frame, in one segment as the client's end sends them.
    const std::string login = "login";
    iovec piece{const_cast<char*>(login.data()), login.size()};
    ASSERT_TRUE(peer.session.Write(&piece, 1));
    WriteAll(peer.fd, peer.Output());
    ASSERT_TRUE(WaitUntil([&] { return events.held == 1; }));
    auto* epoll = qobject_cast<EpollEventDispatcher*>(QAbstractEventDispatcher::instance());
    const uint64_t changesBefore = epoll ? epoll->InterestChanges() : 0;
    RunFor(50);
    EXPECT_TRUE(server.accepted->Handshaking());
    EXPECT_EQ(Unread(server.accepted->Handle()), 0u) << "the flight waits in the kernel";
    EXPECT_EQ(events.received, "");
    // Its turn.
    events.hold = false;
    server.accepted->SetReading(true);
    server.accepted->ReadNow();
    EXPECT_TRUE(WaitUntil([&] { return events.received == login; })) << events.errorText;
    EXPECT_FALSE(server.accepted->Handshaking());
    EXPECT_EQ(events.held, 1);
    if (epoll) {
        EXPECT_EQ(epoll->InterestChanges(), changesBefore) << "the watch was taken away and back";
    }
}

// The peer's close_notify ends the link: nothing it sends after it is read
// (it would wait, unread, in the session for as long as the link lived).
TEST(SecureLink, NothingAfterThePeersCloseNotifyIsReadAndTheLinkCloses) {
    const auto key = KeyOf("SiteKeyA", "SiteKeyB");
    SecureAcceptor server(key);
    RawSecureClient peer(server.Port(), key);
    ASSERT_TRUE(peer.OwesItsFinished());
    WriteAll(peer.fd, peer.Output());
    ASSERT_TRUE(WaitUntil([&] { return server.accepted && !server.accepted->Handshaking(); }));
    peer.session.CloseNotify();
    WriteAll(peer.fd, peer.Output());
    // After it, a megabyte of what looks like records, again and again.
    std::string after;
    while (after.size() < (1u << 20)) after += std::string("\x17\x03\x03\x40\x00", 5) + std::string(0x4000, 'd');
    bool refused = false;
    for (int i = 0; i < 64 && !refused; ++i) {
        // Sent as the kernel takes it; the server's close ends the sending.
        size_t done = 0;
        while (done < after.size()) {
            const ssize_t n = ::send(peer.fd, after.data() + done, after.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) done += static_cast<size_t>(n);
            else if (n < 0 && errno == EAGAIN) QCoreApplication::processEvents();
            else {
                refused = true;
                break;
            }
            if (!server.events.events.empty()) break;
        }
        if (!server.events.events.empty()) break;
    }
    ASSERT_TRUE(WaitUntil([&] { return !server.events.events.empty(); }, 10000));
    EXPECT_EQ(server.events.events, std::vector<std::string>{"Closed"}) << server.events.errorText;
    EXPECT_EQ(server.events.received, "") << "bytes after the close_notify were read";
    EXPECT_TRUE(WaitUntil([&] { return ClosedAfterItsBytes(peer.fd); }));
}

TEST(SecureLink, AServersHandshakeStepsRunOnTheWorkersWhileItsLoopGoesOn) {
    StepAway away;
    // The step waits for a worker while the loop runs on (this wait is the loop running).
    ASSERT_TRUE(away.Ready());
    EXPECT_TRUE(away.client.events.empty());
    away.held.Release();
    ASSERT_TRUE(WaitUntil([&] { return away.client.received == "greeting"; })) << away.client.errorText;
    EXPECT_EQ(away.client.events, std::vector<std::string>{"Connected"});
    away.socket->SendData("up");
    ASSERT_TRUE(WaitUntil([&] { return away.server.events.received == "up"; }));
    EXPECT_TRUE(away.server.events.events.empty());
}

TEST(SecureLink, WhatCameWithTheClientsLastFlightIsHandedUpWholeAndInOrder) {
    // The step that ends the server's handshake (on a worker) is taken from
    // a flight that may carry the client's first records along: one short
    // frame, one record's worth, several records; a handler that ends each
    // wake still gets the rest, after what came before it.
    struct Case {
        const char* what;
        size_t bytes;
        bool endsWake;
    };
    const Case cases[] = {
        {"a short frame", 11, false},
        {"a record's worth", SecureSession::kRecordPlaintext, false},
        {"three records", 2 * SecureSession::kRecordPlaintext + 100, false},
        {"three records, each wake ended at its first hand-up", 2 * SecureSession::kRecordPlaintext + 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct Server : SecureAcceptor {
            using SecureAcceptor::SecureAcceptor;
            struct Ends : End {
                bool endsWake = false;
                void DataReceived(Socket& s, int32_t i, std::string_view data) override {
                    End::DataReceived(s, i, data);
                    if (endsWake) s.EndWake();
                }
            } ends;
        } server(KeyOf("SiteKeyA", "SiteKeyB"));
        server.ends.endsWake = c.endsWake;
        RawSecureClient client(server.Port(), KeyOf("SiteKeyA", "SiteKeyB"));
        ASSERT_TRUE(WaitUntil([&] { return server.accepted != nullptr; }));
        server.accepted->setEventHandler(&server.ends, 0);
        ASSERT_TRUE(client.OwesItsFinished());
        std::string sent(c.bytes, '\0');
        for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 131 + (i >> 8));
        std::string flight = client.Output();
        const iovec piece{sent.data(), sent.size()};
        ASSERT_TRUE(client.session.Write(&piece, 1));
        flight += client.Output();
        WriteAll(client.fd, flight);
        ASSERT_TRUE(WaitUntil([&] { return server.ends.received.size() >= sent.size() || !server.ends.events.empty(); }))
            << server.ends.received.size() << " of " << sent.size();
        EXPECT_TRUE(server.ends.received == sent) << server.ends.received.size() << " of " << sent.size();
        EXPECT_TRUE(server.ends.events.empty()) << server.ends.errorText;
    }
}

TEST(SecureLink, AServerLinkClosedWhileItsStepIsAwayTakesNothingOfItsResult) {
    StepAway away;
    ASSERT_TRUE(away.Ready());
    // Released while its session is a worker's: the step ends after it.
    away.server.accepted.reset();
    away.held.Release();
    bool marked = false;
    ASSERT_TRUE(HandshakeWorkers::Instance().Run([] {}, [&marked] { marked = true; }));
    ASSERT_TRUE(WaitUntil([&] { return marked; }));
    RunFor(200);
    EXPECT_TRUE(away.server.events.events.empty());
    EXPECT_TRUE(WaitUntil([&] { return !away.client.events.empty(); }));
    EXPECT_NE(away.client.events.front(), "Connected");
}
// The worker that takes a server's step sends the flight it made; a step
// that ends after its link closed writes nothing to the connection that took
// the link's descriptor number meanwhile.
TEST(SecureLink, AStepThatEndsAfterItsLinkClosedWritesToNoConnectionOfTheSameNumber) {
    const auto open = [] {
        std::set<int> numbers;
        for (int fd = 0; fd < 4096; ++fd)
            if (::fcntl(fd, F_GETFD) != -1) numbers.insert(fd);
        return numbers;
    };
    StepAway away;
    ASSERT_TRUE(away.Ready());
    const std::set<int> before = open();
    away.server.accepted.reset();
    std::vector<int> closed;
    std::ranges::set_difference(before, open(), std::back_inserter(closed));
    ASSERT_EQ(closed.size(), 1u);
    // Another connection takes the number: one end of a pair of sockets.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(::dup2(pair[0], closed.front()), closed.front());
    const int other = pair[1];
    away.held.Release();
    bool marked = false;
    ASSERT_TRUE(HandshakeWorkers::Instance().Run([] {}, [&marked] { marked = true; }));
    ASSERT_TRUE(WaitUntil([&] { return marked; }));
    RunFor(200);
    char byte = 0;
    const ssize_t n = ::recv(other, &byte, 1, MSG_DONTWAIT);
    const int error = errno;
    ::close(closed.front());
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_EQ(n, -1) << "the closed link's flight reached the connection that took its number";
    EXPECT_EQ(error, EAGAIN);
}

// What the session cannot take after its handshake is named for what it is:
// a record changed on the way fails its integrity check; a header that
// announces more than a record may hold, or bytes in no record's form, are
// not records that failed a check. None of them came from the key's holder.
TEST(SecureSession, WhatItCannotTakeAfterTheHandshakeIsNamedForWhatItIs) {
    const auto key = KeyOf("SiteKeyA", "SiteKeyB");
    const std::string data(100, 'x');
    const iovec piece{const_cast<char*>(data.data()), data.size()};
    struct Case {
        const char* name;
        std::function<std::string(std::string)> onTheWay;  // the record as it arrives
        const char* cause;
    } cases[] = {
        {"a byte changed", [](std::string record) { record.back() ^= 1; return record; }, SecureSession::RecordFailedCheck},
        {"a header announcing 18,433 bytes",
         [](std::string) { return std::string("\x17\x03\x03\x48\x01", 5) + std::string(0x4801, 'q'); },
         SecureSession::OversizeRecord},
        {"a plain frame in its place",
         [](std::string) { return std::string("\0\0\0\x2a", 4) + std::string(42, 'f'); }, SecureSession::NotARecord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecureSession client(key, SecureSession::Role::Client), server(key, SecureSession::Role::Server);
        ASSERT_TRUE(Handshaken(client, server));
        ASSERT_TRUE(client.Write(&piece, 1));
        std::string record;
        client.TakeOutput(record);
        const std::string arrived = c.onTheWay(record);
        server.Received(arrived.data(), arrived.size());
        char plain[256];
        EXPECT_EQ(server.Read(plain, sizeof plain), -1);
        EXPECT_EQ(server.Failure(), c.cause);
        EXPECT_FALSE(SecureSession::ByTheKeysHolder(server.Failure()));
    }
}
