/*
 * Computes Rijndael from tables built at run time and puts the length-prefixed message format on
 * top. gentables derives field logarithms, then the S-boxes, then the round tables; gkey expands a
 * key into one schedule per direction; Encrypt and Decrypt then mostly look up and XOR. The object
 * holds all this state: without m_tables gkey sets no key, and while m_nb is 0 the block calls
 * change nothing. EncryptData and DecryptData run the whole sequence themselves.
 */
#include "CRijndael.h"

#include <algorithm>

namespace {
// Zero is handled apart because shifting a 32-bit word right by 32 is undefined.
uint32_t RotateLeft(uint32_t word, int bits) { return bits == 0 ? word : (word << bits) | (word >> (32 - bits)); }
uint8_t Byte(uint32_t word, int index) { return static_cast<uint8_t>(word >> (8 * index)); }
// Byte 0 goes into the lowest bits, matching Byte(). The casts come before the shifts so that a
// high b3 does not overflow a signed int.
uint32_t Pack(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return b0 | (static_cast<uint32_t>(b1) << 8) | (static_cast<uint32_t>(b2) << 16) | (static_cast<uint32_t>(b3) << 24);
}
}  // namespace

CRijndael::CRijndael() = default;

// Multiplies by adding logarithms to base 3, modulo 255: for 2 x 3 the logarithms 25 and 1 give
// antilog[26] = 6. Zero has no logarithm, hence the early return.
uint8_t CRijndael::Mul(uint8_t a, uint8_t b) const {
    if (a == 0 || b == 0) return 0;
    return m_antilog[(m_log[a] + m_log[b]) % 255];
}

void CRijndael::gentables() {
    // Powers of the generator 3 in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1 (0x11B).
    uint8_t value = 1;
    for (int i = 0; i < 255; ++i) {
        m_antilog[i] = value;
        m_log[value] = static_cast<uint8_t>(i);
        // Doubling drops bit 7 and folds it back as 0x1B, so 0x80 becomes 0x1B.
        const uint8_t doubled = static_cast<uint8_t>((value << 1) ^ ((value & 0x80) ? 0x1B : 0x00));
        value = static_cast<uint8_t>(doubled ^ value);  // times 3
    }
    m_antilog[255] = m_antilog[0];
    // S-box: multiplicative inverse followed by the affine transformation.
    for (int i = 0; i < 256; ++i) {
        // The inverse has the negated logarithm. For 1 the logarithm is 0, and the modulo turns
        // 255 back into 0; 0 has no inverse and maps to itself.
        const uint8_t inverse = i == 0 ? 0 : m_antilog[(255 - m_log[i]) % 255];
        uint8_t s = inverse;
        uint8_t rotated = inverse;
        // XORs the inverse with its four left rotations. For input 1 that is 01^02^04^08^10 = 1F,
        // and the constant below makes it 7C.
        for (int k = 0; k < 4; ++k) {
            rotated = static_cast<uint8_t>((rotated << 1) | (rotated >> 7));
            s ^= rotated;
        }
        s ^= 0x63;
        m_sbox[i] = s;
        m_invSbox[s] = static_cast<uint8_t>(i);
    }
    // Round tables: one input byte's column contribution (rows 0 to 3, little-endian).
    for (int i = 0; i < 256; ++i) {
        const uint8_t s = m_sbox[i];
        // Holds the contribution of a row 0 byte; the rounds rotate the same entry by 8, 16 or 24
        // bits for rows 1 to 3, so one table serves all four.
        m_forward[i] = Pack(Mul(2, s), s, s, Mul(3, s));
        const uint8_t r = m_invSbox[i];
        m_reverse[i] = Pack(Mul(m_invMix[3], r), Mul(m_invMix[2], r), Mul(m_invMix[1], r), Mul(m_invMix[0], r));
    }
    uint8_t rc = 1;
    // Successive doublings of 1. The longest use is nb = 8 with nk = 4, where word 116 needs entry
    // 116 / 4 - 1 = 28, within the 30 held.
    for (auto& entry : m_rcon) {
        entry = rc;
        rc = static_cast<uint8_t>((rc << 1) ^ ((rc & 0x80) ? 0x1B : 0x00));
    }
    m_tables = true;
}

uint32_t CRijndael::SubWord(uint32_t word) const {
    return Pack(m_sbox[Byte(word, 0)], m_sbox[Byte(word, 1)], m_sbox[Byte(word, 2)], m_sbox[Byte(word, 3)]);
}

uint32_t CRijndael::InvMixColumn(uint32_t word) const {
    const uint8_t a[4] = {Byte(word, 0), Byte(word, 1), Byte(word, 2), Byte(word, 3)};
    // Row r: 0E, 0B, 0D, 09 rotated r places.
    const uint8_t coefficient[4] = {m_invMix[3], m_invMix[0], m_invMix[1], m_invMix[2]};
    uint8_t out[4];
    for (int r = 0; r < 4; ++r) {
        out[r] = 0;
        // Adding 4 keeps the index from going negative: row 1 starts at coefficient[3], giving 09,
        // 0E, 0B, 0D.
        for (int c = 0; c < 4; ++c) out[r] ^= Mul(coefficient[(c - r + 4) % 4], a[c]);
    }
    return Pack(out[0], out[1], out[2], out[3]);
}

void CRijndael::gkey(int32_t nb, int32_t nk, const std::vector<uint8_t>& Key) {
    const auto valid = [](int32_t n) { return n == 4 || n == 6 || n == 8; };
    if (!m_tables || !valid(nb) || !valid(nk)) {
        // Zero marks the object as unkeyed, so a key set earlier is no longer used either.
        m_nb = 0;
        return;
    }
    m_nb = nb;
    m_nk = nk;
    // The longer of block and key sets the rounds: 10 for 4 and 4 words, 14 for 8 and 8.
    m_nr = 6 + std::max(nb, nk);
    // Blocks of eight columns shift rows 2 and 3 one place further than the shorter ones.
    m_shift = nb < 8 ? std::array<int, 4>{0, 1, 2, 3} : std::array<int, 4>{0, 1, 3, 4};

    const int total = m_nb * (m_nr + 1);
    std::array<uint32_t, MaxWords> w{};
    for (int i = 0; i < m_nk; ++i) {
        uint8_t b[4];
        for (int k = 0; k < 4; ++k) {
            const size_t at = static_cast<size_t>(4 * i + k);
            b[k] = at < Key.size() ? Key[at] : 0;
        }
        w[i] = Pack(b[0], b[1], b[2], b[3]);
    }
    for (int i = m_nk; i < total; ++i) {
        uint32_t temp = w[i - 1];
        if (i % m_nk == 0) {
            // With byte 0 in the low bits, rotating left by 24 moves byte 1 to the front, as the
            // key schedule requires; the round constant then lands in that first byte.
            temp = SubWord(RotateLeft(temp, 24)) ^ m_rcon[i / m_nk - 1];
        } else if (m_nk > 6 && i % m_nk == 4) {
            // Only 8-word keys take this extra substitution, halfway through each group of eight
            // words.
            temp = SubWord(temp);
        }
        w[i] = w[i - m_nk] ^ temp;
    }
    m_encKey = w;
    // Decryption key for the equivalent inverse cipher: rounds in reverse order, inner
    // rounds passed through the inverse column mixing.
    for (int round = 0; round <= m_nr; ++round) {
        for (int j = 0; j < m_nb; ++j) {
            const uint32_t word = w[(m_nr - round) * m_nb + j];
            // The first and last round keys stay unmixed because no column mixing lies next to
            // them. With 14 rounds and 8 columns, decryption round 0 takes words 112 to 119.
            m_decKey[round * m_nb + j] = (round == 0 || round == m_nr) ? word : InvMixColumn(word);
        }
    }
}

void CRijndael::Encrypt(std::vector<uint8_t>& buff) {
    if (m_nb == 0 || buff.size() < static_cast<size_t>(4 * m_nb)) return;
    uint32_t x[8], y[8];
    for (int j = 0; j < m_nb; ++j)
        x[j] = Pack(buff[4 * j], buff[4 * j + 1], buff[4 * j + 2], buff[4 * j + 3]) ^ m_encKey[j];
    for (int round = 1; round <= m_nr; ++round) {
        const uint32_t* key = &m_encKey[round * m_nb];
        for (int j = 0; j < m_nb; ++j) {
            const uint8_t b0 = Byte(x[j], 0);
            // Row shifting is done by choosing the source column: with 8 columns, column 7 takes
            // its row 3 byte from (7 + 4) % 8 = 3.
            const uint8_t b1 = Byte(x[(j + m_shift[1]) % m_nb], 1);
            const uint8_t b2 = Byte(x[(j + m_shift[2]) % m_nb], 2);
            const uint8_t b3 = Byte(x[(j + m_shift[3]) % m_nb], 3);
            if (round < m_nr) {
                y[j] = key[j] ^ m_forward[b0] ^ RotateLeft(m_forward[b1], 8) ^ RotateLeft(m_forward[b2], 16) ^
                       RotateLeft(m_forward[b3], 24);
            } else {
                // The last round has no column mixing, so it uses the plain S-box.
                y[j] = key[j] ^ Pack(m_sbox[b0], m_sbox[b1], m_sbox[b2], m_sbox[b3]);
            }
        }
        // The round writes to y because each new column reads several old ones; x may change only
        // when all are done.
        std::copy(y, y + m_nb, x);
    }
    for (int j = 0; j < m_nb; ++j)
        for (int k = 0; k < 4; ++k) buff[4 * j + k] = Byte(x[j], k);
}

void CRijndael::Decrypt(std::vector<uint8_t>& buff) {
    if (m_nb == 0 || buff.size() < static_cast<size_t>(4 * m_nb)) return;
    uint32_t x[8], y[8];
    for (int j = 0; j < m_nb; ++j)
        x[j] = Pack(buff[4 * j], buff[4 * j + 1], buff[4 * j + 2], buff[4 * j + 3]) ^ m_decKey[j];
    for (int round = 1; round <= m_nr; ++round) {
        const uint32_t* key = &m_decKey[round * m_nb];
        for (int j = 0; j < m_nb; ++j) {
            const uint8_t b0 = Byte(x[j], 0);
            // Shifts the opposite way to Encrypt; adding m_nb first keeps the index from going
            // negative.
            const uint8_t b1 = Byte(x[(j + m_nb - m_shift[1]) % m_nb], 1);
            const uint8_t b2 = Byte(x[(j + m_nb - m_shift[2]) % m_nb], 2);
            const uint8_t b3 = Byte(x[(j + m_nb - m_shift[3]) % m_nb], 3);
            if (round < m_nr) {
                y[j] = key[j] ^ m_reverse[b0] ^ RotateLeft(m_reverse[b1], 8) ^ RotateLeft(m_reverse[b2], 16) ^
                       RotateLeft(m_reverse[b3], 24);
            } else {
                y[j] = key[j] ^ Pack(m_invSbox[b0], m_invSbox[b1], m_invSbox[b2], m_invSbox[b3]);
            }
        }
        std::copy(y, y + m_nb, x);
    }
    for (int j = 0; j < m_nb; ++j)
        for (int k = 0; k < 4; ++k) buff[4 * j + k] = Byte(x[j], k);
}

std::vector<uint8_t> CRijndael::MessageKey(const std::vector<uint8_t>& password) {
    std::vector<uint8_t> key(32, 0);
    // The count is capped at both sizes: a 10-byte password fills bytes 0 to 9 and leaves 22
    // zeros.
    std::copy_n(password.begin(), std::min<size_t>(32, password.size()), key.begin());
    return key;
}

// The size limit keeps 4 + n + 31 at or below 0x7FFFFFFE, so the stored length reads back as a
// positive int32_t in DecryptData.
std::vector<uint8_t> CRijndael::EncryptData(const std::vector<uint8_t>& bytMessage,
                                            const std::vector<uint8_t>& bytPassword) {
    // An empty message or password is no data: nothing is encrypted.
    if (bytMessage.empty() || bytPassword.empty() || bytMessage.size() > 0x7FFFFFDBu) return {};
    // Must precede gkey, which would otherwise leave the object unkeyed and Encrypt would return
    // the blocks unchanged.
    gentables();
    gkey(8, 8, MessageKey(bytPassword));
    const size_t n = bytMessage.size();
    // Rounds up to whole blocks, the length field included: 28 message bytes fit in 32, 29 need
    // 64.
    const size_t length = (4 + n + 31) / 32 * 32;
    std::vector<uint8_t> plain(length, 0);
    for (int k = 0; k < 4; ++k) plain[k] = static_cast<uint8_t>(n >> (8 * k));
    for (size_t i = 0; i < n; ++i) plain[4 + i] = bytMessage[i];
    std::vector<uint8_t> result(length);
    std::vector<uint8_t> block(32);
    for (size_t at = 0; at < length; at += 32) {
        std::copy_n(plain.begin() + static_cast<std::ptrdiff_t>(at), 32, block.begin());
        Encrypt(block);
        std::copy(block.begin(), block.end(), result.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return result;
}

std::vector<uint8_t> CRijndael::DecryptData(const std::vector<uint8_t>& bytIn, const std::vector<uint8_t>& bytPassword) {
    if (bytIn.empty() || bytPassword.empty()) return {};
    const size_t length = bytIn.size();
    // Only whole blocks can be decrypted. As empty input is already refused, at least 32 bytes
    // follow, enough for the length field.
    if (length % 32 != 0) return {};
    gentables();
    gkey(8, 8, MessageKey(bytPassword));
    std::vector<uint8_t> plain(length);
    std::vector<uint8_t> block(32);
    for (size_t at = 0; at < length; at += 32) {
        std::copy_n(bytIn.begin() + static_cast<std::ptrdiff_t>(at), 32, block.begin());
        Decrypt(block);
        std::copy(block.begin(), block.end(), plain.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Read as signed, so a word with its top bit set is negative and refused before the cast to
    // size_t. One block admits lengths 1 to 28.
    const auto n = static_cast<int32_t>(Pack(plain[0], plain[1], plain[2], plain[3]));
    // A length of 0 is refused as well: no data was ever encrypted that way.
    if (n <= 0 || static_cast<size_t>(n) > length - 4) return {};
    // Skips the length field and drops the zero padding after the message.
    return std::vector<uint8_t>(plain.begin() + 4, plain.begin() + 4 + n);
}
