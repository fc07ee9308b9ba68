/*
 * Turns the site's two check value keys into a pre-shared key, a name for that key, and a TLS 1.3
 * context that sessions use. ForThisSite reads the keys at intervals and builds a new object only
 * when they changed; the constructor then derives the key, hashes it into the identity, and sets
 * up the context with a pointer back to the object. The last object and the time of the last read
 * are shared by all threads under one lock.
 */
#include "SiteLinkKey.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "GlobalsChecksum.h"
#include "SecureSession.h"

namespace {
constexpr const char* kSalt = "access-tessaly site link v1";
constexpr const char* kInfo = "psk";
constexpr const char* kIdentityLabel = "access-tessaly/";
constexpr const char* kSuites = "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kGroups = "X25519";

std::string Hkdf(const std::string& ikm) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* context = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    // The context holds its own reference to the algorithm, so this one can go at once; freeing a
    // null pointer does nothing.
    EVP_KDF_free(kdf);
    if (!context) return {};
    // The parameter constructors take writable pointers, hence local copies; the copy of the key
    // material is wiped before returning.
    std::string salt = kSalt, info = kInfo, key = ikm;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    std::string out(SiteLinkKey::kKeyBytes, '\0');
    const bool derived = EVP_KDF_derive(context, reinterpret_cast<unsigned char*>(out.data()), out.size(), params) == 1;
    EVP_KDF_CTX_free(context);
    OPENSSL_cleanse(key.data(), key.size());
    return derived ? out : std::string();
}

// Four digest bytes make eight hex digits, and the ninth char holds the terminator: bytes 0a ff 00
// 1c give "access-tessaly/0aff001c".
std::string IdentityOf(const std::string& key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 4) return {};
    char hex[9];
    std::snprintf(hex, sizeof(hex), "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
    return std::string(kIdentityLabel) + hex;
}

SSL_CTX* NewContext(const SiteLinkKey* owner) {
    SSL_CTX* context = SSL_CTX_new(TLS_method());
    if (!context) return nullptr;
    const bool ready = SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) == 1 &&
                       SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) == 1 &&
                       SSL_CTX_set_ciphersuites(context, kSuites) == 1 && SSL_CTX_set1_groups_list(context, kGroups) == 1 &&
                       SSL_CTX_set_num_tickets(context, 0) == 1;
    if (!ready) {
        SSL_CTX_free(context);
        return nullptr;
    }
    // No resumption of any kind: every link proves the key afresh.
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
    // Nothing between the two ends needs the fake change-cipher records.
    SSL_CTX_clear_options(context, SSL_OP_ENABLE_MIDDLEBOX_COMPAT);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    // An idle link keeps no record buffers: a server holds thousands of them.
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    // A bare pointer, without a share in the object: the key must outlive its use through this
    // context, which is why sessions hold the key itself.
    SSL_CTX_set_app_data(context, const_cast<SiteLinkKey*>(owner));
    SecureSession::InstallKeyCallbacks(context);
    return context;
}
}  // namespace

SiteLinkKey::SiteLinkKey(const std::string& leadingKey, const std::string& trailingKey)
    : m_key(Hkdf(leadingKey + trailingKey)) {
    // Each step runs only if the one before gave a result, so a non-null Context() implies a key
    // and an identity.
    if (m_key.empty()) return;
    m_identity = IdentityOf(m_key);
    if (!m_identity.empty()) m_context = NewContext(this);
}

SiteLinkKey::~SiteLinkKey() {
    if (m_context) SSL_CTX_free(m_context);
    OPENSSL_cleanse(m_key.data(), m_key.size());
}

std::shared_ptr<const SiteLinkKey> SiteLinkKey::ForThisSite() {
    using Clock = std::chrono::steady_clock;
    static std::mutex lock;
    static bool looked = false;
    static Clock::time_point lastLook;
    static Globals::CheckKeys lastKeys;
    static std::shared_ptr<const SiteLinkKey> last;  // none: the built-in keys
    const std::lock_guard<std::mutex> held(lock);
    const Clock::time_point now = Clock::now();
    // A null result is kept for the interval too. After a look at 0 ms, a call at 999 ms gets the
    // kept answer and one at 1000 ms reads again.
    if (looked && now - lastLook < std::chrono::milliseconds(KeysLookIntervalMs)) return last;
    const Globals::CheckKeys keys = Globals::CheckValueKeys();
    looked = true;
    lastLook = now;
    if (keys == Globals::BuiltInCheckValueKeys()) {
        // Only this function's share is dropped; sessions still holding the old key keep it alive.
        last.reset();
        lastKeys = keys;
        return nullptr;
    }
    // Deriving costs little, but a context is made once for each pair of
    // keys, not once per link.
    if (!last || keys != lastKeys) {
        last = std::make_shared<const SiteLinkKey>(keys.first, keys.second);
        lastKeys = keys;
    }
    return last;
}
