#pragma once
// The countdown texts of the close dialog: minutes and seconds, and the
// half-second blink of the remaining time.

#include <cstdint>
#include <string>

namespace Util {
// Whole minutes and remaining seconds, each at least two digits, joined by
// ":" (125 gives "02:05", 6000 gives "100:00").
std::string MMSS(int32_t seconds);
// True during every other half second: when tick / 500, rounded to the
// nearest whole number (a half to the even one), is odd.
bool IsBlinkOn(int64_t tick);
}  // namespace Util
