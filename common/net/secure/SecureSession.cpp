#include "SecureSession.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string_view>

static_assert(SecureSession::kRecordPlaintext == SecureRecords::kMostPlaintext);
static_assert(SecureSession::kRecordExtra == SecureRecords::kExtra);
static_assert(SecureRecords::kMostEmptyInARow == 32, "EmptyRecordsRun names the limit");

namespace {
// The session of the pre-shared key names TLS_AES_128_GCM_SHA256; its hash
// (SHA-256) is the one both of the link's suites use, so either may be chosen.
const unsigned char kSessionCipher[] = {0x13, 0x01};

SSL_SESSION* KeySession(SSL* ssl, const SiteLinkKey& key) {
    const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, kSessionCipher);
    SSL_SESSION* session = cipher ? SSL_SESSION_new() : nullptr;
    if (!session) return nullptr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(key.Key().data());
    if (SSL_SESSION_set1_master_key(session, bytes, key.Key().size()) != 1 || SSL_SESSION_set_cipher(session, cipher) != 1 ||
        SSL_SESSION_set_protocol_version(session, TLS1_3_VERSION) != 1) {
        SSL_SESSION_free(session);
        return nullptr;
    }
    return session;
}

const SiteLinkKey* KeyOf(SSL* ssl) {
    return static_cast<const SiteLinkKey*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

// Alerts with which a server of the secure link turns a client's key down:
// it knows no key of that identity (and, holding no certificate, has no
// other way to go on), or the key's binder fails its check.
bool TurnsTheKeyDown(int alert) {
    return alert == SSL_AD_UNKNOWN_PSK_IDENTITY || alert == SSL_AD_DECRYPT_ERROR || alert == SSL_AD_HANDSHAKE_FAILURE;
}

// The rooms of records that links gave back, kept by their thread for the
// next records any link makes. A stream takes back the room it gave, so a
// stream that drains between its messages makes none, and an idle link
// holds none; a few are enough for a thread's streams at once.
constexpr size_t kSpareOutputRooms = 4;
// Trivially destroyed, so that a session that goes after its thread's
// spare rooms frees its room instead.
thread_local bool t_spareRoomsGone = false;
struct SpareOutputRooms {
    ByteRoom rooms[kSpareOutputRooms];
    size_t count = 0;
    ~SpareOutputRooms() { t_spareRoomsGone = true; }
};
thread_local SpareOutputRooms t_spareRooms;

// A spare room of at least size bytes (an empty room when there is none).
ByteRoom TakeSpareRoom(size_t size) {
    if (t_spareRoomsGone) return {};
    SpareOutputRooms& spares = t_spareRooms;
    for (size_t i = spares.count; i-- > 0;) {
        if (spares.rooms[i].Capacity() < size) continue;
        ByteRoom room = std::move(spares.rooms[i]);
        spares.rooms[i] = std::move(spares.rooms[--spares.count]);
        return room;
    }
    return {};
}
}  // namespace

// A room keeps the most it ever held, and a link that moved a bulk transfer
// would keep room of its size while idle for hours. Once drained, a room that
// grew past kKeptRoom is let go when what passes now is small beside it, a
// thirty-second of it at most (the transfer has ended: a workstation's next
// ping is such a pass); never while the bulk still flows, as each chunk would
// grow it again (a busy stream's reads are now and then a few KiB, seldom
// less). The session's input and output and the link's records waiting to
// leave all follow the rule; the input takes a bulk's reads straight into
// its room while its passes are larger than kKeptRoom.
bool SecureSession::SmallBesideRoom(size_t passing, size_t room) { return room > kKeptRoom && passing * 32 <= room; }

struct SecureSessionCallbacks {
    // The records the session makes are appended straight to a string of the
    // session's, which TakeOutput hands over. (A memory buffer zeroed each
    // stretch of its room before copying the records in, and they were
    // copied out of it once more: three passes over every byte sent.)
    static int WriteOutput(BIO* bio, const char* data, size_t size, size_t* written) {
        *written = 0;
        if (!static_cast<SecureSession*>(BIO_get_data(bio))->AppendOutput(data, size)) return 0;
        *written = size;
        return 1;
    }

    // The library reads the records from what came, where Received put it.
    // (A memory buffer zeroed each stretch of its room before copying what
    // came in, and moved what it still held to its front at each write.)
    // Nothing there is "more to come", never the end of the stream.
    static int ReadInput(BIO* bio, char* data, size_t size, size_t* read) {
        BIO_clear_retry_flags(bio);
        *read = static_cast<SecureSession*>(BIO_get_data(bio))->TakeInput(data, size);
        if (*read > 0) return 1;
        BIO_set_retry_read(bio);
        return 0;
    }

    static long Control(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
        // The records are taken whole as they are made: nothing waits to be flushed.
        if (command == BIO_CTRL_FLUSH) return 1;
        const auto* session = static_cast<const SecureSession*>(BIO_get_data(bio));
        if (command == BIO_CTRL_PENDING && session && session->m_ssl && SSL_get_rbio(session->m_ssl) == bio)
            return static_cast<long>(session->UnreadInput());
        return 0;
    }

    // Every message of the protocol, both ways: a handshake message that
    // comes once the handshake is done is one the peer chose to send.
    static void Message(int written, int /*version*/, int contentType, const void* /*bytes*/, size_t /*length*/,
                        SSL* ssl, void* /*argument*/) {
        auto* owner = static_cast<SecureSession*>(SSL_get_app_data(ssl));
        if (!written && contentType == SSL3_RT_HANDSHAKE && owner && owner->m_established)
            owner->NotePostHandshakeMessage();
    }

    // The key schedule's secrets as the library derives them (its key log):
    // the session keeps the application traffic secrets for its own records.
    // Nothing of them is ever written anywhere.
    static void KeyLog(const SSL* ssl, const char* line) {
        if (auto* owner = static_cast<SecureSession*>(SSL_get_app_data(ssl))) owner->KeepTrafficSecret(line);
    }

    // The client offers this site's key under its identity.
    static int UseKey(SSL* ssl, const EVP_MD* md, const unsigned char** id, size_t* idLength, SSL_SESSION** session) {
        *session = nullptr;
        const SiteLinkKey* key = KeyOf(ssl);
        if (!key) return 0;
        // A second hello must keep the first one's hash; ours is SHA-256.
        if (md && !EVP_MD_is_a(md, "SHA256")) return 1;
        *session = KeySession(ssl, *key);
        if (!*session) return 0;
        *id = reinterpret_cast<const unsigned char*>(key->Identity().data());
        *idLength = key->Identity().size();
        return 1;
    }

    // The server takes only the identity of its own key; another one is
    // noted (the log tells the two cases apart) and the handshake fails,
    // as there is nothing else it would accept.
    static int FindKey(SSL* ssl, const unsigned char* identity, size_t length, SSL_SESSION** session) {
        *session = nullptr;
        const SiteLinkKey* key = KeyOf(ssl);
        if (!key) return 0;
        if (std::string_view(reinterpret_cast<const char*>(identity), length) != key->Identity()) {
            if (auto* owner = static_cast<SecureSession*>(SSL_get_app_data(ssl))) owner->NoteOtherKeys();
            return 1;
        }
        *session = KeySession(ssl, *key);
        return *session ? 1 : 0;
    }
};

namespace {
int EndMade(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// One of the session's two ends towards the library: it reads what came
// from one and writes what it made to the other.
BIO* NewEnd(SecureSession* session) {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "secure link");
        if (m && (BIO_meth_set_write_ex(m, &SecureSessionCallbacks::WriteOutput) != 1 ||
                  BIO_meth_set_read_ex(m, &SecureSessionCallbacks::ReadInput) != 1 ||
                  BIO_meth_set_ctrl(m, &SecureSessionCallbacks::Control) != 1 ||
                  BIO_meth_set_create(m, &EndMade) != 1)) {
            BIO_meth_free(m);
            m = nullptr;
        }
        return m;
    }();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (bio) BIO_set_data(bio, session);
    return bio;
}
}  // namespace

void SecureSession::InstallKeyCallbacks(ssl_ctx_st* context) {
    SSL_CTX_set_psk_use_session_callback(context, &SecureSessionCallbacks::UseKey);
    SSL_CTX_set_psk_find_session_callback(context, &SecureSessionCallbacks::FindKey);
    SSL_CTX_set_keylog_callback(context, &SecureSessionCallbacks::KeyLog);
}

SecureSession::SecureSession(std::shared_ptr<const SiteLinkKey> key, Role role) : m_key(std::move(key)), m_role(role) {
    // No fallback: a link that cannot be secured is not made.
    if (!m_key || !m_key->Context()) Fail(NotSpeakingSecureLink);
}

SecureSession::~SecureSession() {
    if (m_ssl) SSL_free(m_ssl);
    WipeTrafficSecrets();
}

void SecureSession::KeepTrafficSecret(const char* line) noexcept {
    static constexpr std::string_view kClient = "CLIENT_TRAFFIC_SECRET_0 ", kServer = "SERVER_TRAFFIC_SECRET_0 ";
    const std::string_view text(line);
    const bool client = text.starts_with(kClient);
    if (!client && !text.starts_with(kServer)) return;
    // "<label> <client random> <secret>", each in hexadecimal.
    const std::string_view hex = text.substr(text.rfind(' ') + 1);
    if (hex.size() != 2 * SecureRecords::kSecretBytes) return;
    unsigned char* secret = client ? m_clientSecret : m_serverSecret;
    const auto nibble = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    for (size_t i = 0; i < SecureRecords::kSecretBytes; ++i) {
        const int high = nibble(hex[2 * i]), low = nibble(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            OPENSSL_cleanse(secret, SecureRecords::kSecretBytes);
            return;
        }
        secret[i] = static_cast<unsigned char>(high << 4 | low);
    }
    (client ? m_hasClientSecret : m_hasServerSecret) = true;
}

void SecureSession::WipeTrafficSecrets() noexcept {
    OPENSSL_cleanse(m_clientSecret, sizeof m_clientSecret);
    OPENSSL_cleanse(m_serverSecret, sizeof m_serverSecret);
    m_hasClientSecret = m_hasServerSecret = false;
}

void SecureSession::TakeOverRecords() {
    // Only at the handshake's end: the library has sealed and opened no
    // record with these secrets (no ticket is sent or taken: the context
    // turns them off), and it holds no record begun (it reads a record's
    // bytes only as it opens them), so both ways start at record 0 and the
    // next bytes that came are the start of the peer's next record.
    const SSL_CIPHER* cipher = SSL_get_current_cipher(m_ssl);
    const bool mayTake = m_hasClientSecret && m_hasServerSecret && cipher &&
                         SSL_CIPHER_get_protocol_id(cipher) == 0x1301 && SSL_has_pending(m_ssl) == 0;
    if (mayTake) {
        const bool client = m_role == Role::Client;
        m_records = SecureRecords::FromSecrets(client ? m_clientSecret : m_serverSecret,
                                               client ? m_serverSecret : m_clientSecret);
    }
    WipeTrafficSecrets();
    // The library's object is not asked again once the link seals and opens
    // its own records (a peer's KeyUpdate or any message of the handshake
    // fails the link; its alerts and close_notify are records the link
    // opens): it goes here, on the thread that took the handshake's last
    // step, where it is still in the caches. Kept, it was some 14 KiB of
    // each established end's (its session, the handshake's hashes, the
    // record layer's state), freed only when the link ended.
    if (m_records) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
        m_sslLetGo = true;
    }
}

bool SecureSession::MakeSsl() {
    if (Failed()) return false;
    if (SslMade()) return true;
    // At the server's end, made only for a whole first flight of ours: a
    // link that stalls before it (or never speaks) costs no SSL object (some
    // 9 KiB, and a buffer grown to whatever length a header announced).
    if (m_role == Role::Server && m_firstFlight.Current() != FirstFlight::State::Complete) return false;
    m_ssl = SSL_new(m_key->Context());
    BIO* in = m_ssl ? NewEnd(this) : nullptr;
    BIO* out = in ? NewEnd(this) : nullptr;
    if (!out) {
        BIO_free(in);
        Fail(InternalError);
        return false;
    }
    SSL_set_bio(m_ssl, in, out);
    SSL_set_app_data(m_ssl, this);
    SSL_set_msg_callback(m_ssl, &SecureSessionCallbacks::Message);
    if (m_role == Role::Client) {
        SSL_set_connect_state(m_ssl);
        return true;
    }
    SSL_set_accept_state(m_ssl);
    const std::string flight = m_firstFlight.Take();
    KeepInput(flight.data(), flight.size());
    return true;
}

void SecureSession::Received(const char* data, size_t size) {
    if (size == 0 || Failed()) return;
    try {
        if (m_role == Role::Server && !SslMade() && m_firstFlight.Current() == FirstFlight::State::Incomplete) {
            if (m_firstFlight.Add(data, size) == FirstFlight::State::Refused) Fail(m_firstFlight.Refusal());
            return;
        }
        if (!MakeSsl()) return;
        KeepInput(data, size);
    } catch (...) {
        m_internalError = true;
        Fail(InternalError);
    }
}

size_t SecureSession::FirstFlightWanted() const {
    return m_role == Role::Server && !SslMade() && !Failed() ? m_firstFlight.Wanted() : 0;
}

bool SecureSession::FirstFlightReady() const {
    return m_role == Role::Server && !SslMade() && !Failed() && m_firstFlight.Current() == FirstFlight::State::Complete;
}

SecureSession::Step SecureSession::Handshake() {
    if (Failed()) return Step::Failed;
    if (m_established) return Step::Done;
    try {
        return TakeHandshakeStep();
    } catch (...) {
        m_internalError = true;
        Fail(InternalError);
        return Step::Failed;
    }
}

SecureSession::Step SecureSession::TakeHandshakeStep() {
    if (!MakeSsl()) return Failed() ? Step::Failed : Step::Pending;
    ERR_clear_error();
    const int result = SSL_do_handshake(m_ssl);
    if (result == 1) {
        m_established = true;
        TakeOverRecords();
        return Step::Done;
    }
    const int error = SSL_get_error(m_ssl, result);
    if (!m_internalError && (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)) return Step::Pending;
    Fail(FailureCause());
    return Step::Failed;
}

bool SecureSession::PeerEnded() const {
    // Once the link opens its own records, only they can bring the peer's
    // close (the library read none before it let them go).
    return m_peerEnded || (m_ssl && !m_records && (SSL_get_shutdown(m_ssl) & SSL_RECEIVED_SHUTDOWN) != 0);
}

size_t SecureSession::InputRoom() const { return SslMade() ? m_inRoom : 0; }

size_t SecureSession::InputHeld() const {
    if (!SslMade()) return 0;
    // The library's own records are opened inside it: what it opened and
    // the reader has not taken waits there.
    const int opened = m_records || !m_ssl ? 0 : SSL_pending(m_ssl);
    return UnreadInput() + m_openedLeft + static_cast<size_t>(std::max(opened, 0));
}

void SecureSession::LetInputRoomGo() {
    if (m_inRoom == UnreadInput()) return;
    if (UnreadInput() == 0) {
        m_in.reset();
        m_inRoom = m_inEnd = m_inRead = 0;
        return;
    }
    try {
        MoveInput(UnreadInput());
    } catch (...) {
        // The room stays until the next pass.
    }
}

void SecureSession::KeepInput(const char* data, size_t size) {
    if (size == 0) return;
    std::memcpy(InputRoomFor(size), data, size);
    m_inEnd += size;
    m_lastPass = size;
}

char* SecureSession::InputRoomFor(size_t size) {
    if (UnreadInput() == 0) {
        m_inEnd = m_inRead = 0;
        if (SmallBesideRoom(size, m_inRoom)) {
            m_in.reset();
            m_inRoom = 0;
        }
    } else if (m_records && SmallBesideRoom(size, m_inRoom)) {
        // The start of a record the link opens itself, left by a bulk that
        // has ended: it moves to a room of its own size with what comes, a
        // room that goes once read (as the library's record buffer did).
        MoveInput(UnreadInput() + size);
        m_roomGoesWhenRead = true;
    } else if (m_inRead >= UnreadInput()) {
        // What the library has not read yet (a reader that stopped early)
        // moves to the front once it is no longer than what was read before it.
        std::memmove(m_in.get(), m_in.get() + m_inRead, UnreadInput());
        m_inEnd -= m_inRead;
        m_inRead = 0;
    }
    // Grown as a string grows: to what it must hold, or twice its room.
    if (m_inEnd + size > m_inRoom) MoveInput(std::max(m_inEnd - m_inRead + size, 2 * m_inRoom));
    return m_in.get() + m_inEnd;
}

void SecureSession::MoveInput(size_t size) {
    auto room = std::make_unique_for_overwrite<char[]>(size);
    const size_t unread = UnreadInput();
    if (unread > 0) std::memcpy(room.get(), m_in.get() + m_inRead, unread);
    m_in = std::move(room);
    m_inRoom = size;
    m_roomGoesWhenRead = false;
    m_inEnd = unread;
    m_inRead = 0;
}

char* SecureSession::StreamRoom(size_t& size) {
    // A bulk's reads land where the records are read from; a link that
    // says little keeps a room of what it says (its reads are copied from
    // the thread's room, which a link that idles holds none of). When the
    // link opens its own records, the start of the record that the last
    // read ended in waits in front: it moves to the room's front (less than
    // a record, where the library copied every byte into a buffer of its
    // own), and the read follows it there.
    if (!m_established || Failed() || size == 0 || m_lastPass < kKeptRoom) return nullptr;
    const size_t unread = UnreadInput();
    constexpr size_t kMostRecord = SecureRecords::kHeader + SecureRecords::kMostBody;
    if (unread != 0 && (!m_records || m_openedLeft > 0 || unread >= kMostRecord)) return nullptr;
    try {
        if (m_inRoom < unread + size) {
            MoveInput(size + (m_records ? kMostRecord : 0));
        } else if (m_inRead > 0) {
            std::memmove(m_in.get(), m_in.get() + m_inRead, unread);
            m_inEnd = unread;
            m_inRead = 0;
        }
    } catch (...) {
        return nullptr;  // the thread's room then, and Received's own room or its failure
    }
    if (unread == 0) m_inEnd = m_inRead = 0;
    return m_in.get() + m_inEnd;
}

void SecureSession::StreamRoomFilled(size_t size) {
    m_inEnd += size;
    m_lastPass = size;
    // The bulk has ended: a small pass keeps a room of its own size, as
    // Received's would.
    if (!SmallBesideRoom(size, m_inRoom)) return;
    try {
        MoveInput(UnreadInput());
        m_roomGoesWhenRead = m_records != nullptr;
    } catch (...) {
        // The large room stays until the next pass.
    }
}

size_t SecureSession::TakeInput(char* data, size_t size) noexcept {
    const size_t taken = std::min(size, UnreadInput());
    if (taken == 0) return 0;
    std::memcpy(data, m_in.get() + m_inRead, taken);
    m_inRead += taken;
    return taken;
}

long SecureSession::Read(char* buffer, size_t size, size_t room) {
    if (Failed()) return -1;
    if (!m_established || m_peerEnded || size == 0 || NothingToRead()) return 0;
    try {
        return m_records ? ReadOwnRecords(buffer, size, std::max(room, size)) : ReadPlaintext(buffer, size);
    } catch (...) {
        m_internalError = true;
        Fail(InternalError);
        return -1;
    }
}

bool SecureSession::NothingToRead() const {
    // The read that only finds the records all read: with its record
    // buffers let go between records, the library makes its read buffer
    // (some 17 KiB: a large block, for which the allocator first merges
    // every small free block) and frees it again for nothing. A link's
    // every delivery ended with one, half the reads of a logon storm.
    // A link that opens its own records holds what it opened itself: the
    // library's object (cold in a storm: a miss at each read) is not asked.
    if (UnreadInput() != 0) return false;
    return m_records ? m_openedLeft == 0 : SSL_has_pending(m_ssl) == 0;
}

long SecureSession::ReadPlaintext(char* buffer, size_t size) {
    ERR_clear_error();
    const int result = SSL_read(m_ssl, buffer, static_cast<int>(size > INT_MAX ? INT_MAX : size));
    if (m_postHandshakeFlood) {
        Fail(TooManyPostHandshake);
        return -1;
    }
    if (result > 0) return result;
    const int error = SSL_get_error(m_ssl, result);
    // The peer's end of the session: the end of the stream follows it.
    if (!m_internalError && (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_ZERO_RETURN)) return 0;
    // An alert inside the session comes from the peer (no one else can make
    // one it takes): the peer ended the session, and its close follows.
    const unsigned long last = ERR_peek_last_error();
    if (!m_internalError && ERR_GET_LIB(last) == ERR_LIB_SSL && ERR_GET_REASON(last) >= SSL_AD_REASON_OFFSET) {
        ERR_clear_error();
        m_peerEnded = true;
        return 0;
    }
    Fail(FailureCause());
    return -1;
}

long SecureSession::ReadOwnRecords(char* buffer, size_t size, size_t room) {
    for (;;) {
        if (m_openedLeft > 0) return GiveOpened(buffer, size);
        if (UnreadInput() < SecureRecords::kHeader) return 0;
        char* const front = m_in.get() + m_inRead;
        // Opened straight into the reader's buffer when the record's sealed
        // bytes fit there and its plaintext (at most all of them but the
        // content type) fits size; else where it lies, and handed out from there.
        const size_t inner = SecureRecords::SealedInnerBytes(front, UnreadInput());
        const bool direct = inner > 0 && inner <= room && inner - 1 <= size;
        char* const into = direct ? buffer : front + SecureRecords::kHeader;
        const SecureRecords::Record record = m_records->Open(front, UnreadInput(), into);
        if (record.front == SecureRecords::Front::Incomplete) return 0;
        if (record.front != SecureRecords::Front::Opened) {
            RefuseRecord(record.front);
            return -1;
        }
        if (record.type != SecureRecords::kApplicationData) {
            const long other = OpenedOtherThanData(record, into);
            if (other == 0) RecordTaken(record.size);
            return other;
        }
        m_lastRecordShort = record.plaintext < kRecordPlaintext;
        if (direct) {
            RecordTaken(record.size);
            if (record.plaintext > 0) return static_cast<long>(record.plaintext);
            continue;  // an empty record
        }
        m_openedRecord = record.size;
        m_openedAt = static_cast<size_t>(into - front);
        m_openedLeft = record.plaintext;
        if (m_openedLeft == 0) RecordTaken(m_openedRecord);
    }
}

bool SecureSession::LargeBodyNext() const {
    if (!m_records || m_openedLeft > 0 || !m_lastRecordShort || UnreadInput() < SecureRecords::kHeader) return false;
    return SecureRecords::SealedInnerBytes(m_in.get() + m_inRead, UnreadInput()) == SecureRecords::kMostInner;
}

void SecureSession::RecordTaken(size_t size) {
    m_inRead += size;
    if (!m_roomGoesWhenRead || UnreadInput() != 0) return;
    m_in.reset();
    m_inRoom = m_inEnd = m_inRead = 0;
    m_roomGoesWhenRead = false;
}

long SecureSession::GiveOpened(char* buffer, size_t size) {
    const size_t taken = std::min(size, m_openedLeft);
    std::memcpy(buffer, m_in.get() + m_inRead + m_openedAt, taken);
    m_openedAt += taken;
    m_openedLeft -= taken;
    if (m_openedLeft == 0) RecordTaken(m_openedRecord);
    return static_cast<long>(taken);
}

long SecureSession::OpenedOtherThanData(const SecureRecords::Record& record, const char* into) {
    if (record.type == SecureRecords::kHandshake) {
        Fail(HandshakeAfterItsEnd);
        return -1;
    }
    if (record.type != SecureRecords::kAlert || record.plaintext != 2) {
        Fail(NotARecord);
        return -1;
    }
    const int alert = static_cast<unsigned char>(into[1]);
    if (alert != SSL_AD_CLOSE_NOTIFY) {
        Fail(std::string(PeersAlert) + SSL_alert_desc_string_long(alert));
        return -1;
    }
    // The peer's end of the session: what comes after it is not read.
    m_peerEnded = true;
    return 0;
}

void SecureSession::RefuseRecord(SecureRecords::Front front) {
    Fail(front == SecureRecords::Front::NotARecord ? NotARecord
         : front == SecureRecords::Front::Oversize ? OversizeRecord
         : front == SecureRecords::Front::EmptyRun ? EmptyRecordsRun
                                                    : RecordFailedCheck);
}

bool SecureSession::OpensWhereTheyCame() const {
    return m_records && m_established && !m_peerEnded && !Failed() && UnreadInput() == 0;
}

std::string_view SecureSession::OpenWhereTheyCame(char* bytes, size_t size) {
    // Each record is opened in place, its plaintext moved behind the one
    // before it: the first record's stays where it was opened.
    char* const plaintext = bytes + SecureRecords::kHeader;
    size_t opened = 0, at = 0;
    while (size - at >= SecureRecords::kHeader) {
        char* const body = bytes + at + SecureRecords::kHeader;
        const SecureRecords::Record record = m_records->Open(bytes + at, size - at, body);
        if (record.front == SecureRecords::Front::Incomplete) break;
        if (record.front != SecureRecords::Front::Opened) {
            RefuseRecord(record.front);
            return {plaintext, opened};
        }
        if (record.type != SecureRecords::kApplicationData) {
            OpenedOtherThanData(record, body);
            return {plaintext, opened};
        }
        std::memmove(plaintext + opened, body, record.plaintext);
        opened += record.plaintext;
        at += record.size;
    }
    try {
        KeepInput(bytes + at, size - at);
    } catch (...) {
        m_internalError = true;
        Fail(InternalError);
    }
    m_lastPass = size;
    return {plaintext, opened};
}

bool SecureSession::SealRecords(std::string_view plaintext, unsigned char type) {
    try {
        while (!plaintext.empty()) {
            const std::string_view record = plaintext.substr(0, kRecordPlaintext);
            plaintext.remove_prefix(record.size());
            const size_t at = m_out.Size();
            // Within the room ReserveRecordsOf made, sealed where nothing was written.
            if (!m_records->Seal(record, type, m_out.Extend(record.size() + kRecordExtra))) {
                m_out.Truncate(at);
                Fail(m_records->Spent() ? RecordsSpent : InternalError);
                return false;
            }
        }
        return true;
    } catch (...) {
        m_internalError = true;
        Fail(InternalError);
        return false;
    }
}

bool SecureSession::Write(const struct iovec* pieces, size_t count) {
    if (!m_established || Failed()) return false;
    // Pieces are protected where they lie, in whole records; a piece too
    // short to fill a record (a frame's header, a small message) is joined
    // with the short pieces that follow it into one record, as is the short
    // tail of a larger piece, instead of making a record of its own (see
    // JoinedShare for a large piece after it). The join's room is the
    // thread's: an idle link keeps none.
    static thread_local std::string joined;
    joined.clear();
    ReserveRecordsOf(pieces, count);
    for (size_t i = 0; i < count; ++i) {
        std::string_view piece(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
        const bool last = i + 1 == count;
        if (!joined.empty() || piece.size() < kRecordPlaintext) {
            const size_t take = JoinedShare(joined.size(), piece.size());
            joined.append(piece.substr(0, take));
            piece.remove_prefix(take);
            // A short join waits for what follows while the piece is all in
            // it; before a large piece it is a record of its own.
            if (joined.size() < kRecordPlaintext && piece.empty()) continue;
            if (!Protect(joined)) return false;
            joined.clear();
        }
        const size_t direct = last ? piece.size() : piece.size() - piece.size() % kRecordPlaintext;
        if (direct > 0 && !Protect(piece.substr(0, direct))) return false;
        joined.append(piece.substr(direct));
    }
    return joined.empty() || Protect(joined);
}

size_t SecureSession::JoinedShare(size_t joined, size_t piece) {
    // A piece of a record's worth or more begins a record, and its whole
    // records are sealed where they lie (the last piece's short end too):
    // the join before it (a frame's header) is a record of its own. So a
    // large message's body comes in records of its own, which the reader
    // opens straight into the room its owner keeps for the message. Filling
    // the join from the piece instead copied a record's worth of every large
    // message here, and at the reader the record that held the header and
    // the body's start was opened into the read's buffer and that start
    // copied into the owner's room: one record more per large message costs
    // both ends less than those copies.
    return piece >= kRecordPlaintext ? 0 : std::min(piece, kRecordPlaintext - joined);
}

void SecureSession::ReserveRecordsOf(const struct iovec* pieces, size_t count) {
    // Each piece's bytes are sealed in one or more calls (a record's worth
    // at a time, a short tail or join of its own), each ending with a record
    // that may be short: at most two such records a piece, one at the end.
    size_t plaintext = 0;
    for (size_t i = 0; i < count; ++i) plaintext += pieces[i].iov_len;
    const size_t records = plaintext / kRecordPlaintext + 2 * count + 1;
    const size_t needed = m_out.Size() + plaintext + records * kRecordExtra;
    if (m_out.Capacity() >= needed) return;
    if (m_out.Empty()) {
        ByteRoom spare = TakeSpareRoom(needed);
        if (spare.Capacity() >= needed) {
            m_out.Swap(spare);
            return;
        }
    }
    try {
        m_out.Reserve(needed);
    } catch (const std::bad_alloc&) {
        // The records then grow the room as they come (and fail there).
    }
}

bool SecureSession::Protect(std::string_view plaintext) {
    if (m_records) return SealRecords(plaintext, SecureRecords::kApplicationData);
    ERR_clear_error();
    size_t written = 0;
    const int result = SSL_write_ex(m_ssl, plaintext.data(), plaintext.size(), &written);
    if (result == 1 && written == plaintext.size()) return true;
    Fail(FailureCause());
    return false;
}

void SecureSession::CloseNotify() {
    if (!SslMade() || !m_established || Failed()) return;
    if (m_records) {
        static constexpr char kCloseNotify[2] = {1 /* warning */, SSL_AD_CLOSE_NOTIFY};
        ReserveRecordsOf(nullptr, 0);
        SealRecords(std::string_view(kCloseNotify, sizeof kCloseNotify), SecureRecords::kAlert);
        return;
    }
    ERR_clear_error();
    SSL_shutdown(m_ssl);
    ERR_clear_error();
}

void SecureSession::TakeOutput(ByteRoom& out) {
    const size_t passing = m_out.Size();
    if (passing == 0) return;
    // Handed over whole when the caller has nothing waiting: its emptied
    // room becomes the session's next.
    if (out.Empty()) {
        out.Swap(m_out);
    } else {
        out.Append(m_out.View());
    }
    OutputTaken(passing);
}

void SecureSession::TakeOutput(std::string& out) {
    const size_t passing = m_out.Size();
    if (passing == 0) return;
    out.append(m_out.View());
    OutputTaken(passing);
}

void SecureSession::OutputTaken(size_t passing) {
    m_out.Clear();
    if (SmallBesideRoom(passing, m_out.Capacity())) m_out.Release();
}

void SecureSession::LetOutputRoomGo() {
    if (m_out.Empty()) GiveBackRoom(m_out);
}

void SecureSession::GiveBackRoom(ByteRoom& room) {
    room.Clear();
    if (room.Capacity() == 0) return;
    if (t_spareRoomsGone) {
        room.Release();
        return;
    }
    SpareOutputRooms& spares = t_spareRooms;
    if (spares.count < kSpareOutputRooms) {
        spares.rooms[spares.count++] = std::move(room);
        return;
    }
    // The thread keeps the largest (a small one among them would have every
    // larger message make a room of its own); the other goes.
    ByteRoom* smallest = std::min_element(spares.rooms, spares.rooms + spares.count,
                                          [](const ByteRoom& a, const ByteRoom& b) { return a.Capacity() < b.Capacity(); });
    if (smallest->Capacity() < room.Capacity()) smallest->Swap(room);
    room.Release();
}

bool SecureSession::AppendOutput(const char* data, size_t size) noexcept {
    try {
        m_out.Append(data, size);
        return true;
    } catch (...) {
        // Thrown inside the library's call: it must not leave through it.
        m_internalError = true;
        return false;
    }
}

void SecureSession::NotePostHandshakeMessage() noexcept {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_postHandshakeSecond >= std::chrono::seconds(1)) {
        m_postHandshakeSecond = now;
        m_postHandshakeMessages = 0;
    }
    if (++m_postHandshakeMessages <= kPostHandshakePerSecond) return;
    // The rest of what came is not looked at: the read ends at once, and
    // the session fails.
    m_postHandshakeFlood = true;
    m_inRead = m_inEnd;
}

std::string SecureSession::FailureCause() {
    const unsigned long error = ERR_peek_last_error();
    ERR_clear_error();
    if (m_internalError) return InternalError;
    if (m_otherKeys) return NotThisSitesKeys;
    if (m_established) return EstablishedFailureCause(error);
    if (ERR_GET_LIB(error) == ERR_LIB_SSL) {
        const int reason = ERR_GET_REASON(error);
        // Our identity, with a binder that our key does not make.
        if (reason == SSL_R_BINDER_DOES_NOT_VERIFY) return NotThisSitesKeys;
        if (reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256)
            return AlertCause(reason - SSL_AD_REASON_OFFSET);
    }
    return NotSpeakingSecureLink;
}

const char* SecureSession::EstablishedFailureCause(unsigned long error) {
    const int reason = ERR_GET_LIB(error) == ERR_LIB_SSL ? ERR_GET_REASON(error) : 0;
    if (reason == SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC) return RecordFailedCheck;
    if (reason == SSL_R_PACKET_LENGTH_TOO_LONG || reason == SSL_R_ENCRYPTED_LENGTH_TOO_LONG ||
        reason == SSL_R_DATA_LENGTH_TOO_LONG)
        return OversizeRecord;
    return NotARecord;
}

bool SecureSession::ByTheKeysHolder(const std::string& cause) {
    return cause != NotThisSitesKeys && cause != RecordFailedCheck && cause != OversizeRecord && cause != NotARecord;
}

std::string SecureSession::AlertCause(int alert) const {
    if (m_role == Role::Client && TurnsTheKeyDown(alert)) return NotThisSitesKeys;
    return std::string(PeersAlert) + SSL_alert_desc_string_long(alert);
}

void SecureSession::Fail(const char* cause) noexcept {
    if (m_failed) return;
    m_failed = true;
    try {
        m_failure = cause;
    } catch (...) {
        // The text is the log's; the failure stands without it.
    }
}

void SecureSession::Fail(const std::string& cause) noexcept { Fail(cause.c_str()); }
