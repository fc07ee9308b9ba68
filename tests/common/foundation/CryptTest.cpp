/*
 * Checks the encryption from the bottom up: the Rijndael block cipher, the message format on top
 * of it, Base64, the stored passwords that combine these, and the text helpers. The cipher object
 * keeps its tables and key between calls, so single blocks need gentables and gkey first, while
 * EncryptData and DecryptData are called without them. Bad input is expected to give empty data
 * and not an exception. The password tests use a temporary machine root because a machine setting
 * can replace the passphrase.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "Base64Module.h"
#include "CRijndael.h"
#include "GlobalsPasswords.h"
#include "RegistryKeys.h"
#include "SettingsModule.h"
#include "UtilCrypt.h"
#include "support/TempDir.h"

namespace {

std::vector<uint8_t> Hex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    // Two digits make one byte, so the text should have an even length; a single last digit would
    // become a byte of its own.
    for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<uint8_t> Counting(size_t count, uint8_t start = 0, uint8_t step = 1) {
    std::vector<uint8_t> bytes(count);
    // The cast wraps at 256: with start 0x5A and step 7, byte 24 is 90 + 168 = 258, stored as 2.
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(start + step * i);
    return bytes;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

TEST(Rijndael, Fips197AppendixCVectors) {
    struct Case {
        int32_t nk;
        const char* cipher;
    };
    const Case cases[] = {
        {4, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {6, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {8, "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nk);
        CRijndael cipher;
        cipher.gentables();
        // Lengths are given to gkey in words of 4 bytes, so nk 4, 6 and 8 mean keys of 16, 24 and
        // 32 bytes, and the block has 16 bytes.
        cipher.gkey(4, c.nk, Counting(static_cast<size_t>(4 * c.nk)));
        auto block = Hex("00112233445566778899aabbccddeeff");
        cipher.Encrypt(block);
        EXPECT_EQ(block, Hex(c.cipher));
        cipher.Decrypt(block);
        EXPECT_EQ(block, Hex("00112233445566778899aabbccddeeff"));
    }
}

TEST(Rijndael, EveryBlockAndKeyLengthRoundTrips) {
    // Rijndael also allows blocks of 24 and 32 bytes, which the AES standard leaves out. The AES
    // vectors above do not cover them, so they are checked by round trip.
    for (int32_t nb : {4, 6, 8}) {
        for (int32_t nk : {4, 6, 8}) {
            SCOPED_TRACE("nb " + std::to_string(nb) + " nk " + std::to_string(nk));
            CRijndael cipher;
            cipher.gentables();
            cipher.gkey(nb, nk, Counting(static_cast<size_t>(4 * nk), 0x5A, 7));
            const auto plain = Counting(static_cast<size_t>(4 * nb), 3, 11);
            auto block = plain;
            cipher.Encrypt(block);
            EXPECT_NE(block, plain);
            // Every byte of the block takes part: changing the last plain byte changes the first cipher byte.
            auto other = plain;
            other.back() ^= 1;
            cipher.Encrypt(other);
            EXPECT_NE(other.front(), block.front());
            cipher.Decrypt(block);
            EXPECT_EQ(block, plain);
        }
    }
}

TEST(Rijndael, MessageFormatLengthsAndElectronicCodebook) {
    CRijndael cipher;
    const auto key = Bytes("k");
    // A 4-byte length field goes before the data and the sum is filled up to whole 32-byte blocks:
    // 28 + 4 = 32 fits one block, while 29 + 4 = 33 needs two.
    EXPECT_EQ(cipher.EncryptData(Counting(28), key).size(), 32u);
    EXPECT_EQ(cipher.EncryptData(Counting(29), key).size(), 64u);
    // Equal plaintext blocks give equal cipher blocks: bytes 28..59 and 60..91 hold the same 32 bytes.
    std::vector<uint8_t> message(28, 1);
    // The length field and the 28 ones fill the first block, so the 64 sevens start on a block
    // border and fill exactly the second and third blocks, 96 bytes in all.
    for (int i = 0; i < 64; ++i) message.push_back(7);
    const auto encrypted = cipher.EncryptData(message, key);
    ASSERT_EQ(encrypted.size(), 96u);
    EXPECT_TRUE(std::equal(encrypted.begin() + 32, encrypted.begin() + 64, encrypted.begin() + 64));
    // The key is the password's first 32 bytes, zero-filled.
    auto longKey = Counting(32, 1);
    auto longerKey = longKey;
    // This is byte 33 of the key, which must make no difference.
    longerKey.push_back(99);
    EXPECT_EQ(cipher.EncryptData(message, longKey), cipher.EncryptData(message, longerKey));
    auto padded = key;
    padded.resize(32, 0);
    EXPECT_EQ(cipher.EncryptData(message, key), cipher.EncryptData(message, padded));
    EXPECT_EQ(cipher.DecryptData(encrypted, key), message);
}

TEST(Rijndael, BadInputGivesNoData) {
    CRijndael cipher;
    const auto key = Bytes("password");
    EXPECT_TRUE(cipher.EncryptData({}, key).empty());
    EXPECT_TRUE(cipher.EncryptData(Counting(3), {}).empty());
    // 33 bytes are not a whole number of 32-byte blocks.
    EXPECT_TRUE(cipher.DecryptData(Counting(33), key).empty());
    EXPECT_TRUE(cipher.DecryptData({}, key).empty());
    // A block whose length field exceeds the data.
    std::vector<uint8_t> block(32, 0);
    // A block has room for 28 data bytes after its length field, so 29 is the smallest length that
    // cannot be true. The block is encrypted by hand because EncryptData writes only matching
    // lengths.
    block[0] = 29;
    cipher.gentables();
    std::vector<uint8_t> fullKey = key;
    // The password is zero-filled to 32 bytes by hand, just as the message functions do it, so
    // that DecryptData works with the same key.
    fullKey.resize(32, 0);
    cipher.gkey(8, 8, fullKey);
    cipher.Encrypt(block);
    EXPECT_TRUE(cipher.DecryptData(block, key).empty());
    // A negative length field.
    std::vector<uint8_t> negative(32, 0xFF);
    // Bytes of 0xFF read as a signed 32-bit length give -1. The key needs no new setup, since the
    // DecryptData call above used the same password.
    cipher.Encrypt(negative);
    EXPECT_TRUE(cipher.DecryptData(negative, key).empty());
}

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(Base64Module::EncodeString(plain, false), encoded);
        EXPECT_EQ(Base64Module::DecodeString(encoded), plain);
    }
    // These two bytes split into the 6-bit groups 62, 63 and 60, so the result shows both special
    // characters of the alphabet, "+" and "/".
    EXPECT_EQ(Base64Module::Encode({0xFB, 0xFF}), "+/8=");
    // The vector starts with a byte in it, so finding it empty afterwards shows that Decode clears
    // old content.
    std::vector<uint8_t> bytes{1};
    Base64Module::Decode("", bytes);
    EXPECT_TRUE(bytes.empty());
    // In turn: a length that is no multiple of four, a character outside the alphabet, and padding
    // before the end.
    for (const char* bad : {"Zg=", "Z!==", "Zg==Zg=="}) {
        Base64Module::Decode(bad, bytes);
        EXPECT_TRUE(bytes.empty()) << bad;
    }
}

TEST(Base64, LineBreaksEveryLineEndedAndIgnoredOnDecoding) {
    const std::string bytes54(54, 'x');
    const std::string one = Base64Module::EncodeString(bytes54, true);
    // 54 bytes encode to 72 characters, exactly one full line. The 55th byte below opens a second
    // line of 4 characters, and that short line ends in CRLF too.
    EXPECT_EQ(one.size(), 72u + 2u);
    EXPECT_EQ(one.substr(72), "\r\n");
    const std::string two = Base64Module::EncodeString(bytes54 + "y", true);
    EXPECT_EQ(two.size(), 72u + 2u + 4u + 2u);
    EXPECT_EQ(two.substr(72, 2), "\r\n");
    EXPECT_EQ(two.substr(78), "\r\n");
    std::string spaced = Base64Module::EncodeString(bytes54 + "y", false);
    spaced.insert(10, " \t");
    spaced.insert(40, "\r\n");
    EXPECT_EQ(Base64Module::DecodeString(spaced), bytes54 + "y");
    EXPECT_EQ(Base64Module::DecodeString(two), bytes54 + "y");
}

class StoredPasswords : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TESSALY_ROOT", m_root.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    }
    TempDir m_root;
};

// A password takes 2 bytes per UTF-16 unit, so 14 characters fill the 28 bytes beside the length
// field of one block, and 32 bytes are 44 Base64 characters. The 15th character needs a second
// block: 64 bytes, 88 characters.
TEST_F(StoredPasswords, ShortPasswordsGive44CharactersAndRoundTrip) {
    for (size_t length = 1; length <= 14; ++length) {
        const std::string password = std::string("Pa$sw0rd-x:YZq").substr(0, length);
        const std::string stored = Globals::EncryptPassword(password);
        EXPECT_EQ(stored.size(), 44u) << password;
        EXPECT_EQ(stored.back(), '=');
        EXPECT_EQ(Globals::DecryptPassword(stored), password);
    }
    const std::string fifteen(15, 'p');
    const std::string stored = Globals::EncryptPassword(fifteen);
    EXPECT_EQ(stored.size(), 88u);
    EXPECT_EQ(stored.substr(86), "==");
    EXPECT_EQ(Globals::DecryptPassword(stored), fifteen);
    // Characters above 255, and one outside the basic plane (two UTF-16 units).
    for (const std::string password : {"Ωμέγα€", "ключ😀"}) EXPECT_EQ(Globals::DecryptPassword(Globals::EncryptPassword(password)), password);
    EXPECT_EQ(Globals::EncryptPassword(""), "");
    EXPECT_EQ(Globals::DecryptPassword(""), "");
    // No salt: the same password gives the same stored text.
    EXPECT_EQ(Globals::EncryptPassword("same"), Globals::EncryptPassword("same"));
}

TEST_F(StoredPasswords, PassphraseComesFromTheMachineSetting) {
    const std::string builtIn = Globals::EncryptPassword("secret");
    // Decrypting by hand shows which passphrase applies while the setting is absent. Stored
    // passwords are Base64 text, so they are decoded before AESDecrypt.
    EXPECT_EQ(Util::AESDecrypt(Base64Module::DecodeString(builtIn), "Rw7PqLm2"), "secret");
    cRegistry reg = SettingsModule::GetLocalMachineReg();
    reg.ValueKey(RegistryKeys::PasswordPassphrase);
    reg.ValueType(Reg::REG_SZ);
    reg.Value(std::string("Another phrase"));
    const std::string site = Globals::EncryptPassword("secret");
    EXPECT_NE(site, builtIn);
    EXPECT_EQ(Globals::DecryptPassword(site), "secret");
    // Passwords stored before the setting was changed cannot be read with the new passphrase; they
    // have to be encrypted again.
    EXPECT_NE(Globals::DecryptPassword(builtIn), "secret");
}

TEST(AESText, EmptyInputsEncryptNothing) {
    EXPECT_EQ(Util::AESEncrypt("text", ""), "");
    EXPECT_EQ(Util::AESEncrypt("", "password"), "");
    EXPECT_EQ(Util::AESDecrypt("", "password"), "");
    const std::string encrypted = Util::AESEncrypt("text", "password");
    EXPECT_EQ(encrypted.size(), 32u);
    EXPECT_EQ(Util::AESDecrypt(encrypted, "password"), "text");
    // Without its first byte the text has 31 bytes, which is not a whole block, so nothing is
    // decrypted.
    EXPECT_EQ(Util::AESDecrypt(encrypted.substr(1), "password"), "");
}
