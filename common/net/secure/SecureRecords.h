#pragma once
// The records of an established secure link, sealed and opened by the link
// itself with the session's application traffic secrets (TLS 1.3 records of
// TLS_AES_128_GCM_SHA256 on the wire, as the library makes and takes them).
//
// The library's record layer copies each record's plaintext into a buffer
// of its own and seals it there, and the link copied the sealed record out
// again; it reads each record from the link's input into another buffer of
// its own and copies the plaintext out once more: four passes over every
// byte beside the cipher's, a sixth of the work of each end of a bulk
// stream. Here a record is sealed from where its plaintext lies into the
// room of what leaves, and opened from where it came in straight into the
// reader's buffer.
//
// Only the secrets of the handshake's end are taken (no key update follows:
// the link never asks for one, and a peer's is refused by the session), at
// sequence number 0 both ways. The sequence numbers stop well before the
// cipher's safe limit of records under one key: past kMostRecords records in
// either direction the records are spent and the link must be made afresh.
// The secrets are wiped once the keys are derived; the keys are wiped with
// this object.
//
// The cipher's contexts are the thread's, one to seal and one to open, each
// keyed for the link whose records it last took: a context of the library's
// is some 1.2 KiB (its key schedule and the hash's table among them), and a
// logon storm's loop seals and opens a few records of each of thousands of
// links in turn, so each link's own pair was cold memory at every message.
// Keying the thread's warm context anew costs less than those misses, and a
// stream's records, one link's in a row, are keyed once. A context keeps
// the schedule of the last key it took until it takes the next one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

struct evp_cipher_ctx_st;

class SecureRecords {
public:
    // The TLS 1.3 record's content types and their sizes.
    static constexpr unsigned char kApplicationData = 23;
    static constexpr unsigned char kAlert = 21;
    static constexpr unsigned char kHandshake = 22;
    static constexpr size_t kHeader = 5;
    static constexpr size_t kTag = 16;
    // The most plaintext a record carries, and the most its sealed body may
    // hold (its inner plaintext, that and its content type, and the tag).
    static constexpr size_t kMostPlaintext = 16384;
    static constexpr size_t kMostInner = kMostPlaintext + 1;
    static constexpr size_t kMostBody = kMostPlaintext + 256;
    // What sealing adds to a record's plaintext: its header, type and tag.
    static constexpr size_t kExtra = kHeader + 1 + kTag;
    // AES-GCM's safe limit is about 2^24.5 records under one key.
    static constexpr uint64_t kMostRecords = uint64_t{1} << 24;
    // The empty records (no plaintext, perhaps a record's worth of padding)
    // a peer may send in a row: each costs the reader an open for nothing.
    static constexpr int kMostEmptyInARow = 32;
    // A secret of the handshake's key schedule (SHA-256).
    static constexpr size_t kSecretBytes = 32;

    // The records of one end, from the secret its records are sealed with
    // and the one its peer's are (each wiped here, whatever the outcome);
    // none when a key cannot be made.
    static std::unique_ptr<SecureRecords> FromSecrets(unsigned char* sealSecret, unsigned char* openSecret);
    ~SecureRecords();
    SecureRecords(const SecureRecords&) = delete;
    SecureRecords& operator=(const SecureRecords&) = delete;

    // Seals plaintext (kMostPlaintext bytes at most) as a record of the inner
    // type into out, which has room for its size plus kExtra: false when the
    // records are spent or the cipher failed.
    bool Seal(std::string_view plaintext, unsigned char type, char* out);
    // No more records may be sealed.
    bool Spent() const { return m_seal.sequence >= kMostRecords; }

    // What the front of the bytes that came holds (Open).
    enum class Front {
        Incomplete,    // not a whole record yet
        Opened,        // a record: its inner type and plaintext
        NotARecord,    // no record of the link's form
        Oversize,      // announces or holds more than a record may
        FailedCheck,   // changed on the way (or sent again), or past the records' end
        EmptyRun,      // one more empty record than kMostEmptyInARow in a row
    };
    struct Record {
        Front front = Front::Incomplete;
        size_t size = 0;           // the whole record's bytes (Opened)
        unsigned char type = 0;    // its inner content type (Opened)
        size_t plaintext = 0;      // its plaintext's bytes, at into (Opened)
    };
    // The record's whole size from its header, or 0 while the header is
    // incomplete (Front says the rest); sealed bytes need that room at into.
    static size_t SealedInnerBytes(const char* bytes, size_t size);
    // Opens the record at the front of bytes (size of them came) into into,
    // which has room for SealedInnerBytes (into may be the record's own body,
    // bytes + kHeader). Nothing at into is plaintext unless it was Opened.
    Record Open(const char* bytes, size_t size, char* into);

    // For a test of the limit: the next records sealed and opened are these.
    void SkipTo(uint64_t sealed, uint64_t opened) {
        m_seal.sequence = sealed;
        m_open.sequence = opened;
    }

private:
    struct Direction {
        // Names this direction's key among all the process has made: the
        // thread's context holds the key of the name it was last keyed with
        // (an address could be a later link's).
        uint64_t name = 0;
        unsigned char key[16] = {};
        unsigned char iv[12] = {};
        uint64_t sequence = 0;
        // The nonce of the next record (the IV with the sequence number in
        // its last eight bytes).
        void Nonce(unsigned char* nonce) const;
    };
    SecureRecords() = default;
    static bool Derive(Direction& direction, const unsigned char* secret);
    // The thread's context to seal (or open) with, keyed with the
    // direction's key and set to the nonce: nullptr when the cipher failed.
    static evp_cipher_ctx_st* KeyedContext(const Direction& direction, bool seals, const unsigned char* nonce);
    // The header of a record whose body holds bodyBytes.
    static void Header(size_t bodyBytes, unsigned char* header);
    // The bytes of the body a record's header announces.
    static size_t BodyBytes(const unsigned char* header);
    static Front HeaderFront(const unsigned char* header);

    Direction m_seal;
    Direction m_open;
    int m_emptyInARow = 0;  // the records just opened that held no plaintext
};
