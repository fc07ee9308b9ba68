#include "BeneathPath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace BeneathPath {
namespace {
std::atomic<bool> g_stepWalk{false};

std::vector<std::string> StepsOf(const std::string& relative) {
    std::vector<std::string> steps;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        steps.push_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return steps;
}

// -1 with errno ENOSYS when the kernel has no openat2 (before 5.6) or a
// filter refuses it.
int OpenWithOpenat2(int folder, const std::string& relative, int flags, mode_t mode) {
    if (g_stepWalk) {
        errno = ENOSYS;
        return -1;
    }
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    return static_cast<int>(::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how));
}

// O_NOFOLLOW with O_DIRECTORY meets a link as "not a folder": said as openat2 says it.
int FailedStep(int folder, const std::string& name) {
    const int error = errno;
    struct stat info {};
    const bool link = ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
    errno = link ? ELOOP : error;
    return -1;
}

int OpenStepByStep(int folder, const std::string& relative, int flags, mode_t mode) {
    const std::vector<std::string> steps = StepsOf(relative);
    UniqueFd current;
    int at = folder;
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
        const int next = ::openat(at, steps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return FailedStep(at, steps[i]);
        current.Reset(next);
        at = next;
    }
    const int fd = ::openat(at, steps.back().c_str(), flags, mode);
    return fd >= 0 ? fd : FailedStep(at, steps.back());
}
}  // namespace

bool IsPlainRelative(const std::string& relative) {
    if (relative.empty() || relative.front() == '/') return false;
    for (const std::string& step : StepsOf(relative))
        if (step.empty() || step == "." || step == "..") return false;
    return true;
}

UniqueFd Open(int folder, const std::string& relative, int flags, mode_t mode) {
    if (!IsPlainRelative(relative)) {
        errno = EINVAL;
        return {};
    }
    flags |= O_CLOEXEC | O_NOFOLLOW;
    int fd = OpenWithOpenat2(folder, relative, flags, mode);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fd = OpenStepByStep(folder, relative, flags, mode);
    return UniqueFd(fd);
}

std::string LinkStep(int folder, const std::string& relative) {
    if (!IsPlainRelative(relative)) return {};
    std::string prefix;
    UniqueFd current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    for (const std::string& step : StepsOf(relative)) {
        prefix += (prefix.empty() ? "" : "/") + step;
        struct stat info {};
        if (!current.Valid() || ::fstatat(current.Get(), step.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
        if (S_ISLNK(info.st_mode)) return prefix;
        current.Reset(::openat(current.Get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return {};
}

void UseStepWalkForTests(bool use) { g_stepWalk = use; }

}  // namespace BeneathPath
