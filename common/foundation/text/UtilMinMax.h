#pragma once
// Small general functions of the Util module.

namespace Util {
// a when a < b, else b (so equal values give the second argument).
template <typename T>
T Min(const T& a, const T& b) {
    return a < b ? a : b;
}
// a when a > b, else b.
template <typename T>
T Max(const T& a, const T& b) {
    return a > b ? a : b;
}
// Branches for running inside a development environment never run here.
constexpr bool IsInIDE() { return false; }
}  // namespace Util
