#pragma once
// Opening a file or folder below an open folder with no symbolic link in any
// step and nothing outside it reached: openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, else one openat with
// O_NOFOLLOW per step (O_DIRECTORY on the way). A link anywhere fails with
// ELOOP either way; LinkStep then names it for the message.
//
// The relative path is plain names joined by "/" ("a/b/c"): absolute paths,
// "." and ".." are refused with EINVAL whichever way is taken. Failures are
// errno values; the descriptors returned are the caller's.

#include <sys/types.h>

#include <string>

#include "UniqueFd.h"

namespace BeneathPath {

// Opens relative below folder with flags (O_CLOEXEC and O_NOFOLLOW are
// added; mode for O_CREAT). Empty with errno set on failure.
UniqueFd Open(int folder, const std::string& relative, int flags, mode_t mode = 0);

// The first step of relative ("a/b" for "a/b/c") that is a symbolic link
// below folder, "" when none is.
std::string LinkStep(int folder, const std::string& relative);

// True when relative is plain names joined by "/".
bool IsPlainRelative(const std::string& relative);

// Tests take the step walk on a kernel that has openat2.
void UseStepWalkForTests(bool use);

}  // namespace BeneathPath
