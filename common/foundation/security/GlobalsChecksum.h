#pragma once
// The check value with which a peer shows that it is one of the system's own
// programs, and the names of the destination locations.

#include <cstdint>
#include <string>
#include <utility>

namespace Globals {
// The two 8-character keys around the checked text: (leading, trailing).
// Both programs must use the same pair: the machine settings "Check Value
// Prefix" and "Check Value Suffix" when set, else the built-in pair. Read once.
std::pair<std::string, std::string> CheckValueKeys();
// The same, read from the settings now.
std::pair<std::string, std::string> ReadCheckValueKeys();
// The first 8 and the last 8 hex digits of MD5(leading key + text + trailing
// key): 16 characters. "" (reported) on failure.
std::string GenerateQAVChecksum(const std::string& text);
// 1 "USER_PROFILE", 2 "PROGRAM_FILES", 3 "CUSTOM"; anything else is reported
// as an assertion and gives "".
std::string DestinationLocationToString(int32_t location);
}  // namespace Globals
