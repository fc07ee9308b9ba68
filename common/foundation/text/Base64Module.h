#pragma once
// Base64 (RFC 4648 alphabet, "=" padding) for the stored form of passwords.
// Byte text is a std::string holding bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace Base64Module {
std::string Encode(const std::vector<uint8_t>& bytes);
// With lineBreaks, lines of 72 characters, each (the last too) followed by CR LF.
std::string EncodeString(const std::string& byteText, bool lineBreaks);
// Groups of 4 characters, no character skipped. Text that is not Base64 (a character
// outside the alphabet, a length not a multiple of 4, padding inside) gives no bytes.
void Decode(const std::string& text, std::vector<uint8_t>& bytes);
// Drops CR, LF, tab and blank, then decodes.
std::string DecodeString(const std::string& text);
}  // namespace Base64Module
