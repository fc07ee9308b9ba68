#pragma once
// One end of a secure link: a TLS 1.3 session with the site's pre-shared key
// (SiteLinkKey) over two memory buffers, so that the Socket moves the bytes
// on its own non-blocking descriptor and the session never touches it.
//
// The socket hands it what came from the peer (Received), drives the
// handshake (Handshake), takes the plaintext out (Read), hands it plaintext to
// protect (Write) and sends what it made (TakeOutput), in the order made.
// Once it failed it stays failed; Failure() says why in the words the logs
// use, one text per cause:
//   "not this site's keys"       the peer proved it holds another key: its
//                                identity is another key's, its binder fails
//                                our key's check, or (at the client's end)
//                                the server turned our key down with the
//                                alert that says so;
//   "not speaking the secure link"  what came is no TLS of ours;
//   FirstFlight::HelloTooLong    a ClientHello longer than any of ours;
//   "the peer's alert: <alert>"  the peer ended the handshake with an alert
//                                that proves nothing about the keys;
//   "a record that fails its integrity check"  bytes changed on the way
//                                after the handshake (or a record sent again);
//   "a record longer than the secure link allows"  a record header after
//                                the handshake that announces more than any
//                                record may hold;
//   "bytes that are no record of the secure link"  bytes added on the way
//                                after the handshake, in no record's form;
//   "more than N messages a second after the handshake"  a peer that keeps
//                                the library re-keying (KeyUpdate) instead
//                                of saying anything;
//   "a message of the handshake after it was done"  once the link seals
//                                and opens its own records (SecureRecords):
//                                a key update or any other message of the
//                                handshake protocol from the peer;
//   "as many records as one key may seal"  the link's records under its
//                                keys are spent (it is made afresh);
//   "an internal error"          this end could not take its step (memory).
// The first proves that the peer is not the holder of this key, and the
// three after the handshake that someone between changed or added bytes
// (ByTheKeysHolder says which): a workstation passes such a server over, and
// tries again after any other failure as after a lost link. The peer's own alert after the handshake is no failure
// of this end while the library opens the records: the session ends and the
// peer's close follows; once the link opens them itself, only close_notify
// ends it so, and any other alert is "the peer's alert: <alert>".
//
// Once the handshake is done the session seals and opens the records itself
// (SecureRecords) with the handshake's traffic secrets: the same records on
// the wire, without the library's copies of each one. It takes them over
// only at the handshake's end, while the library holds no record begun and
// has sealed and opened none with those secrets; otherwise (another suite
// chosen) the library's record layer goes on.
//
// At the server's end the client's first flight is taken in by FirstFlight
// and the SSL object is made only once a whole ClientHello of ours has come,
// so a link that stalls before that costs a few bytes.
//
// No exception leaves it, and none crosses the library: a step that throws
// (its output, an allocation) fails the session with "an internal error".
//
// Owns: its SSL object (made when the handshake begins, let go when the link
// takes over its records), the first flight,
// the room of what came and the room of what it made. Shares: the key
// and its context.

#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "ByteRoom.h"
#include "FirstFlight.h"
#include "SecureRecords.h"
#include "SiteLinkKey.h"

struct ssl_st;
struct ssl_ctx_st;

class SecureSession {
public:
    enum class Role { Client, Server };
    enum class Step { Pending, Done, Failed };

    static constexpr const char* NotThisSitesKeys = "not this site's keys";
    static constexpr const char* NotSpeakingSecureLink = "not speaking the secure link";
    static constexpr const char* RecordFailedCheck = "a record that fails its integrity check";
    static constexpr const char* OversizeRecord = "a record longer than the secure link allows";
    static constexpr const char* NotARecord = "bytes that are no record of the secure link";
    static constexpr const char* EmptyRecordsRun = "more than 32 empty records in a row";
    static constexpr const char* InternalError = "an internal error";
    static constexpr const char* PeersAlert = "the peer's alert: ";
    // Messages of the handshake protocol (KeyUpdate) a peer may send in one
    // second once the handshake is done; one more drops the link.
    static constexpr int kPostHandshakePerSecond = 4;
    static constexpr const char* TooManyPostHandshake = "more than 4 messages a second after the handshake";
    static constexpr const char* HandshakeAfterItsEnd = "a message of the handshake after it was done";
    static constexpr const char* RecordsSpent = "as many records as one key may seal";

    // False for a failure's cause that shows the bytes did not come from the
    // key's holder (its other keys, or bytes changed or added on the way).
    static bool ByTheKeysHolder(const std::string& cause);

    SecureSession(std::shared_ptr<const SiteLinkKey> key, Role role);
    ~SecureSession();
    SecureSession(const SecureSession&) = delete;
    SecureSession& operator=(const SecureSession&) = delete;

    Role SessionRole() const { return m_role; }
    // Bytes that came from the peer.
    void Received(const char* data, size_t size);
    // The link opens its own records and holds nothing unread: what comes
    // next may be opened where it came (OpenWhereTheyCame).
    bool OpensWhereTheyCame() const;
    // Bytes that came from the peer, in a room of the caller's that the
    // session may write (only while OpensWhereTheyCame): the whole records
    // among them are opened where they lie, and their plaintext is what is
    // returned, within bytes; what follows them (a record begun) is kept as
    // Received keeps it. At a record that fails (Failed after it) or the
    // peer's close_notify (PeerEnded) the plaintext before it is returned
    // and the rest is not read. Copying each record into the session first
    // made a room the size of every large message each link ever received,
    // kept for the link's life.
    std::string_view OpenWhereTheyCame(char* bytes, size_t size);
    // While a bulk flows in (the last bytes that came were many, and the
    // library has read all of them), room for the next ones straight from
    // the descriptor, of size bytes at most (size is set to its bytes);
    // nullptr otherwise, and what comes is handed over with Received.
    char* StreamRoom(size_t& size);
    // size bytes came into the room that StreamRoom gave.
    void StreamRoomFilled(size_t size);
    // At the server's end before the handshake began: how many bytes of the
    // client's first flight may be read now (0 once it is whole or refused,
    // and at the client's end).
    size_t FirstFlightWanted() const;
    // At the server's end: the client's first flight is whole and its step
    // (the first Handshake) has not been taken.
    bool FirstFlightReady() const;
    // Takes the handshake as far as what came allows.
    Step Handshake();
    bool Established() const { return m_established; }
    bool Failed() const { return m_failed; }
    // The cause of a failure (see above).
    const std::string& Failure() const { return m_failure; }
    // True when the peer ended the session with its close_notify (or another alert).
    bool PeerEnded() const;
    // The room that what came from the peer and is not read yet takes (it
    // keeps the room of the most it held until it is drained).
    size_t InputRoom() const;
    // What came from the peer and has not been handed out yet (the start of
    // a record included): bytes the peer sent that its reader has not taken.
    size_t InputHeld() const;
    // For a link that stops reading for a while: the room goes, and what the
    // library has not read yet (the start of a record) moves to a room of
    // its own size.
    void LetInputRoomGo();
    // Plaintext of the records received so far, up to size bytes: the bytes
    // given, 0 when a record is still incomplete, -1 when the session failed.
    // room, when more than size, is what may be written at buffer: a record
    // whose plaintext just fits size is then opened there straight too (its
    // content type is opened after its plaintext).
    long Read(char* buffer, size_t size, size_t room = 0);
    // Once the link opens its own records: what came and is not handed out
    // yet, an upper bound of the plaintext a Read may give now (0 otherwise).
    size_t PlaintextBound() const { return m_records ? UnreadInput() + m_openedLeft : 0; }
    // Once the link opens its own records: the plaintext read so far ends
    // with a short record's, and a full record waits next (a large piece's
    // first, as Write seals one after the frame's header): the reader hands
    // up what it read before opening more, so that its owner can offer the
    // room that the message's body is opened into.
    bool LargeBodyNext() const;
    // Protects the pieces' bytes (after the handshake): false when it failed.
    bool Write(const struct iovec* pieces, size_t count);
    // Ends an established session as a deliberate close does: its
    // close_notify waits in the output.
    void CloseNotify();
    // Appends what waits to go to the peer to out (without a copy when out is empty).
    void TakeOutput(ByteRoom& out);
    // The same, copied (a peer of a test, or a tool's).
    void TakeOutput(std::string& out);
    // The room of the records made and not taken yet (kept for the next ones).
    size_t OutputRoom() const { return m_out.Capacity(); }
    // With nothing waiting in it, the room goes (GiveBackRoom).
    void LetOutputRoomGo();
    // A link's room of records that have all left goes to the thread's
    // spare rooms, where the next records of any link are made (a stream
    // takes it back with its next message); when the thread keeps enough,
    // the smallest of them and it is freed. A link of a
    // logon storm sends a few small messages: kept by each link, its rooms
    // were memory of its own touched afresh at every message (thousands of
    // links in turn), where the thread's few stay in the processor's caches.
    static void GiveBackRoom(ByteRoom& room);
    // The most room an idle session's input or output keeps.
    static constexpr size_t kKeptRoom = 32 * 1024;
    // A room past kKeptRoom goes once what passes through it is this small
    // beside it (a bulk has ended).
    static bool SmallBesideRoom(size_t passing, size_t room);
    // The most plaintext one record carries, and what a record adds to its
    // plaintext (its header, content type and tag).
    static constexpr size_t kRecordPlaintext = 16384;
    static constexpr size_t kRecordExtra = 22;
    // The link seals and opens its own records (see above).
    bool SealsItsOwnRecords() const { return m_records != nullptr; }

    // Sets the key callbacks of a context (SiteLinkKey makes the contexts).
    static void InstallKeyCallbacks(ssl_ctx_st* context);

private:
    // Makes the SSL object and its buffers when first needed (at the
    // server's end, with the first flight in): false when the session failed.
    bool MakeSsl();
    bool SslMade() const { return m_ssl != nullptr || m_sslLetGo; }
    Step TakeHandshakeStep();
    // Nothing came that the library has not read, and it holds no
    // plaintext or record begun: a read would find nothing.
    bool NothingToRead() const;
    long ReadPlaintext(char* buffer, size_t size);
    // The cause of the library's last error, for a session that failed.
    std::string FailureCause();
    std::string AlertCause(int alert) const;
    // At the handshake's end: the records go to SecureRecords when they may
    // (see above); the traffic secrets are wiped either way.
    void TakeOverRecords();
    // The library told the key schedule's line of a secret (its key log):
    // the application traffic secrets are kept until TakeOverRecords.
    void KeepTrafficSecret(const char* line) noexcept;
    void WipeTrafficSecrets() noexcept;
    // Read and Write's own record layer.
    long ReadOwnRecords(char* buffer, size_t size, size_t room);
    // A record of size bytes at the input's front is all taken.
    void RecordTaken(size_t size);
    // Hands out the plaintext of the record opened where it lies.
    long GiveOpened(char* buffer, size_t size);
    // A record opened that holds no application data: an alert or a message
    // of the handshake (the plaintext at into); 0 at the peer's close_notify
    // (the caller takes the record).
    long OpenedOtherThanData(const SecureRecords::Record& record, const char* into);
    // passing bytes of output were taken: a room past kKeptRoom goes once
    // what passes is small beside it.
    void OutputTaken(size_t passing);
    // A record the session cannot take (Front says why): the session fails.
    void RefuseRecord(SecureRecords::Front front);
    // Seals plaintext into records of the type, appended to m_out.
    bool SealRecords(std::string_view plaintext, unsigned char type);
    // The cause of a record the session could not take after the handshake.
    static const char* EstablishedFailureCause(unsigned long error);
    void Fail(const char* cause) noexcept;
    void Fail(const std::string& cause) noexcept;
    // How much of a piece of piece bytes is joined after the joined bytes
    // that wait for a record.
    static size_t JoinedShare(size_t joined, size_t piece);
    // Makes the output's room large enough for the records of the pieces.
    void ReserveRecordsOf(const struct iovec* pieces, size_t count);
    // Protects plaintext into records (after the handshake): false when it failed.
    bool Protect(std::string_view plaintext);
    // The output buffer's write: appends to m_out; false when it could not.
    bool AppendOutput(const char* data, size_t size) noexcept;
    // Keeps what came after what the library has not read yet.
    void KeepInput(const char* data, size_t size);
    // Room for size bytes more after what the library has not read yet.
    char* InputRoomFor(size_t size);
    // Moves what the library has not read yet to the front of a room of size bytes.
    void MoveInput(size_t size);
    // The input's read: copies up to size bytes of what came to data.
    size_t TakeInput(char* data, size_t size) noexcept;
    size_t UnreadInput() const { return m_inEnd - m_inRead; }
    // A message of the handshake protocol came after the handshake: counted,
    // and past the rate the rest of what came is dropped.
    void NotePostHandshakeMessage() noexcept;
    void NoteOtherKeys() { m_otherKeys = true; }
    friend struct SecureSessionCallbacks;

    std::shared_ptr<const SiteLinkKey> m_key;
    Role m_role;
    // Made when the handshake begins; let go once the link seals and opens
    // its own records (TakeOverRecords).
    ssl_st* m_ssl = nullptr;
    bool m_sslLetGo = false;
    FirstFlight m_firstFlight;  // at the server's end, until the SSL object is made
    bool m_established = false;
    bool m_otherKeys = false;  // the peer named a key that is not ours
    bool m_peerEnded = false;  // the peer's alert ended the session
    bool m_failed = false;
    bool m_internalError = false;  // a step of ours could not be taken
    bool m_postHandshakeFlood = false;
    int m_postHandshakeMessages = 0;  // in the current second
    std::chrono::steady_clock::time_point m_postHandshakeSecond;
    std::string m_failure;
    // What came from the peer: m_inEnd bytes of a room of m_inRoom, read by
    // the library up to m_inRead. Its own room, not a string's: a read
    // straight into it fills bytes that nothing wrote before.
    std::unique_ptr<char[]> m_in;
    size_t m_inRoom = 0;
    size_t m_inEnd = 0;
    size_t m_inRead = 0;
    size_t m_lastPass = 0;  // the bytes that came last
    // Records made and not taken yet (the SSL object's output, or sealed
    // here into room that nothing wrote before).
    ByteRoom m_out;
    // The link's own records once the handshake is done (none: the library's).
    std::unique_ptr<SecureRecords> m_records;
    // The application traffic secrets, from the key log until the handshake's end.
    unsigned char m_clientSecret[SecureRecords::kSecretBytes] = {};
    unsigned char m_serverSecret[SecureRecords::kSecretBytes] = {};
    bool m_hasClientSecret = false;
    bool m_hasServerSecret = false;
    // A record opened where it lies, at the front of the input: its size, and
    // its plaintext's place from the front and bytes not handed out yet.
    size_t m_openedRecord = 0;
    size_t m_openedAt = 0;
    size_t m_openedLeft = 0;
    // The last record opened held less plaintext than a record may.
    bool m_lastRecordShort = false;
    // The input's room holds the end of a bulk (see InputRoomFor): it goes
    // once all of it is read.
    bool m_roomGoesWhenRead = false;
};
