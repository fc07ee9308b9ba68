#include "ServiceLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "FolderTrust.h"
#include "OwnerAndMode.h"
#include "Registry.h"
#include "ServicePaths.h"
#include "ServiceTypes.h"
#include "UniqueFd.h"

namespace Svc {

int32_t WindowsError(int err) {
    switch (err) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: case ENOTDIR: return ERROR_FILE_NOT_FOUND;
        case EACCES: case EPERM: case EROFS: return ERROR_ACCESS_DENIED;
        case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case ENOMEM: return 8;    // not enough memory
        case EAGAIN: return 1450; // insufficient system resources
        default: return 0x20000000 + err;
    }
}

int32_t EnsureRunFolder() {
    // Every missing level is made; the folder is reached from "/" with no
    // link on the way, for root below folders of root's own.
    const UniqueFd folder = FolderTrust::OpenMachineFolder(RunFolder(), 0755);
    if (!folder.Valid()) return WindowsError(errno);
    // Members of the admin group start and stop services too.
    if (::geteuid() == 0) (void)OwnerAndMode::SetOpen(folder.Get(), S_IFDIR, 0, Reg::AdminGroupId(Reg::MachineRegistry()), 0775);
    return ERROR_SUCCESS;
}

bool LockExclusive(int fd) {
    // A status query holds a shared lock for microseconds; wait that out.
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool ServiceLocked(const std::string& pidFile, pid_t* pid) {
    if (pid) *pid = 0;
    const int fd = ::open(pidFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool locked = false;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
    } else if (errno == EWOULDBLOCK) {
        locked = true;
        if (pid) {
            char buffer[32] = {};
            const ssize_t got = ::pread(fd, buffer, sizeof(buffer) - 1, 0);
            if (got > 0) {
                long value = 0;
                for (ssize_t i = 0; i < got && buffer[i] >= '0' && buffer[i] <= '9'; ++i)
                    value = value * 10 + (buffer[i] - '0');
                *pid = static_cast<pid_t>(value);
            }
        }
    }
    ::close(fd);
    return locked;
}

void WritePid(int fd, pid_t pid) {
    // Written over the old number, then cut to length: a reader never meets
    // an empty file, and the number it reads ends at the line feed.
    const std::string text = std::to_string(pid) + "\n";
    if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return;
    const int ignored = ::ftruncate(fd, static_cast<off_t>(text.size()));
    (void)ignored;
}

}  // namespace Svc
