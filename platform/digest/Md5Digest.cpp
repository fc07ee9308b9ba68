/*
 * Computes an MD5 digest over bytes that arrive in pieces. Append counts the bits, tops up a
 * partly filled 64-byte buffer, hashes whole blocks straight from the caller's memory and keeps
 * the tail for the next call, while TransformBlocks folds each block into the four state words.
 * Finish sends the padding and the length through Append as well, then writes the state out as the
 * digest that HexDigest reads. The number of buffered bytes is not stored but derived from the bit
 * count, so the two must stay in step.
 */
#include "Md5Digest.h"

#include <cstring>

namespace {
// n must lie between 1 and 31, since a shift by 32 is undefined; the steps below use 4 to 23.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Blocks are read as little-endian 32-bit words; memcpy keeps unaligned input
// legal and compiles to plain loads on the targets we build for.
inline uint32_t LoadLE(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
#else
    // Each byte is widened before its shift, so that p[3] << 24 cannot overflow a signed int. The
    // bytes 01 02 03 04 give 0x04030201.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
#endif
}

// Written byte by byte, so the result is the same on any byte order: 0x67452301 is stored as 01 23
// 45 67.
inline void StoreLE(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// The four auxiliary functions, written in the forms that need the fewest
// operations (F as a select, I with an OR-NOT).
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Expands to three plain statements, so it cannot be the body of an if without braces. Only a is
// changed; b, c and d are read.
#define MD5_STEP(f, a, b, c, d, x, t, s)      \
    (a) += f((b), (c), (d)) + (x) + (t);      \
    (a) = RotateLeft((a), (s));               \
    (a) += (b);

// G's two terms share no bit, so they can be added separately: the term that
// does not depend on the previous step's result starts early.
#define MD5_STEP_G(a, b, c, d, x, t, s)               \
    (a) += ((~(d)) & (c)) + (x) + (t);                \
    (a) += (b) & (d);                                 \
    (a) = RotateLeft((a), (s));                       \
    (a) += (b);
}  // namespace

// The zero count also marks the buffer as empty, because Append works out the fill from it.
void Md5Digest::Init() {
    m_count[0] = m_count[1] = 0;
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    std::memset(m_buffer, 0, sizeof(m_buffer));
    std::memset(m_digest, 0, sizeof(m_digest));
}

void Md5Digest::Transform(const uint8_t* block) { TransformBlocks(block, 1); }

// Reads blocks * 64 bytes from data, which needs no alignment. The state stays in locals across
// all the blocks and is stored once after the last.
void Md5Digest::TransformBlocks(const uint8_t* data, size_t blocks) {
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (; blocks > 0; --blocks, data += 64) {
        const uint32_t x0 = LoadLE(data), x1 = LoadLE(data + 4), x2 = LoadLE(data + 8),
                       x3 = LoadLE(data + 12), x4 = LoadLE(data + 16), x5 = LoadLE(data + 20),
                       x6 = LoadLE(data + 24), x7 = LoadLE(data + 28), x8 = LoadLE(data + 32),
                       x9 = LoadLE(data + 36), x10 = LoadLE(data + 40), x11 = LoadLE(data + 44),
                       x12 = LoadLE(data + 48), x13 = LoadLE(data + 52), x14 = LoadLE(data + 56),
                       x15 = LoadLE(data + 60);
        // The state before the block is added back after the 64 steps; without that the steps
        // could be run backwards from the result.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // Each step needs the word the step before it produced, so the order is fixed. Instead of
        // moving values, successive lines name the words one place round (a, d, c, b is the order
        // in which they are updated).
        MD5_STEP(MD5_F, a, b, c, d, x0, 0xd76aa478, 7)
        MD5_STEP(MD5_F, d, a, b, c, x1, 0xe8c7b756, 12)
        MD5_STEP(MD5_F, c, d, a, b, x2, 0x242070db, 17)
        MD5_STEP(MD5_F, b, c, d, a, x3, 0xc1bdceee, 22)
        MD5_STEP(MD5_F, a, b, c, d, x4, 0xf57c0faf, 7)
        MD5_STEP(MD5_F, d, a, b, c, x5, 0x4787c62a, 12)
        MD5_STEP(MD5_F, c, d, a, b, x6, 0xa8304613, 17)
        MD5_STEP(MD5_F, b, c, d, a, x7, 0xfd469501, 22)
        MD5_STEP(MD5_F, a, b, c, d, x8, 0x698098d8, 7)
        MD5_STEP(MD5_F, d, a, b, c, x9, 0x8b44f7af, 12)
        MD5_STEP(MD5_F, c, d, a, b, x10, 0xffff5bb1, 17)
        MD5_STEP(MD5_F, b, c, d, a, x11, 0x895cd7be, 22)
        MD5_STEP(MD5_F, a, b, c, d, x12, 0x6b901122, 7)
        MD5_STEP(MD5_F, d, a, b, c, x13, 0xfd987193, 12)
        MD5_STEP(MD5_F, c, d, a, b, x14, 0xa679438e, 17)
        MD5_STEP(MD5_F, b, c, d, a, x15, 0x49b40821, 22)

        MD5_STEP_G(a, b, c, d, x1, 0xf61e2562, 5)
        MD5_STEP_G(d, a, b, c, x6, 0xc040b340, 9)
        MD5_STEP_G(c, d, a, b, x11, 0x265e5a51, 14)
        MD5_STEP_G(b, c, d, a, x0, 0xe9b6c7aa, 20)
        MD5_STEP_G(a, b, c, d, x5, 0xd62f105d, 5)
        MD5_STEP_G(d, a, b, c, x10, 0x02441453, 9)
        MD5_STEP_G(c, d, a, b, x15, 0xd8a1e681, 14)
        MD5_STEP_G(b, c, d, a, x4, 0xe7d3fbc8, 20)
        MD5_STEP_G(a, b, c, d, x9, 0x21e1cde6, 5)
        MD5_STEP_G(d, a, b, c, x14, 0xc33707d6, 9)
        MD5_STEP_G(c, d, a, b, x3, 0xf4d50d87, 14)
        MD5_STEP_G(b, c, d, a, x8, 0x455a14ed, 20)
        MD5_STEP_G(a, b, c, d, x13, 0xa9e3e905, 5)
        MD5_STEP_G(d, a, b, c, x2, 0xfcefa3f8, 9)
        MD5_STEP_G(c, d, a, b, x7, 0x676f02d9, 14)
        MD5_STEP_G(b, c, d, a, x12, 0x8d2a4c8a, 20)

        MD5_STEP(MD5_H, a, b, c, d, x5, 0xfffa3942, 4)
        MD5_STEP(MD5_H, d, a, b, c, x8, 0x8771f681, 11)
        MD5_STEP(MD5_H, c, d, a, b, x11, 0x6d9d6122, 16)
        MD5_STEP(MD5_H, b, c, d, a, x14, 0xfde5380c, 23)
        MD5_STEP(MD5_H, a, b, c, d, x1, 0xa4beea44, 4)
        MD5_STEP(MD5_H, d, a, b, c, x4, 0x4bdecfa9, 11)
        MD5_STEP(MD5_H, c, d, a, b, x7, 0xf6bb4b60, 16)
        MD5_STEP(MD5_H, b, c, d, a, x10, 0xbebfbc70, 23)
        MD5_STEP(MD5_H, a, b, c, d, x13, 0x289b7ec6, 4)
        MD5_STEP(MD5_H, d, a, b, c, x0, 0xeaa127fa, 11)
        MD5_STEP(MD5_H, c, d, a, b, x3, 0xd4ef3085, 16)
        MD5_STEP(MD5_H, b, c, d, a, x6, 0x04881d05, 23)
        MD5_STEP(MD5_H, a, b, c, d, x9, 0xd9d4d039, 4)
        MD5_STEP(MD5_H, d, a, b, c, x12, 0xe6db99e5, 11)
        MD5_STEP(MD5_H, c, d, a, b, x15, 0x1fa27cf8, 16)
        MD5_STEP(MD5_H, b, c, d, a, x2, 0xc4ac5665, 23)

        MD5_STEP(MD5_I, a, b, c, d, x0, 0xf4292244, 6)
        MD5_STEP(MD5_I, d, a, b, c, x7, 0x432aff97, 10)
        MD5_STEP(MD5_I, c, d, a, b, x14, 0xab9423a7, 15)
        MD5_STEP(MD5_I, b, c, d, a, x5, 0xfc93a039, 21)
        MD5_STEP(MD5_I, a, b, c, d, x12, 0x655b59c3, 6)
        MD5_STEP(MD5_I, d, a, b, c, x3, 0x8f0ccc92, 10)
        MD5_STEP(MD5_I, c, d, a, b, x10, 0xffeff47d, 15)
        MD5_STEP(MD5_I, b, c, d, a, x1, 0x85845dd1, 21)
        MD5_STEP(MD5_I, a, b, c, d, x8, 0x6fa87e4f, 6)
        MD5_STEP(MD5_I, d, a, b, c, x15, 0xfe2ce6e0, 10)
        MD5_STEP(MD5_I, c, d, a, b, x6, 0xa3014314, 15)
        MD5_STEP(MD5_I, b, c, d, a, x13, 0x4e0811a1, 21)
        MD5_STEP(MD5_I, a, b, c, d, x4, 0xf7537e82, 6)
        MD5_STEP(MD5_I, d, a, b, c, x11, 0xbd3af235, 10)
        MD5_STEP(MD5_I, c, d, a, b, x2, 0x2ad7d2bb, 15)
        MD5_STEP(MD5_I, b, c, d, a, x9, 0xeb86d391, 21)

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    m_state[0] = a;
    m_state[1] = b;
    m_state[2] = c;
    m_state[3] = d;
}

void Md5Digest::Append(const void* data, size_t length) {
    // Returning here keeps an empty piece with a null pointer away from memcpy.
    if (length == 0) return;
    const uint8_t* input = static_cast<const uint8_t*>(data);
    // Bytes waiting in the buffer, taken before the count moves on: after 100 bytes the count is
    // 800 bits, and 100 & 0x3F is 36. The low word is enough, as it wraps at 2^29 bytes, a
    // multiple of 64.
    const size_t used = (m_count[0] >> 3) & 0x3F;

    // The bit count is a 64-bit number kept as two words, with the carry.
    const uint64_t bits = (static_cast<uint64_t>(m_count[1]) << 32 | m_count[0]) +
                          (static_cast<uint64_t>(length) << 3);
    m_count[0] = static_cast<uint32_t>(bits);
    m_count[1] = static_cast<uint32_t>(bits >> 32);

    size_t offset = 0;
    if (used > 0) {
        const size_t room = 64 - used;
        // With 36 bytes waiting the room is 28: 27 more are only stored, while 28 complete the
        // block and are hashed at once. So the buffer never holds a full block between calls.
        if (length < room) {
            std::memcpy(m_buffer + used, input, length);
            return;
        }
        std::memcpy(m_buffer + used, input, room);
        Transform(m_buffer);
        offset = room;
    }
    // Continuing with 36 waiting and 200 new bytes: 28 fill the buffer, 172 remain, two blocks
    // take 128 and 44 are left over.
    const size_t blocks = (length - offset) / 64;
    if (blocks > 0) {
        TransformBlocks(input + offset, blocks);
        offset += blocks * 64;
    }
    // The tail goes to the start of the buffer, which at this point was either empty or has just
    // been hashed.
    if (offset < length) std::memcpy(m_buffer, input + offset, length - offset);
}

void Md5Digest::Finish() {
    uint8_t bits[8];
    // The length is saved before padding, because Append would count the padding bits too.
    StoreLE(bits, m_count[0]);
    StoreLE(bits + 4, m_count[1]);
    static const uint8_t padding[64] = {0x80};
    const size_t used = (m_count[0] >> 3) & 0x3F;
    // Leaves exactly 8 bytes of a block for the length, with at least one byte of padding: 55 used
    // gives 1, while 56 used gives 64 and runs into a further block.
    const size_t padLength = used < 56 ? 56 - used : 120 - used;
    Append(padding, padLength);
    Append(bits, 8);
    // The length has just completed a block, so nothing is left in the buffer and the state covers
    // the whole message.
    for (int i = 0; i < 4; ++i) StoreLE(m_digest + 4 * i, m_state[i]);
}

// The high half of each byte comes first, so 0xd4 becomes "d4".
std::string Md5Digest::HexDigest() const {
    static const char digits[] = "0123456789abcdef";
    std::string hex(DigestSize * 2, '0');
    for (size_t i = 0; i < DigestSize; ++i) {
        hex[2 * i] = digits[m_digest[i] >> 4];
        hex[2 * i + 1] = digits[m_digest[i] & 0x0F];
    }
    return hex;
}

std::string Md5Digest::HexOf(std::string_view bytes) {
    Md5Digest md5;
    md5.Append(bytes);
    md5.Finish();
    return md5.HexDigest();
}
