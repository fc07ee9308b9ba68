#pragma once
// What a workstation holds at a list of paths, found with one program run
// (md5sum of them all) instead of a look-up and reads per file: the MD5
// digest of each file (links followed), "-" where there is none or it
// cannot be read.

#include <cstdint>
#include <string>
#include <vector>

#include "RemoteShell.h"

namespace RemoteFileDigests {
// "-" in a place of Of's answer: no regular file there, or one the login cannot read.
inline constexpr const char* NoFile = "-";

// 0 and one entry per path, in order: 32 lower-case hexadecimal digits or
// NoFile. The connection's code when the command could not run; 13 (the
// data is invalid) when it failed otherwise or answered a line that is not
// md5sum's for a path asked; digests is then empty.
//
// firstScript, when given, is a sh script the same program runs before it
// looks (its outcome ignored, its output to be none): a program started on
// a busy workstation costs more than what it does, so a caller with a step
// of its own to take there saves one.
int32_t Of(RemoteShell& shell, const std::vector<std::string>& paths, std::vector<std::string>& digests,
           const std::string& firstScript = {});
}  // namespace RemoteFileDigests
