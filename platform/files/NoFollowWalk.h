#pragma once
// Walking a path below a folder without following symbolic links: the one
// step walk of the code. A service acting in a folder that others may change
// must not be turned elsewhere by a link planted on the way: each step is
// opened from the descriptor of the one above with openat, O_DIRECTORY and
// O_NOFOLLOW, so a link (to a folder or not) is refused where it stands, and
// the walk never passes through a name that changes after it was checked.
// BeneathPath (a file below a folder) and FolderTrust (every folder judged on
// the way from "/") walk with it.
//
// Owns nothing beyond the descriptors it returns; the starting descriptor
// stays the caller's. Allocates nothing, so a forked child may walk with it.
// Failures are errno values: the callers turn them into their own codes.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "UniqueFd.h"

namespace NoFollowWalk {

// Where and why a walk stopped short of its end.
struct Stop {
    size_t Step = 0;       // the index of the step that could not be opened
    int Error = 0;         // the errno of the failed call (EACCES for a refusal)
    bool Link = false;     // that step is a symbolic link
    bool Refused = false;  // the step opened, and the walk's check refused it
};

// What a walk asks of each folder it opens, in order (see OpenBelow).
class StepCheck {
public:
    virtual ~StepCheck() = default;
    // True to walk on from the folder open at fd, the folder of steps[step].
    virtual bool Accept(int fd, size_t step) = 0;
    // Whether a folder this process may pass through but not read (0711) is
    // opened as a place only (O_PATH) rather than refused with EACCES.
    virtual bool PassUnreadable() const { return false; }
};

// The folder name below folder, never through a link: a new descriptor, or
// -1 with errno set (ELOOP or ENOTDIR when name is a link).
int OpenSubfolder(int folder, const char* name);

// True when name in folder is a symbolic link itself (it is not followed).
bool IsSymbolicLink(int folder, const char* name);

// The folder reached from start through steps (single names, in order), one
// OpenSubfolder at a time: a new descriptor, a duplicate of start when there
// is no step. With makeMode, a folder missing on the way is made with that
// mode (the umask applies) and then opened; one made meanwhile by another is
// opened as it is. With check, each folder opened is put to it before the
// walk goes on. On failure the result is empty, stop says where and why, and
// errno holds stop.Error.
UniqueFd OpenBelow(int start, std::span<const std::string> steps, std::optional<mode_t> makeMode, Stop& stop,
                   StepCheck* check = nullptr);

// The folder at the absolute path, walked from "/" as OpenBelow walks (a
// path with a "." or ".." part fails with EINVAL, stop.Step then 0). Judges
// nothing: FolderTrust does, for a folder root must trust.
UniqueFd OpenPath(const std::string& path, std::optional<mode_t> makeMode, Stop& stop);

}  // namespace NoFollowWalk
