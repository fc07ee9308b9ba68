#pragma once
// Stored passwords: the password's UTF-16LE bytes encrypted with the machine's
// passphrase (setting "Password Passphrase", built-in default) and written as
// Base64 on one line. An empty password is stored as "". No salt: equal
// passwords give equal stored texts, as the stored format has always been.

#include <string>

namespace Globals {
std::string EncryptPassword(const std::string& password);
// "" when the stored form is empty or does not decrypt.
std::string DecryptPassword(const std::string& stored);
}  // namespace Globals
