#pragma once
// The path of a special folder by its shell number (CSIDL), as the rest of
// the system asks for it; the numbers and where each folder lies are
// SpecialFolders.h's.

#include <cstdint>
#include <string>

#include "KnownFolders.h"

namespace ShellFolders {
// The folder's path ending in "/"; "" for a number without a folder. Never
// raises.
std::string GetSpecialFolder(int32_t identifier);
}  // namespace ShellFolders
