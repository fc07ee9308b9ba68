#pragma once
// Random values for challenges and salts, drawn from the kernel's CSPRNG.

#include <cstdint>
#include <string>

namespace Util {
// Uniform in low..high (both included).
int32_t RandomLong(int32_t low, int32_t high);
// One character of 0-9, A-Z or a-z: first the class (uniform among the three),
// then the character within it.
char RandomAlphanumericChar();
// length characters of RandomAlphanumericChar.
std::string RandomString(int32_t length);
}  // namespace Util
