#include "ServiceLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Registry.h"
#include "ServicePaths.h"
#include "ServiceTypes.h"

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
    const std::string folder = RunFolder();
    // Every missing level of the path is created.
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return WindowsError(errno);
    }
    if (::geteuid() == 0) {
        // Members of the admin group start and stop services too.
        const gid_t admins = Reg::AdminGroupId(Reg::MachineRegistry());
        const std::string path = folder.substr(0, folder.size() - 1);
        if (::chown(path.c_str(), 0, admins) == 0) ::chmod(path.c_str(), 0775);
    }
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
    const std::string text = std::to_string(pid) + "\n";
    if (::ftruncate(fd, 0) != 0) return;
    const ssize_t ignored = ::pwrite(fd, text.data(), text.size(), 0);
    (void)ignored;
}

}  // namespace Svc
