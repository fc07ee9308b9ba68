#pragma once
// Peers of the secure link that a workstation of ours never is, made with
// OpenSSL directly: a ClientHello under this site's identity but another key
// (its binder fails the server's check), and a client that completes the
// handshake with the site's key and then only re-keys (KeyUpdate).

#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "SiteLinkKey.h"

namespace TlsPeers {

// The identity and key a forged client offers.
struct Offer {
    std::string identity;
    std::string key;
};

inline int OfferKey(SSL* ssl, const EVP_MD* md, const unsigned char** id, size_t* idLength, SSL_SESSION** session) {
    *session = nullptr;
    const auto* offer = static_cast<const Offer*>(SSL_get_app_data(ssl));
    if (!offer || (md && !EVP_MD_is_a(md, "SHA256"))) return 1;
    static const unsigned char aes128gcm[] = {0x13, 0x01};
    const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, aes128gcm);
    SSL_SESSION* made = SSL_SESSION_new();
    SSL_SESSION_set1_master_key(made, reinterpret_cast<const unsigned char*>(offer->key.data()), offer->key.size());
    SSL_SESSION_set_cipher(made, cipher);
    SSL_SESSION_set_protocol_version(made, TLS1_3_VERSION);
    *session = made;
    *id = reinterpret_cast<const unsigned char*>(offer->identity.data());
    *idLength = offer->identity.size();
    return 1;
}

// The first flight of a client that offers identity with key.
inline std::string ClientHello(const std::string& identity, const std::string& key) {
    Offer offer{identity, key};
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(context, "TLS_AES_128_GCM_SHA256");
    SSL_CTX_set1_groups_list(context, "X25519");
    SSL_CTX_clear_options(context, SSL_OP_ENABLE_MIDDLEBOX_COMPAT);
    SSL_CTX_set_psk_use_session_callback(context, &OfferKey);
    SSL* ssl = SSL_new(context);
    SSL_set_app_data(ssl, &offer);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_set_connect_state(ssl);
    SSL_do_handshake(ssl);
    std::string hello(static_cast<size_t>(BIO_ctrl_pending(out)), '\0');
    BIO_read(out, hello.data(), static_cast<int>(hello.size()));
    SSL_free(ssl);
    SSL_CTX_free(context);
    return hello;
}

// A client on the connected descriptor fd with the site's key, offering
// only the suites named (all of the key's when none): true once its
// handshake is done (within the descriptor's own time-outs).
class ReKeyingClient {
public:
    ReKeyingClient(int fd, std::shared_ptr<const SiteLinkKey> key, const char* suites = nullptr)
        : m_key(std::move(key)), m_fd(fd) {
        m_ssl = SSL_new(m_key->Context());
        if (suites) SSL_set_ciphersuites(m_ssl, suites);
        SSL_set_fd(m_ssl, fd);
        m_connected = SSL_connect(m_ssl) == 1;
    }
    ~ReKeyingClient() {
        SSL_free(m_ssl);
        ::close(m_fd);
    }
    ReKeyingClient(const ReKeyingClient&) = delete;
    ReKeyingClient& operator=(const ReKeyingClient&) = delete;

    bool Connected() const { return m_connected; }
    // Sends count KeyUpdate messages (each asking the server to re-key too):
    // how many went before the link failed.
    int ReKey(int count) {
        // A write after the server's close must fail, not end the test.
        struct sigaction ignore{}, before{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &before);
        int sent = 0;
        while (sent < count && SSL_key_update(m_ssl, SSL_KEY_UPDATE_REQUESTED) == 1 && SSL_do_handshake(m_ssl) == 1) ++sent;
        ::sigaction(SIGPIPE, &before, nullptr);
        return sent;
    }
    // True when the server closes the link within the time.
    bool WaitClosed(int timeoutMs) {
        char buffer[4096];
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
        }
        return false;
    }

private:
    std::shared_ptr<const SiteLinkKey> m_key;
    int m_fd;
    SSL* m_ssl = nullptr;
    bool m_connected = false;
};

}  // namespace TlsPeers
