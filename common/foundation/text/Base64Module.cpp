/*
 * Converts between bytes and Base64 text, three bytes to four characters through a 24-bit group.
 * Encode and Decode do the conversion; EncodeString and DecodeString wrap them for byte text, one
 * adding line breaks and the other dropping them. A decoding failure shows only as an empty
 * result, just as empty input does.
 */
#include "Base64Module.h"

namespace Base64Module {

namespace {
constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // -1 also covers "=", so padding that Decode has not accounted for is rejected like a foreign
    // character.
    return -1;
}
}  // namespace

std::string Encode(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Four characters for each group begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        // Missing bytes count as zero bits. The single byte 0x4D makes the group 0x4D0000, whose
        // sextets 19 and 16 give "TQ==".
        const uint32_t group = (static_cast<uint32_t>(bytes[i]) << 16) |
                               (left > 1 ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0) |
                               (left > 2 ? static_cast<uint32_t>(bytes[i + 2]) : 0);
        out.push_back(Alphabet[(group >> 18) & 63]);
        out.push_back(Alphabet[(group >> 12) & 63]);
        out.push_back(left > 1 ? Alphabet[(group >> 6) & 63] : '=');
        out.push_back(left > 2 ? Alphabet[group & 63] : '=');
    }
    return out;
}

std::string EncodeString(const std::string& byteText, bool lineBreaks) {
    const std::string encoded = Encode(std::vector<uint8_t>(byteText.begin(), byteText.end()));
    if (!lineBreaks) return encoded;
    std::string out;
    // 100 encoded characters make lines of 72 and 28; empty input makes no line at all.
    for (size_t at = 0; at < encoded.size(); at += 72) out += encoded.substr(at, 72) + "\r\n";
    return out;
}

void Decode(const std::string& text, std::vector<uint8_t>& bytes) {
    // Cleared first and filled only at the very end, so a bad character in a late group leaves no
    // partial result behind.
    bytes.clear();
    if (text.size() % 4 != 0) return;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool lastGroup = i + 4 == text.size();
        int padding = 0;
        // Only the last group may be padded, and a "=" in third place counts only when the fourth
        // is "=" too.
        if (lastGroup && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            int value = 0;
            if (k < 4 - padding) {
                value = Sextet(text[i + static_cast<size_t>(k)]);
                if (value < 0) return;
            }
            group = (group << 6) | static_cast<uint32_t>(value);
        }
        // "TQ==" has padding 2: its group 0x4D0000 gives the one byte 0x4D, and the two lower
        // bytes are not written.
        out.push_back(static_cast<uint8_t>(group >> 16));
        if (padding < 2) out.push_back(static_cast<uint8_t>(group >> 8));
        if (padding < 1) out.push_back(static_cast<uint8_t>(group));
    }
    bytes = std::move(out);
}

std::string DecodeString(const std::string& text) {
    std::string compact;
    // The breaks must go before Decode, which counts them in its length check and refuses them as
    // characters.
    for (const char c : text)
        if (c != '\r' && c != '\n' && c != '\t' && c != ' ') compact.push_back(c);
    std::vector<uint8_t> bytes;
    Decode(compact, bytes);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace Base64Module
