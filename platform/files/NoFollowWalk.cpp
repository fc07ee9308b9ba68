#include "NoFollowWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace NoFollowWalk {
namespace {
// One step; a missing folder is made first when asked.
int OpenStep(int folder, const char* name, std::optional<mode_t> makeMode) {
    int fd = OpenSubfolder(folder, name);
    if (fd < 0 && errno == ENOENT && makeMode) {
        if (::mkdirat(folder, name, *makeMode) == 0 || errno == EEXIST) fd = OpenSubfolder(folder, name);
    }
    return fd;
}
}  // namespace

int OpenSubfolder(int folder, const char* name) {
    return ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool IsSymbolicLink(int folder, const char* name) {
    struct stat info {};
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

UniqueFd OpenBelow(int start, std::span<const std::string> steps, std::optional<mode_t> makeMode, Stop& stop) {
    stop = Stop{};
    UniqueFd current(::fcntl(start, F_DUPFD_CLOEXEC, 0));
    if (!current.Valid()) {
        stop.Error = errno;
        return current;
    }
    for (size_t i = 0; i < steps.size(); ++i) {
        UniqueFd next(OpenStep(current.Get(), steps[i].c_str(), makeMode));
        if (!next.Valid()) {
            stop.Step = i;
            stop.Error = errno;
            stop.Link = IsSymbolicLink(current.Get(), steps[i].c_str());
            current.Reset();
            errno = stop.Error;
            return current;
        }
        current = std::move(next);
    }
    return current;
}

}  // namespace NoFollowWalk
