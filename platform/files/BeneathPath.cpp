#include "BeneathPath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "NoFollowWalk.h"
#include "PathParts.h"

namespace BeneathPath {
namespace {
std::atomic<bool> g_stepWalk{false};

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

// The folders of every step but the last by the one step walk, then the
// last with the caller's flags; a link is said as openat2 says it (ELOOP).
UniqueFd OpenStepByStep(int folder, const std::string& relative, int flags, mode_t mode) {
    const std::vector<std::string> steps = PathParts::NamesOf(relative);
    NoFollowWalk::Stop stop;
    const UniqueFd parent = NoFollowWalk::OpenBelow(folder, std::span(steps).first(steps.size() - 1), std::nullopt, stop);
    if (!parent.Valid()) {
        errno = stop.Link ? ELOOP : stop.Error;
        return {};
    }
    const char* name = steps.back().c_str();
    UniqueFd fd(::openat(parent.Get(), name, flags, mode));
    if (!fd.Valid() && NoFollowWalk::IsSymbolicLink(parent.Get(), name)) errno = ELOOP;
    return fd;
}

// O_PATH with O_NOFOLLOW opens a link itself, whichever way was taken.
bool IsLink(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISLNK(info.st_mode);
}
}  // namespace

bool IsPlainRelative(const std::string& relative) {
    std::string joined;
    for (const std::string& step : PathParts::NamesOf(relative)) {
        if (step == "." || step == "..") return false;
        joined += (joined.empty() ? "" : "/") + step;
    }
    return !joined.empty() && joined == relative;  // no leading, doubled or trailing "/"
}

UniqueFd Open(int folder, const std::string& relative, int flags, mode_t mode) {
    if (!IsPlainRelative(relative)) {
        errno = EINVAL;
        return {};
    }
    flags |= O_CLOEXEC | O_NOFOLLOW;
    UniqueFd fd(OpenWithOpenat2(folder, relative, flags, mode));
    if (!fd.Valid() && (errno == ENOSYS || errno == EPERM)) fd = OpenStepByStep(folder, relative, flags, mode);
    if (fd.Valid() && (flags & O_PATH) != 0 && IsLink(fd.Get())) {
        fd.Reset();
        errno = ELOOP;
    }
    return fd;
}

std::string LinkStep(int folder, const std::string& relative) {
    if (!IsPlainRelative(relative)) return {};
    const std::vector<std::string> steps = PathParts::NamesOf(relative);
    NoFollowWalk::Stop stop;
    if (NoFollowWalk::OpenBelow(folder, steps, std::nullopt, stop).Valid() || !stop.Link) return {};
    std::string prefix;
    for (size_t i = 0; i <= stop.Step; ++i) prefix += (prefix.empty() ? "" : "/") + steps[i];
    return prefix;
}

void UseStepWalkForTests(bool use) { g_stepWalk = use; }

}  // namespace BeneathPath
