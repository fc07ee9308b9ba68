#pragma once
// Comparisons of secrets (check values, tokens) whose running time does not
// depend on where the texts first differ, so that a peer cannot find a valid
// value one character at a time by timing refusals.

#include <string_view>

namespace Util {
// True when both texts are equal, byte for byte. The time depends only on the
// lengths.
bool ConstantTimeEquals(std::string_view a, std::string_view b);
}  // namespace Util
