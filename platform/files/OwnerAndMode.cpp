/*
 * Set opens the entry as a place and passes it to SetOpen, which checks its type and then changes
 * owner and mode on that same descriptor.
 */
#include "OwnerAndMode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "UniqueFd.h"

namespace OwnerAndMode {

int Set(int folder, const char* name, Type type, uid_t uid, gid_t gid, mode_t mode) {
    const UniqueFd entry(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.Valid()) return errno;
    return SetOpen(entry.Get(), type, uid, gid, mode);
}

int SetOpen(int fd, Type type, uid_t uid, gid_t gid, mode_t mode) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno;
    if (S_ISLNK(info.st_mode)) return ELOOP;
    if ((info.st_mode & S_IFMT) != type) return EINVAL;
    const bool owned = (uid == static_cast<uid_t>(-1) || info.st_uid == uid) &&
                       (gid == static_cast<gid_t>(-1) || info.st_gid == gid);
    if (!owned && ::fchownat(fd, "", uid, gid, AT_EMPTY_PATH) != 0) return errno;
    // The mode read earlier counts only if no owner was changed: after a chown it may have lost
    // set-id bits, so it is set again.
    if ((info.st_mode & 07777) == (mode & 07777) && owned) return 0;
    if (::fchmod(fd, mode) == 0) return 0;
    // fchmod gives EBADF on an O_PATH descriptor; other errors are final.
    if (errno != EBADF) return errno;
    // A place: its inode through the descriptor's name in /proc, never a path.
    const std::string procName = "/proc/self/fd/" + std::to_string(fd);
    return ::chmod(procName.c_str(), mode) == 0 ? 0 : errno;
}

}  // namespace OwnerAndMode
