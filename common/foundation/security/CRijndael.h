#pragma once
// The Rijndael block cipher with block and key lengths of 128, 192 or 256 bits
// chosen independently (AES is the 128-bit-block subset; stored data uses
// 256-bit blocks, so an AES-only library would not do), and the whole-message
// format of stored secrets on top of it.
//
// Order of use for single blocks: gentables(), gkey(), then Encrypt/Decrypt.
// EncryptData/DecryptData do all of it themselves. One object per message.
//
// Message format of EncryptData, then encrypted block by block (256-bit
// blocks and key, no chaining): n as 4 bytes little-endian, the n message
// bytes, zero bytes up to a multiple of 32. The key is the password's first
// 32 bytes, zero-filled. An empty result means failure (no data).

#include <array>
#include <cstdint>
#include <vector>

class CRijndael {
public:
    CRijndael();

    void gentables();
    // nb, nk: block and key length in 32-bit words (4, 6 or 8); Key: at least 4 x nk bytes
    // (missing bytes count as zero). Other lengths leave the object unkeyed.
    void gkey(int32_t nb, int32_t nk, const std::vector<uint8_t>& Key);
    // Encrypt or decrypt the block in the first 4 x nb bytes of buff in place; a shorter
    // buffer, or an object without a key, is left as it is.
    void Encrypt(std::vector<uint8_t>& buff);
    void Decrypt(std::vector<uint8_t>& buff);

    std::vector<uint8_t> EncryptData(const std::vector<uint8_t>& bytMessage, const std::vector<uint8_t>& bytPassword);
    std::vector<uint8_t> DecryptData(const std::vector<uint8_t>& bytIn, const std::vector<uint8_t>& bytPassword);

private:
    static constexpr int MaxWords = 120;  // Nb = Nk = 8: 8 x (14 + 1)

    uint8_t Mul(uint8_t a, uint8_t b) const;
    uint32_t SubWord(uint32_t word) const;
    uint32_t InvMixColumn(uint32_t word) const;
    static std::vector<uint8_t> MessageKey(const std::vector<uint8_t>& password);

    // Field and substitution tables.
    std::array<uint8_t, 256> m_log{};
    std::array<uint8_t, 256> m_antilog{};
    std::array<uint8_t, 256> m_sbox{};
    std::array<uint8_t, 256> m_invSbox{};
    std::array<uint32_t, 256> m_forward{};  // substitution and column mixing of one byte
    std::array<uint32_t, 256> m_reverse{};  // inverse substitution and inverse column mixing
    std::array<uint8_t, 30> m_rcon{};
    bool m_tables = false;

    // Auxiliary constants: inverse column-mixing coefficients.
    const std::array<uint8_t, 4> m_invMix{0x0B, 0x0D, 0x09, 0x0E};

    // Key state.
    int m_nb = 0;
    int m_nk = 0;
    int m_nr = 0;
    std::array<int, 4> m_shift{};  // row-shift offsets of rows 0 to 3
    std::array<uint32_t, MaxWords> m_encKey{};
    std::array<uint32_t, MaxWords> m_decKey{};
};
