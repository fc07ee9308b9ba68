#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Md5Digest.h"

namespace {
// The test suite of RFC 1321, appendix A.5.
TEST(Md5Digest, Rfc1321Suite) {
    const std::vector<std::pair<std::string, std::string>> suite = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [message, digest] : suite) {
        EXPECT_EQ(Md5Digest::HexOf(message), digest) << '"' << message << '"';
    }
}

TEST(Md5Digest, DigestIsZeroUntilFinishAndContextNeedsInit) {
    Md5Digest md5;
    md5.Append("abc");
    EXPECT_EQ(md5.HexDigest(), std::string(32, '0'));
    md5.Finish();
    EXPECT_EQ(md5.HexDigest(), "900150983cd24fb0d6963f7d28e17f72");
    md5.Init();
    EXPECT_EQ(md5.HexDigest(), std::string(32, '0'));
    md5.Finish();
    EXPECT_EQ(md5.HexDigest(), "d41d8cd98f00b204e9800998ecf8427e");
}

// The digest does not depend on how the message is cut, across every boundary
// of the 64-byte block and with unaligned input.
TEST(Md5Digest, SameDigestHoweverTheMessageIsCut) {
    std::string message(10000, '\0');
    uint32_t x = 12345;
    for (char& c : message) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    const std::string whole = Md5Digest::HexOf(message);
    const std::vector<std::vector<size_t>> cuts = {{1}, {63}, {64}, {65}, {1, 63, 64, 65}, {7, 130, 3}};
    for (const auto& pattern : cuts) {
        Md5Digest md5;
        size_t at = 0, i = 0;
        while (at < message.size()) {
            const size_t n = std::min(pattern[i++ % pattern.size()], message.size() - at);
            md5.Append(message.data() + at, n);
            at += n;
        }
        md5.Finish();
        EXPECT_EQ(md5.HexDigest(), whole) << "pattern starting " << pattern.front();
    }
    // Input that does not start on a word boundary.
    std::string shifted = "x" + message;
    Md5Digest md5;
    md5.Append(shifted.data() + 1, message.size());
    md5.Finish();
    EXPECT_EQ(md5.HexDigest(), whole);
}

TEST(Md5Digest, BytesAbove127AreHashedAsThemselves) {
    EXPECT_EQ(Md5Digest::HexOf(std::string("\xE9")), "3406877694691ddd1dfb0aca54681407");
    EXPECT_EQ(Md5Digest::HexOf(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}
}  // namespace
