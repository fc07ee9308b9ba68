/*
 * Derives a key and an IV for each way of a link from its two secrets, then seals and opens TLS
 * 1.3 records with AES-128-GCM. Seal and Open each follow a Direction of their own, whose sequence
 * number makes the nonce, so records must be opened in the order the peer sealed them. Both borrow
 * the calling thread's context through KeyedContext, which compares key names to tell whether it
 * must be keyed again. Open settles what it can from the header and the sizes before it touches
 * the cipher, and tells through Front why a record was not taken.
 */
#include "SecureRecords.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {
constexpr unsigned char kLegacyVersion[2] = {0x03, 0x03};

// Fetched once for every link: a fetch looks the algorithm up in the
// library's providers, a few microseconds of each handshake's end.
EVP_KDF* Hkdf() {
    // A failed fetch is kept as well: the static is set once, so every later ExpandLabel then
    // returns false.
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return kdf;
}
const EVP_CIPHER* Aes128Gcm() {
    static const EVP_CIPHER* const cipher = [] {
        const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
        return fetched ? fetched : EVP_aes_128_gcm();
    }();
    return cipher;
}

// The names of the keys made (Direction::name); 0 is no key's.
std::atomic<uint64_t> g_keysMade{0};

// A thread's context for one way, and the name of the key it holds.
struct ThreadContext {
    EVP_CIPHER_CTX* cipher = nullptr;
    // 0 matches no direction, so a context in this state is given its key at the next use.
    uint64_t keyedWith = 0;
    ~ThreadContext() { EVP_CIPHER_CTX_free(cipher); }
};
// Being the thread's own, they need no lock, and no context of one way is ever set up for the
// other.
thread_local ThreadContext t_sealing, t_opening;

// The key schedule's HKDF-Expand-Label(secret, label, "", size) of SHA-256.
bool ExpandLabel(const unsigned char* secret, const std::string& label, unsigned char* out, size_t size) {
    const std::string full = "tls13 " + label;
    // Room for the output size, the label's length, a label of up to 32 bytes with its prefix, and
    // the empty context's length. For "key" and 16 bytes that is 00 10, 09, "tls13 key", 00: 13
    // bytes in all.
    unsigned char info[2 + 1 + 32 + 1];
    size_t length = 0;
    info[length++] = static_cast<unsigned char>(size >> 8);
    info[length++] = static_cast<unsigned char>(size);
    info[length++] = static_cast<unsigned char>(full.size());
    std::memcpy(info + length, full.data(), full.size());
    length += full.size();
    info[length++] = 0;  // no context
    EVP_KDF_CTX* context = Hkdf() ? EVP_KDF_CTX_new(Hkdf()) : nullptr;
    if (!context) return false;
    char digest[] = "SHA256";
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(secret),
                                          SecureRecords::kSecretBytes),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, length),
        OSSL_PARAM_construct_end(),
    };
    const bool derived = EVP_KDF_derive(context, out, size, params) == 1;
    EVP_KDF_CTX_free(context);
    return derived;
}
}  // namespace

std::unique_ptr<SecureRecords> SecureRecords::FromSecrets(unsigned char* sealSecret, unsigned char* openSecret) {
    std::unique_ptr<SecureRecords> records(new SecureRecords);
    const bool made = Derive(records->m_seal, sealSecret) && Derive(records->m_open, openSecret);
    // Wiped only after both derivations, and outside their condition, so that a failure of the
    // first still clears both secrets.
    OPENSSL_cleanse(sealSecret, kSecretBytes);
    OPENSSL_cleanse(openSecret, kSecretBytes);
    if (!made) records.reset();
    return records;
}

bool SecureRecords::Derive(Direction& direction, const unsigned char* secret) {
    // Counted up before use, so the first name is 1 and 0 stays free. The counter is atomic
    // because links may be made on several threads at once.
    direction.name = ++g_keysMade;
    return Aes128Gcm() && ExpandLabel(secret, "key", direction.key, sizeof direction.key) &&
           ExpandLabel(secret, "iv", direction.iv, sizeof direction.iv);
}

SecureRecords::~SecureRecords() {
    for (Direction* direction : {&m_seal, &m_open}) {
        OPENSSL_cleanse(direction->key, sizeof direction->key);
        OPENSSL_cleanse(direction->iv, sizeof direction->iv);
    }
}

EVP_CIPHER_CTX* SecureRecords::KeyedContext(const Direction& direction, bool seals, const unsigned char* nonce) {
    ThreadContext& context = seals ? t_sealing : t_opening;
    const int encrypts = seals ? 1 : 0;
    if (!context.cipher) {
        context.cipher = EVP_CIPHER_CTX_new();
        // Sets only the cipher and the way it runs; the key and nonce follow below. On failure the
        // context is dropped, so the next call tries again from the start.
        if (!context.cipher || EVP_CipherInit_ex(context.cipher, Aes128Gcm(), nullptr, nullptr, nullptr, encrypts) != 1) {
            EVP_CIPHER_CTX_free(context.cipher);
            context.cipher = nullptr;
            return nullptr;
        }
    }
    // Keyed anew only for another link's records: a stream's stay keyed.
    const bool sameKey = context.keyedWith == direction.name;
    // Forgotten until the call below succeeds: after a failure the context's key is in doubt, and
    // the next record must key it afresh.
    context.keyedWith = 0;
    // A null key leaves the key schedule in place and sets the nonce alone, which is what spares a
    // stream the keying.
    if (EVP_CipherInit_ex(context.cipher, nullptr, nullptr, sameKey ? nullptr : direction.key, nonce, encrypts) != 1)
        return nullptr;
    context.keyedWith = direction.name;
    return context.cipher;
}

void SecureRecords::Direction::Nonce(unsigned char* nonce) const {
    std::memcpy(nonce, iv, sizeof iv);
    // The highest byte goes first. Sequence 258 (0x0102) changes only nonce[10], by 1, and
    // nonce[11], by 2; the IV's first four bytes are never changed.
    for (int i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<unsigned char>(sequence >> (56 - 8 * i));
}

void SecureRecords::Header(size_t bodyBytes, unsigned char* header) {
    header[0] = kApplicationData;
    header[1] = kLegacyVersion[0];
    header[2] = kLegacyVersion[1];
    header[3] = static_cast<unsigned char>(bodyBytes >> 8);
    header[4] = static_cast<unsigned char>(bodyBytes);
}

bool SecureRecords::Seal(std::string_view plaintext, unsigned char type, char* out) {
    if (plaintext.size() > kMostPlaintext || m_seal.sequence >= kMostRecords) return false;
    auto* header = reinterpret_cast<unsigned char*>(out);
    auto* body = header + kHeader;
    // Written before the cipher runs, since the header is authenticated with the record. For 100
    // bytes of plaintext it announces 117: the content type and the tag count too.
    Header(plaintext.size() + 1 + kTag, header);
    unsigned char nonce[12];
    m_seal.Nonce(nonce);
    int n = 0;
    EVP_CIPHER_CTX* cipher = KeyedContext(m_seal, true, nonce);
    // The call without an output buffer feeds the header in as authenticated data. GCM's output is
    // as long as its input, so for 100 bytes the type lands at body[100] and the tag at body[101]
    // to body[116].
    const bool sealed =
        cipher != nullptr &&
        EVP_EncryptUpdate(cipher, nullptr, &n, header, kHeader) == 1 &&
        EVP_EncryptUpdate(cipher, body, &n, reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) == 1 &&
        EVP_EncryptUpdate(cipher, body + plaintext.size(), &n, &type, 1) == 1 &&
        EVP_EncryptFinal_ex(cipher, body + plaintext.size() + 1, &n) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_GET_TAG, kTag, body + plaintext.size() + 1) == 1;
    // A nonce is never used twice, whatever became of the record.
    ++m_seal.sequence;
    return sealed;
}

size_t SecureRecords::BodyBytes(const unsigned char* header) { return (size_t{header[3]} << 8) | header[4]; }

// Opened means here only that the header is acceptable; Open goes on to check that the body has
// come and that its tag holds.
SecureRecords::Front SecureRecords::HeaderFront(const unsigned char* header) {
    // After the handshake every record of the link is sealed application data.
    if (header[0] != kApplicationData || header[1] != kLegacyVersion[0] || header[2] != kLegacyVersion[1])
        return Front::NotARecord;
    const size_t body = BodyBytes(header);
    if (body > kMostBody) return Front::Oversize;
    // Too short for a tag and a content type: no record we or the library seal.
    if (body < kTag + 1) return Front::FailedCheck;
    return Front::Opened;
}

// 0 stands for a header still incomplete and for one refused alike; Open tells them apart. A body
// of 117 bytes needs 101 at into, as the tag is not written there.
size_t SecureRecords::SealedInnerBytes(const char* bytes, size_t size) {
    if (size < kHeader) return 0;
    const auto* header = reinterpret_cast<const unsigned char*>(bytes);
    if (HeaderFront(header) != Front::Opened) return 0;
    return BodyBytes(header) - kTag;
}

SecureRecords::Record SecureRecords::Open(const char* bytes, size_t size, char* into) {
    Record record;
    if (size < kHeader) return record;
    const auto* header = reinterpret_cast<const unsigned char*>(bytes);
    record.front = HeaderFront(header);
    if (record.front != Front::Opened) return record;
    const size_t body = BodyBytes(header);
    if (size < kHeader + body) {
        record.front = Front::Incomplete;
        return record;
    }
    const size_t inner = body - kTag;
    // Stricter than the header's limit: a body of 16402 bytes passes that one, but its inner 16386
    // exceed kMostInner by one. Padding counts towards this limit.
    if (inner > kMostInner) {
        record.front = Front::Oversize;
        return record;
    }
    if (m_open.sequence >= kMostRecords) {
        record.front = Front::FailedCheck;
        return record;
    }
    unsigned char nonce[12];
    m_open.Nonce(nonce);
    unsigned char tag[kTag];
    std::memcpy(tag, header + kHeader + inner, kTag);  // into may overwrite the body
    auto* plain = reinterpret_cast<unsigned char*>(into);
    int n = 0;
    EVP_CIPHER_CTX* cipher = KeyedContext(m_open, false, nonce);
    // Decryption writes to into before the final call has checked the tag, so a failed record
    // leaves unverified bytes there that must not be used.
    const bool opened = cipher != nullptr &&
                        EVP_DecryptUpdate(cipher, nullptr, &n, header, kHeader) == 1 &&
                        EVP_DecryptUpdate(cipher, plain, &n, header + kHeader, static_cast<int>(inner)) == 1 &&
                        EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_SET_TAG, kTag, tag) == 1 &&
                        EVP_DecryptFinal_ex(cipher, plain + inner, &n) == 1;
    if (!opened) {
        record.front = Front::FailedCheck;
        return record;
    }
    // Moves only when the tag held, unlike Seal's, so a failed record leaves the expected number
    // as it was. A record sent again meets the next nonce and fails.
    ++m_open.sequence;
    // The inner plaintext: the content, its type, then zeros of padding.
    size_t end = inner;
    while (end > 0 && plain[end - 1] == 0) --end;
    if (end == 0) {
        record.front = Front::NotARecord;  // no content type
        return record;
    }
    record.size = kHeader + body;
    // The last byte that is not zero is the type. With "hi", the type and three zeros, inner is 6
    // and end 3: the type is plain[2], the plaintext 2 bytes, and size is 27 with header and tag.
    record.type = plain[end - 1];
    record.plaintext = end - 1;
    if (record.plaintext > 0) {
        // Any record with content ends the run. An empty one of another type neither counts nor
        // resets it, and the 33rd empty application record in a row is the first refused.
        m_emptyInARow = 0;
    } else if (record.type == kApplicationData && ++m_emptyInARow > kMostEmptyInARow) {
        // Only the peer can make them, each as dear to open as a full one
        // when padded, and they end no wait of the reader's: a run of them
        // keeps the reader busy for nothing.
        record.front = Front::EmptyRun;
    }
    return record;
}
