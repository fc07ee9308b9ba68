#include "UtilNumbers.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "GlobalsErrors.h"
#include "UtilText.h"

namespace Util {
std::optional<double> ParseNumber(const std::string& text) {
    const std::string trimmed = Trim(text);
    if (trimmed.empty()) return std::nullopt;
    // The grammar is checked here so that from_chars never meets forms such as
    // "inf", "nan" or hexadecimal floats; from_chars ignores the locale.
    size_t i = 0;
    const size_t n = trimmed.size();
    if (trimmed[i] == '+' || trimmed[i] == '-') ++i;
    size_t digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(trimmed[i]))) ++i, ++digits;
    if (i < n && trimmed[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(trimmed[i]))) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < n && (trimmed[i] == 'e' || trimmed[i] == 'E')) {
        ++i;
        if (i < n && (trimmed[i] == '+' || trimmed[i] == '-')) ++i;
        size_t exponentDigits = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(trimmed[i]))) ++i, ++exponentDigits;
        if (exponentDigits == 0) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    const char* first = trimmed.data();
    if (*first == '+') ++first;
    double value = 0;
    const auto [end, error] = std::from_chars(first, trimmed.data() + n, value);
    if (error != std::errc() || end != trimmed.data() + n || !std::isfinite(value)) return std::nullopt;
    return value;
}

namespace {
// Round half to even, then check the 32-bit range.
std::optional<int32_t> RoundToLong(double value) {
    const double rounded = std::nearbyint(value);
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return std::nullopt;
    return static_cast<int32_t>(rounded);
}
}  // namespace

namespace {
// A whole number of at most nine digits, with a sign or none and nothing
// around it, is its own value: the numbers a workstation's messages carry
// (a report's ids and counts, about a thousand a login) are read without the
// trim and the floating-point parse.
std::optional<int32_t> PlainWholeNumber(const std::string& text) {
    size_t at = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    const size_t digits = text.size() - at;
    if (digits == 0 || digits > 9) return std::nullopt;
    int32_t value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return text[0] == '-' ? -value : value;
}
}  // namespace

int32_t toLong(const std::string& text, int32_t defaultValue) {
    if (const auto plain = PlainWholeNumber(text)) return *plain;
    const auto value = ParseNumber(text);
    if (!value) return defaultValue;
    return RoundToLong(*value).value_or(defaultValue);
}

bool IsNumberPastLong(const std::string& text) {
    const auto value = ParseNumber(text);
    return value && !RoundToLong(*value);
}

int64_t toLongLongViaCurrency(const std::string& text, int64_t defaultValue) {
    const auto value = ParseNumber(text);
    if (!value) return defaultValue;
    // The fixed-point type holds four decimals within about +-9.2e14.
    const double scaled = std::nearbyint(*value * 10000.0);
    if (!(std::fabs(scaled) < 9.2233720368547e18)) return defaultValue;
    const int64_t currency = static_cast<int64_t>(scaled);
    // To a whole number, half to even, exactly on the fixed-point value.
    int64_t whole = currency / 10000;
    const int64_t fraction = currency % 10000;
    if (fraction > 5000 || (fraction == 5000 && (whole & 1) != 0))
        ++whole;
    else if (fraction < -5000 || (fraction == -5000 && (whole & 1) != 0))
        --whole;
    return whole;
}

int32_t toLongViaCurrency(const std::string& text, int32_t defaultValue) {
    if (!ParseNumber(text)) return defaultValue;
    // Any value outside 32 bits, the out-of-range marker included, gives the default.
    const int64_t whole = toLongLongViaCurrency(text, std::numeric_limits<int64_t>::min());
    if (whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max())
        return defaultValue;
    return static_cast<int32_t>(whole);
}

double toDouble(const std::string& text, double defaultValue) {
    return ParseNumber(text).value_or(defaultValue);
}

bool toBool(const std::string& text, bool defaultValue) {
    try {
        const std::string trimmed = LTrim(text);
        if (trimmed.empty()) return defaultValue;
        const char first = LCase(trimmed.substr(0, 1))[0];
        switch (first) {
            case 'y':
            case 't':
            case 'a':
            case 'p':
                return true;
            case 'n':
            case 'f':
            case 'd':
                return false;
            default:
                break;
        }
        const auto value = ParseNumber(text);
        return value && *value != 0;
    } catch (...) {
        Globals::HandleError("Util.toBool", false);
        return false;
    }
}

int64_t Uint32ToCurrency(int32_t value) { return static_cast<int64_t>(static_cast<uint32_t>(value)); }

int64_t HiLoToCurrency(int32_t high, int32_t low) {
    return static_cast<int64_t>(high) * 4294967296LL + static_cast<int64_t>(static_cast<uint32_t>(low));
}

void CurrencyToHiLo(int64_t value, int32_t& high, int32_t& low) {
    const uint64_t bits = static_cast<uint64_t>(value);
    high = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
    low = static_cast<int32_t>(static_cast<uint32_t>(bits));
}

int32_t ArrayCount(const ByteArray& array) { return static_cast<int32_t>(array.size()); }

bool IsArrayEmpty(const ByteArray& array) { return array.empty(); }

ByteArray StringToRawBytes(const std::string& text) {
    ByteArray bytes;
    bytes.reserve(text.size() * 2 + 1);
    for (const char c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
    }
    bytes.push_back(0);
    return bytes;
}

ByteArray StringToByteArray(const std::string& text) { return ByteArray(text.begin(), text.end()); }

std::string ByteArrayToString(const ByteArray& array) { return std::string(array.begin(), array.end()); }
}  // namespace Util
