#pragma once
// Tolerant conversions of text to numbers, 64-bit values from 32-bit halves,
// and byte arrays.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Util {
// The text as a 32-bit integer; a fraction goes to the nearest integer, a half
// to the even one. defaultValue when the text is empty, not a number or out of range.
int32_t toLong(const std::string& text, int32_t defaultValue = 0);
// True when the text is a number that no 32-bit integer holds (the overflow
// a conversion to one raises), false for any other text.
bool IsNumberPastLong(const std::string& text);
// The text rounded first to four decimals, then to a 32-bit integer (both
// halves to even); defaultValue when either step fails.
int32_t toLongViaCurrency(const std::string& text, int32_t defaultValue = 0);
// The same rounding to a 64-bit integer: spans (milliseconds, byte counts)
// that outgrow 32 bits; defaultValue when the text is no number or the value
// lies beyond the fixed-point range (about +-9.2e14).
int64_t toLongLongViaCurrency(const std::string& text, int64_t defaultValue = 0);
double toDouble(const std::string& text, double defaultValue = 0.0);
// First non-blank character: y t a p give true, n f d false; empty or blank
// text gives defaultValue; otherwise a numeric text is true when not 0 and
// anything else is false.
bool toBool(const std::string& text, bool defaultValue = false);
// The whole text (blanks around it allowed) as a decimal number: sign, digits,
// optional fraction and exponent. Empty when it is not one.
std::optional<double> ParseNumber(const std::string& text);

// A 32-bit value taken unsigned.
int64_t Uint32ToCurrency(int32_t value);
// high * 2^32 + unsigned(low).
int64_t HiLoToCurrency(int32_t high, int32_t low);
void CurrencyToHiLo(int64_t value, int32_t& high, int32_t& low);

// Byte arrays: an empty vector stands for an unallocated array.
using ByteArray = std::vector<uint8_t>;
int32_t ArrayCount(const ByteArray& array);
bool IsArrayEmpty(const ByteArray& array);
// Each character of the byte text as a 16-bit code unit, low byte first,
// followed by one zero byte.
ByteArray StringToRawBytes(const std::string& text);
// One byte per character; empty for an empty text.
ByteArray StringToByteArray(const std::string& text);
std::string ByteArrayToString(const ByteArray& array);
}  // namespace Util
