#pragma once
// Giving an entry its owner, group and mode only through a descriptor, the
// one way root does it in a folder another account may write: the entry is
// opened with O_NOFOLLOW as a place (O_PATH, which a socket or a file
// another process holds also allows), so a link planted in its place is
// refused where it stands and never followed to another file; the owner goes
// first, since a change of owner clears the set-id bits the mode may hold.
// Nothing is changed that already is as asked. Holds no state.
//
// Failures are errno values: ELOOP for a link, EINVAL for an entry of
// another type than the one expected.

#include <sys/stat.h>
#include <sys/types.h>

namespace OwnerAndMode {

// The type the entry must have: S_IFREG, S_IFDIR or S_IFSOCK.
using Type = mode_t;

// The entry name in folder given uid, gid and mode (an id of (uid_t)-1 or
// (gid_t)-1 keeps the entry's own); 0 or the errno.
int Set(int folder, const char* name, Type type, uid_t uid, gid_t gid, mode_t mode);
// The same for an entry open at fd (opened as a place or not).
int SetOpen(int fd, Type type, uid_t uid, gid_t gid, mode_t mode);

}  // namespace OwnerAndMode
