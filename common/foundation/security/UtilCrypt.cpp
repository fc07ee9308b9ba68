/*
 * Encrypts and decrypts text by widening both text and password to UTF-16LE bytes, running them
 * through CRijndael and, on the way back, narrowing the result to UTF-8. The same password text
 * must be given both times, since its bytes are the key. Exceptions go to HandleError, and callers
 * then get an empty string.
 */
#include "UtilCrypt.h"

#include <QString>
#include <vector>

#include "CRijndael.h"
#include "GlobalsErrors.h"

namespace Util {

std::string Utf16LEBytes(const std::string& text) {
    const QString wide = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    std::string bytes;
    bytes.reserve(static_cast<size_t>(wide.size()) * 2);
    // Low byte first: "A" becomes 41 00 in hex. A character beyond the basic plane is two QChars,
    // a surrogate pair, and so gives four bytes.
    for (const QChar c : wide) {
        bytes.push_back(static_cast<char>(c.unicode() & 0xFF));
        bytes.push_back(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

std::string FromUtf16LEBytes(const std::string& bytes) {
    std::u16string wide;
    // Testing i + 1 keeps the pair inside the buffer and needs no subtraction that would wrap on
    // empty input; three bytes yield one character.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        wide.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size())).toUtf8().toStdString();
}

namespace {
std::vector<uint8_t> ByteVector(const std::string& bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }
}  // namespace

std::string AESEncrypt(const std::string& text, const std::string& password) {
    try {
        if (text.empty() || password.empty()) return {};
        CRijndael cipher;
        const auto encrypted = cipher.EncryptData(ByteVector(Utf16LEBytes(text)), ByteVector(Utf16LEBytes(password)));
        return std::string(encrypted.begin(), encrypted.end());
    } catch (...) {
        Globals::HandleError("Util.AESEncrypt", false);
        return {};
    }
}

std::string AESDecrypt(const std::string& encrypted, const std::string& password) {
    try {
        if (encrypted.empty() || password.empty()) return {};
        CRijndael cipher;
        const auto plain = cipher.DecryptData(ByteVector(encrypted), ByteVector(Utf16LEBytes(password)));
        if (plain.empty()) return {};
        ErrAssert(plain.size() % 2 == 0, "AES returned unexpected length (multiple of 2)");
        // An odd last byte has no character to belong to and is dropped.
        return FromUtf16LEBytes(std::string(plain.begin(), plain.end()));
    } catch (...) {
        Globals::HandleError("Util.AESDecrypt", false);
        return {};
    }
}

}  // namespace Util
