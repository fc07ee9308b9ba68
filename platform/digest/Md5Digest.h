#pragma once
// The MD5 message digest (RFC 1321). One object digests one message at a time:
// Init, any number of Append calls, Finish, then read the digest. The digest
// does not depend on how the message is divided among Append calls.
//
// Owns its context only; no shared state, no locks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Md5Digest {
public:
    static constexpr size_t DigestSize = 16;

    Md5Digest() { Init(); }

    // Starts a new message and clears the digest to 16 zero bytes.
    void Init();
    void Append(const void* data, size_t length);
    void Append(std::string_view bytes) { Append(bytes.data(), bytes.size()); }
    // Pads the message, stores the digest. The context is not reset: a new
    // message begins with Init.
    void Finish();

    // The digest of the last Finish (16 zero bytes after Init).
    const uint8_t* Digest() const { return m_digest; }
    // The digest as 32 lower-case hexadecimal digits.
    std::string HexDigest() const;

    // One-shot digest of a byte string as lower-case hex.
    static std::string HexOf(std::string_view bytes);

private:
    void Transform(const uint8_t* block);
    void TransformBlocks(const uint8_t* data, size_t blocks);

    uint32_t m_count[2];  // message length in bits, low word first
    uint32_t m_state[4];  // A, B, C, D
    uint8_t m_buffer[64];
    uint8_t m_digest[DigestSize];
};
