/*
 * Opens folders one name at a time, each from the descriptor of the one before, so no step is
 * looked up again by path. OpenPath splits an absolute path and hands the names to OpenBelow,
 * which holds one folder open at a time and puts each new one to the optional check before
 * stepping into it. A failure ends the walk, with the reason both in the Stop and in errno.
 */
#include "NoFollowWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "PathParts.h"

namespace NoFollowWalk {
namespace {
// One step; a missing folder is made first when asked, an unreadable one
// opened as a place when the check passes through such.
int OpenStep(int folder, const char* name, std::optional<mode_t> makeMode, const StepCheck* check) {
    int fd = OpenSubfolder(folder, name);
    if (fd < 0 && errno == ENOENT && makeMode) {
        // EEXIST means another process made the entry between the failed open and this call. The
        // second open treats it like any entry, so a link planted in that moment is still refused.
        if (::mkdirat(folder, name, *makeMode) == 0 || errno == EEXIST) fd = OpenSubfolder(folder, name);
    }
    if (fd < 0 && errno == EACCES && check != nullptr && check->PassUnreadable())
        fd = ::openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

UniqueFd OpenBelow(int start, std::span<const std::string> steps, std::optional<mode_t> makeMode, Stop& stop,
                   StepCheck* check) {
    stop = Stop{};
    // The walk closes each folder it leaves, so it starts on a duplicate and the caller's
    // descriptor stays open.
    UniqueFd current(::fcntl(start, F_DUPFD_CLOEXEC, 0));
    if (!current.Valid()) {
        stop.Error = errno;
        return current;
    }
    for (size_t i = 0; i < steps.size(); ++i) {
        UniqueFd next(OpenStep(current.Get(), steps[i].c_str(), makeMode, check));
        stop.Step = i;
        if (!next.Valid()) {
            stop.Error = errno;
            // The error is saved before this call, since the look at the entry may overwrite
            // errno.
            stop.Link = IsSymbolicLink(current.Get(), steps[i].c_str());
        } else if (check != nullptr && !check->Accept(next.Get(), i)) {
            stop.Error = EACCES;
            stop.Refused = true;
        }
        if (stop.Error != 0) {
            // Closing can change errno, so errno is set after it.
            current.Reset();
            errno = stop.Error;
            return current;
        }
        current = std::move(next);
    }
    // The loop leaves the index of the last step here; success reports 0, as in a fresh Stop.
    stop.Step = 0;
    return current;
}

UniqueFd OpenPath(const std::string& path, std::optional<mode_t> makeMode, Stop& stop) {
    stop = Stop{};
    const std::vector<std::string> steps = PathParts::NamesOf(path);
    // "/a/../b" splits into "a", "..", "b" and fails with EINVAL before anything is opened, as
    // does a relative or empty path. "/" gives no names and yields the top folder itself.
    const bool plain = !path.empty() && path.front() == '/' &&
                       std::none_of(steps.begin(), steps.end(), [](const std::string& s) { return s == "." || s == ".."; });
    const UniqueFd top(plain ? ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    if (!top.Valid()) {
        stop.Error = plain ? errno : EINVAL;
        errno = stop.Error;
        return {};
    }
    return OpenBelow(top.Get(), steps, makeMode, stop);
}

}  // namespace NoFollowWalk
