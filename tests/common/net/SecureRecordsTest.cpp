// The secure link's own records after the handshake: the wire is the TLS
// library's (each end opens what the other seals, whichever of the two made
// it), anything but application data and close_notify ends the link, records
// changed, cut, sent again or out of order are refused, and the records stop
// before their sequence numbers could be used twice.

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SecureRecords.h"
#include "SecureSession.h"
#include "SiteLinkKey.h"

namespace {
std::shared_ptr<const SiteLinkKey> TheKey() {
    static const auto key = std::make_shared<const SiteLinkKey>("SiteKeyA", "SiteKeyB");
    return key;
}

// An end of the secure link that only the library speaks: an SSL object of
// the same key over memory buffers, its records the library's own.
class LibraryEnd {
public:
    explicit LibraryEnd(SecureSession::Role role) : m_ssl(SSL_new(TheKey()->Context())) {
        SSL_set_bio(m_ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        if (role == SecureSession::Role::Server)
            SSL_set_accept_state(m_ssl);
        else
            SSL_set_connect_state(m_ssl);
    }
    ~LibraryEnd() { SSL_free(m_ssl); }
    LibraryEnd(const LibraryEnd&) = delete;
    LibraryEnd& operator=(const LibraryEnd&) = delete;

    SSL* Ssl() { return m_ssl; }
    void Received(const std::string& bytes) { BIO_write(SSL_get_rbio(m_ssl), bytes.data(), static_cast<int>(bytes.size())); }
    std::string Output() {
        std::string out(static_cast<size_t>(BIO_ctrl_pending(SSL_get_wbio(m_ssl))), '\0');
        if (!out.empty()) BIO_read(SSL_get_wbio(m_ssl), out.data(), static_cast<int>(out.size()));
        return out;
    }
    // All the plaintext that came, and whether the peer's close_notify ended it.
    std::string ReadAll(bool& closed) {
        std::string plain;
        char buffer[4096];
        int n;
        while ((n = SSL_read(m_ssl, buffer, sizeof buffer)) > 0) plain.append(buffer, static_cast<size_t>(n));
        closed = SSL_get_error(m_ssl, n) == SSL_ERROR_ZERO_RETURN;
        return plain;
    }

private:
    SSL* m_ssl;
};

std::string OutputOf(SecureSession& session) {
    std::string out;
    session.TakeOutput(out);
    return out;
}

// The session and the library's end through their handshake.
bool Handshaken(SecureSession& session, LibraryEnd& library) {
    for (int flight = 0; flight < 4; ++flight) {
        session.Handshake();
        library.Received(OutputOf(session));
        SSL_do_handshake(library.Ssl());
        const std::string back = library.Output();
        session.Received(back.data(), back.size());
    }
    return session.Handshake() == SecureSession::Step::Done && SSL_is_init_finished(library.Ssl());
}

std::string Pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 7 + i / 251);
    return text;
}

bool Write(SecureSession& session, const std::string& plaintext) {
    const iovec piece{const_cast<char*>(plaintext.data()), plaintext.size()};
    return session.Write(&piece, 1);
}

// Everything the session can read now, and its last result (0 or -1).
std::string ReadAll(SecureSession& session, long& last) {
    std::string plain;
    std::vector<char> buffer(70000);
    while ((last = session.Read(buffer.data(), buffer.size())) > 0) plain.append(buffer.data(), static_cast<size_t>(last));
    return plain;
}
}  // namespace

// Either end of the link may be ours: what one seals, the other opens, the
// sizes around a record's edge included, and each end's close_notify ends
// the other's stream.
TEST(SecureRecords, TheLinksRecordsAndTheLibrarysOpenEachOtherBothWays) {
    for (const auto role : {SecureSession::Role::Client, SecureSession::Role::Server}) {
        SCOPED_TRACE(role == SecureSession::Role::Client ? "ours the client" : "ours the server");
        SecureSession ours(TheKey(), role);
        LibraryEnd library(role == SecureSession::Role::Client ? SecureSession::Role::Server : SecureSession::Role::Client);
        ASSERT_TRUE(Handshaken(ours, library));
        ASSERT_TRUE(ours.SealsItsOwnRecords());
        for (const size_t size : {size_t{1}, size_t{16383}, size_t{16384}, size_t{16385}, size_t{70000}}) {
            SCOPED_TRACE(size);
            const std::string sent = Pattern(size);
            ASSERT_TRUE(Write(ours, sent));
            library.Received(OutputOf(ours));
            bool closed = false;
            EXPECT_EQ(library.ReadAll(closed), sent);
            ASSERT_EQ(SSL_write(library.Ssl(), sent.data(), static_cast<int>(sent.size())), static_cast<int>(size));
            const std::string back = library.Output();
            ours.Received(back.data(), back.size());
            long last = 0;
            EXPECT_EQ(ReadAll(ours, last), sent);
            EXPECT_EQ(last, 0);
        }
        ours.CloseNotify();
        library.Received(OutputOf(ours));
        bool closed = false;
        EXPECT_EQ(library.ReadAll(closed), "");
        EXPECT_TRUE(closed) << "our close_notify";
        SSL_shutdown(library.Ssl());
        const std::string close = library.Output();
        ours.Received(close.data(), close.size());
        long last = 0;
        EXPECT_EQ(ReadAll(ours, last), "");
        EXPECT_EQ(last, 0);
        EXPECT_TRUE(ours.PeerEnded());
        EXPECT_FALSE(ours.Failed());
    }
}

// After the handshake only application data and close_notify pass: a key
// update or another alert from the peer ends the link, named for what it was.
TEST(SecureRecords, APeersKeyUpdateOrAlertEndsTheLinkWithItsCause) {
    struct Case {
        const char* name;
        std::function<void(LibraryEnd&)> peer;  // what the library's end does after the handshake
        const char* cause;
    } cases[] = {
        {"a key update", [](LibraryEnd& end) {
             SSL_key_update(end.Ssl(), SSL_KEY_UPDATE_NOT_REQUESTED);
             SSL_write(end.Ssl(), "after", 5);
         }, SecureSession::HandshakeAfterItsEnd},
        {"a key update asking ours to re-key too", [](LibraryEnd& end) {
             SSL_key_update(end.Ssl(), SSL_KEY_UPDATE_REQUESTED);
             SSL_do_handshake(end.Ssl());
         }, SecureSession::HandshakeAfterItsEnd},
        // The library's end refuses a changed record with its alert.
        {"an alert", [](LibraryEnd& end) {
             std::string record = std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, 'x');
             end.Received(record);
             char buffer[64];
             SSL_read(end.Ssl(), buffer, sizeof buffer);
         }, "the peer's alert: bad record mac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecureSession ours(TheKey(), SecureSession::Role::Client);
        LibraryEnd library(SecureSession::Role::Server);
        ASSERT_TRUE(Handshaken(ours, library));
        c.peer(library);
        const std::string came = library.Output();
        ASSERT_FALSE(came.empty());
        ours.Received(came.data(), came.size());
        long last = 0;
        EXPECT_EQ(ReadAll(ours, last), "");
        EXPECT_EQ(last, -1);
        EXPECT_EQ(ours.Failure(), c.cause);
    }
}

// Two records of the link, changed on the way: the plaintext before the
// fault is handed out, nothing after it, and a record cut short waits for
// its rest; after the peer's close_notify nothing more is read. Alike
// whether what came is copied into the session and read from there, or
// opened where it came (a read's room of the link's).
TEST(SecureRecords, RecordsSentAgainOutOfOrderOrCutAreRefused) {
    const std::string first = Pattern(100), second = Pattern(300);
    using OnTheWay = std::function<std::string(const std::string&, const std::string&, const std::string&)>;
    struct Case {
        const char* name;
        OnTheWay onTheWay;      // from the two records and the close_notify after them
        std::string plaintext;  // handed out
        long last;              // the read after it
        const char* cause;
        bool ended = false;     // the peer's close_notify came
    } cases[] = {
        {"as sent", [](const std::string& a, const std::string& b, const std::string&) { return a + b; }, first + second, 0,
         ""},
        {"the first sent again", [](const std::string& a, const std::string& b, const std::string&) { return a + a + b; },
         first, -1, SecureSession::RecordFailedCheck},
        {"out of order", [](const std::string& a, const std::string& b, const std::string&) { return b + a; }, "", -1,
         SecureSession::RecordFailedCheck},
        {"the second cut short",
         [](const std::string& a, const std::string& b, const std::string&) { return a + b.substr(0, b.size() - 1); },
         first, 0, ""},
        // A byte of its body is gone (not its last: when the second's first
        // byte, its type, matched the tag's last, the record came out whole).
        {"the first cut short, the second after it",
         [](const std::string& a, const std::string& b, const std::string&) { return std::string(a).erase(10, 1) + b; },
         "", -1, SecureSession::RecordFailedCheck},
        {"the first's length changed",
         [](const std::string& a, const std::string& b, const std::string&) {
             std::string changed = a;
             changed[4] = static_cast<char>(changed[4] - 1);
             return changed.substr(0, changed.size() - 1) + b;
         },
         "", -1, SecureSession::RecordFailedCheck},
        {"a record too short for its tag",
         [](const std::string&, const std::string&, const std::string&) {
             return std::string("\x17\x03\x03\x00\x10", 5) + std::string(16, 't');
         },
         "", -1, SecureSession::RecordFailedCheck},
        {"the close_notify, and bytes after it",
         [](const std::string& a, const std::string& b, const std::string& close) { return a + b + close + "after"; },
         first + second, 0, "", true},
    };
    const auto established = [](SecureSession& client, SecureSession& server) {
        for (int flight = 0; flight < 4; ++flight) {
            SecureSession& from = flight % 2 == 0 ? client : server;
            from.Handshake();
            const std::string wire = OutputOf(from);
            (flight % 2 == 0 ? server : client).Received(wire.data(), wire.size());
        }
        return client.SealsItsOwnRecords() && server.SealsItsOwnRecords();
    };
    for (const bool whereTheyCame : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (whereTheyCame ? ", opened where they came" : ", copied first"));
            SecureSession client(TheKey(), SecureSession::Role::Client), server(TheKey(), SecureSession::Role::Server);
            ASSERT_TRUE(established(client, server));
            ASSERT_TRUE(Write(client, first));
            const std::string a = OutputOf(client);
            ASSERT_TRUE(Write(client, second));
            const std::string b = OutputOf(client);
            client.CloseNotify();
            const std::string close = OutputOf(client);
            std::string arrived = c.onTheWay(a, b, close);
            long last = 0;
            std::string handed;
            if (whereTheyCame) {
                ASSERT_TRUE(server.OpensWhereTheyCame());
                handed = server.OpenWhereTheyCame(arrived.data(), arrived.size());
                last = server.Failed() ? -1 : 0;
                if (!server.Failed()) handed += ReadAll(server, last);
            } else {
                server.Received(arrived.data(), arrived.size());
                handed = ReadAll(server, last);
            }
            EXPECT_EQ(handed, c.plaintext);
            EXPECT_EQ(last, c.last);
            EXPECT_EQ(server.Failure(), c.cause);
            EXPECT_EQ(server.PeerEnded(), c.ended);
        }
        // The rest of a record cut short completes it, and the records after
        // it are read where they came once nothing else waits.
        SCOPED_TRACE(whereTheyCame ? "opened where they came" : "copied first");
        SecureSession client(TheKey(), SecureSession::Role::Client), server(TheKey(), SecureSession::Role::Server);
        ASSERT_TRUE(established(client, server));
        ASSERT_TRUE(Write(client, second));
        std::string record = OutputOf(client);
        long last = 0;
        if (whereTheyCame) {
            EXPECT_EQ(server.OpenWhereTheyCame(record.data(), record.size() - 1), "");
            EXPECT_FALSE(server.OpensWhereTheyCame()) << "a record begun waits in the session";
        } else {
            server.Received(record.data(), record.size() - 1);
        }
        EXPECT_EQ(ReadAll(server, last), "");
        server.Received(record.data() + record.size() - 1, 1);
        EXPECT_EQ(ReadAll(server, last), second);
        ASSERT_TRUE(server.OpensWhereTheyCame());
        ASSERT_TRUE(Write(client, first));
        std::string next = OutputOf(client);
        EXPECT_EQ(server.OpenWhereTheyCame(next.data(), next.size()), first);
    }
}

// The records of one direction stop before their sequence number reaches
// the limit, so that no nonce is used twice and the key never seals more
// than the cipher safely may; the secrets are wiped once the keys are made.
TEST(SecureRecords, TheSequenceStopsBeforeItsLimitAndTheSecretsAreWiped) {
    unsigned char a[SecureRecords::kSecretBytes], b[SecureRecords::kSecretBytes];
    const auto secrets = [&] {
        std::memset(a, 0xa1, sizeof a);
        std::memset(b, 0xb2, sizeof b);
    };
    secrets();
    auto sealer = SecureRecords::FromSecrets(a, b);
    const unsigned char zeros[SecureRecords::kSecretBytes] = {};
    EXPECT_EQ(std::memcmp(a, zeros, sizeof a), 0);
    EXPECT_EQ(std::memcmp(b, zeros, sizeof b), 0);
    secrets();
    auto opener = SecureRecords::FromSecrets(b, a);
    ASSERT_TRUE(sealer && opener);
    sealer->SkipTo(SecureRecords::kMostRecords - 1, 0);
    opener->SkipTo(0, SecureRecords::kMostRecords - 1);
    const std::string plaintext = "last";
    std::string record(plaintext.size() + SecureRecords::kExtra, '\0');
    ASSERT_TRUE(sealer->Seal(plaintext, SecureRecords::kApplicationData, record.data()));
    EXPECT_TRUE(sealer->Spent());
    std::string opened(record.size(), '\0');
    const SecureRecords::Record last = opener->Open(record.data(), record.size(), opened.data());
    ASSERT_EQ(last.front, SecureRecords::Front::Opened);
    EXPECT_EQ(opened.substr(0, last.plaintext), plaintext);
    EXPECT_FALSE(sealer->Seal(plaintext, SecureRecords::kApplicationData, record.data()));
    // A record past the limit is not opened, whatever it holds.
    EXPECT_EQ(opener->Open(record.data(), record.size(), opened.data()).front, SecureRecords::Front::FailedCheck);
}

// A peer's run of empty records (each opened for nothing, up to a whole
// record's worth of padding) ends the link past 32 in a row, as the
// library's own records did; a record with data between starts it again.
TEST(SecureRecords, ARunOfEmptyRecordsEndsPastThirtyTwo) {
    unsigned char a[SecureRecords::kSecretBytes], b[SecureRecords::kSecretBytes];
    std::memset(a, 0xa1, sizeof a);
    std::memset(b, 0xb2, sizeof b);
    auto sealer = SecureRecords::FromSecrets(a, b);
    std::memset(a, 0xa1, sizeof a);
    std::memset(b, 0xb2, sizeof b);
    auto opener = SecureRecords::FromSecrets(b, a);
    ASSERT_TRUE(sealer && opener);
    // An empty record, plain or padded (its inner type followed by zeros is
    // sealed as the content of a record of type 0), or one with data.
    enum class Kind { Empty, Padded, Data };
    const auto sentAndOpened = [&](Kind kind) {
        const std::string plaintext = kind == Kind::Empty    ? std::string()
                                      : kind == Kind::Padded ? std::string(1, '\x17') + std::string(16000, '\0')
                                                             : std::string("data");
        const unsigned char type = kind == Kind::Padded ? 0 : SecureRecords::kApplicationData;
        std::string record(plaintext.size() + SecureRecords::kExtra, '\0');
        EXPECT_TRUE(sealer->Seal(plaintext, type, record.data()));
        std::string into(record.size(), '\0');
        return opener->Open(record.data(), record.size(), into.data());
    };
    for (int run = 0; run < 2; ++run) {
        for (int i = 0; i < SecureRecords::kMostEmptyInARow; ++i) {
            const SecureRecords::Record record = sentAndOpened(i % 2 == 0 ? Kind::Empty : Kind::Padded);
            ASSERT_EQ(record.front, SecureRecords::Front::Opened) << "run " << run << ", record " << i;
            EXPECT_EQ(record.plaintext, 0u);
        }
        if (run == 0) {
            ASSERT_EQ(sentAndOpened(Kind::Data).plaintext, 4u);
        }
    }
    EXPECT_EQ(sentAndOpened(Kind::Padded).front, SecureRecords::Front::EmptyRun);
}
