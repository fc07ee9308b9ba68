#pragma once
// New GUIDs in registry format.

#include <string>

namespace GUIDModule {
// A new random GUID (version 4, from the kernel's CSPRNG) in braces with
// upper-case hexadecimal digits: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// 38 characters.
std::string GenerateGUIDString();
}  // namespace GUIDModule
