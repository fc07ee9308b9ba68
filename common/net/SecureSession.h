#pragma once
// One end of a secure link: a TLS 1.3 session with the site's pre-shared key
// (SiteLinkKey) over two memory buffers, so that the Socket moves the bytes
// on its own non-blocking descriptor and the session never touches it.
//
// The socket hands it what came from the peer (Received), drives the
// handshake (Handshake), takes the plaintext out (Read), hands it plaintext to
// protect (Write) and sends what it made (TakeOutput), in the order made.
// Once it failed it stays failed; Failure() says why in the words the logs
// use: "not this site's keys" (the peer's key is another one),
// "not speaking the secure link" (what came is no TLS of ours, or a plain
// peer), "a record that fails its integrity check" (bytes changed or added
// on the way after the handshake). The peer's own alert after the handshake
// is no failure of this end: the session ends and the peer's close follows.
//
// Owns: its SSL object (made when the handshake begins), the buffer of what
// came and the string of what it made. Shares: the key and its context.

#include <sys/uio.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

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

    SecureSession(std::shared_ptr<const SiteLinkKey> key, Role role);
    ~SecureSession();
    SecureSession(const SecureSession&) = delete;
    SecureSession& operator=(const SecureSession&) = delete;

    // Bytes that came from the peer.
    void Received(const char* data, size_t size);
    // Takes the handshake as far as what came allows.
    Step Handshake();
    bool Established() const { return m_established; }
    bool Failed() const { return !m_failure.empty(); }
    const std::string& Failure() const { return m_failure; }
    // Plaintext of the records received so far, up to size bytes: the bytes
    // given, 0 when a record is still incomplete, -1 when the session failed.
    long Read(char* buffer, size_t size);
    // Protects the pieces' bytes (after the handshake): false when it failed.
    bool Write(const struct iovec* pieces, size_t count);
    // Appends what waits to go to the peer to out (without a copy when out is empty).
    void TakeOutput(std::string& out);
    // The most plaintext one record carries.
    static constexpr size_t kRecordPlaintext = 16384;

    // Sets the key callbacks of a context (SiteLinkKey makes the contexts).
    static void InstallKeyCallbacks(ssl_ctx_st* context);

private:
    // Makes the SSL object and its buffers when first needed: false when
    // the session failed.
    bool MakeSsl();
    // The cause of the library's last error, for a session that failed.
    std::string FailureCause(int result);
    void Fail(const std::string& cause);
    // Protects plaintext into records (after the handshake): false when it failed.
    bool Protect(std::string_view plaintext);
    void NoteOtherKeys() { m_otherKeys = true; }
    friend struct SecureSessionCallbacks;

    std::shared_ptr<const SiteLinkKey> m_key;
    Role m_role;
    ssl_st* m_ssl = nullptr;
    bool m_established = false;
    bool m_otherKeys = false;  // the peer named a key that is not ours
    bool m_peerEnded = false;  // the peer's alert ended the session
    std::string m_failure;
    std::string m_out;  // records made and not taken yet (the SSL object's output)
};
