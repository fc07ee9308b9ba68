#pragma once
// The security room: the Rijndael cipher (CRijndael) and its text form
// (UtilCrypt), stored passwords (GlobalsPasswords), the programs' check value
// (GlobalsChecksum), MD5 digests (UtilDigest), random values (UtilRandom),
// timing-safe comparison of secrets (UtilSecure) and the permissions that keep
// folders to administrators and the system (NTFSPermissions).
//
// Text-level Rijndael: texts (UTF-8) are encrypted as their UTF-16LE bytes, keyed
// with the password's UTF-16LE bytes. The encrypted form is held as its bytes (the
// packed form, two bytes to a 16-bit character).

#include <string>

namespace Util {
// "" when text or password is empty or nothing could be encrypted.
std::string AESEncrypt(const std::string& text, const std::string& password);
// "" when either is empty or the data does not decrypt.
std::string AESDecrypt(const std::string& encrypted, const std::string& password);
// UTF-8 to UTF-16LE bytes and back.
std::string Utf16LEBytes(const std::string& text);
std::string FromUtf16LEBytes(const std::string& bytes);
}  // namespace Util
