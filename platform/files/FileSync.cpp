/*
 * Flushes by opening each path read-only and calling fsync on it; the tree version walks the
 * entries through the single-path one and leaves the top folder for last.
 */
#include "FileSync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "UniqueFd.h"

namespace FileSync {
int SyncPath(const std::string& path) {
    // O_RDONLY serves for fsync on Linux, folders included.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.Valid()) return errno;
    return ::fsync(fd.Get()) == 0 ? 0 : errno;
}

int SyncTree(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    int first = 0;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_symlink(error)) continue;
        const int result = SyncPath(it->path().string());
        // A failed flush does not end the walk: later entries are still flushed, and the first
        // errno is kept.
        if (first == 0) first = result;
    }
    if (error && first == 0) first = error.value();
    const int result = SyncPath(folder);
    return first != 0 ? first : result;
}
}  // namespace FileSync
