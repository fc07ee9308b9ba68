#pragma once
// The key of the secure link between a workstation and its server, derived
// from the site's two check value keys, with the TLS context set up for it.
//
// key      = HKDF-SHA256(ikm = leading key + trailing key,
//                        salt = "access-tessaly site link v1", info = "psk"), 32 bytes
// identity = "access-tessaly/" + the first 8 hex digits of SHA-256(key)
// The identity names the key without giving it away, so that a peer with
// other keys is told apart from one that speaks no secure link at all.
//
// The context: TLS 1.3 only, an external pre-shared key with (EC)DHE
// (X25519), the suites TLS_AES_128_GCM_SHA256 and
// TLS_CHACHA20_POLY1305_SHA256, no certificates, no session tickets, no
// renegotiation.
//
// Owns: its key bytes and its SSL_CTX. Not copyable; shared by the sessions
// made with it.

#include <memory>
#include <string>

struct ssl_ctx_st;

class SiteLinkKey {
public:
    static constexpr size_t kKeyBytes = 32;

    // The key of these two check value keys ("" for a failed derivation,
    // which makes no context either).
    SiteLinkKey(const std::string& leadingKey, const std::string& trailingKey);
    ~SiteLinkKey();
    SiteLinkKey(const SiteLinkKey&) = delete;
    SiteLinkKey& operator=(const SiteLinkKey&) = delete;

    // This site's key, or none while its check value keys are the built-in
    // ones: every copy of the programs knows those, so the link stays the
    // plain protocol. The keys are read again once KeysLookIntervalMs have
    // passed since the last read (a changed key counts from the next link
    // after that); the same keys give the same object.
    static std::shared_ptr<const SiteLinkKey> ForThisSite();
    // A server asks for every link it accepts, thousands a second in a
    // logon storm; even unchanged, the secrets' file is opened and its
    // header read on each look (about a sixth of the service's loop while
    // a storm's links arrive).
    static constexpr int KeysLookIntervalMs = 1000;

    const std::string& Key() const { return m_key; }
    const std::string& Identity() const { return m_identity; }
    // The TLS context (nullptr when the derivation or the library failed).
    ssl_ctx_st* Context() const { return m_context; }

private:
    std::string m_key;
    std::string m_identity;
    ssl_ctx_st* m_context = nullptr;
};
