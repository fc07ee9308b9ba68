#pragma once
// Paths of the running program, files and folders.

#include <string>

namespace Util {
// Full path of the running executable.
std::string Self();
// The executable's folder with a trailing "/".
std::string AppPath();
// The path with a trailing "/" added when missing.
std::string AddBackslash(const std::string& path);
}  // namespace Util
