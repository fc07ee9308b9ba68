/*
 * Reads folder names through a directory stream and answers questions about single entries with
 * lstat. NamesIn keeps the order the file system gives; the path version opens the folder, calls
 * it and sorts.
 */
#include "FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace FolderListing {
std::vector<std::string> NamesIn(int folder, int* error) {
    std::vector<std::string> names;
    if (error) *error = 0;
    // Opening "." anew gives a separate read position, which a dup of the caller's descriptor
    // would share.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (dir == nullptr) {
        // errno is copied before close can change it. The descriptor is closed here only when
        // fdopendir failed; otherwise the stream owns it and closedir closes it.
        if (error) *error = errno;
        if (listed >= 0) ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

std::vector<std::string> SortedNamesAt(const std::string& path) {
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return {};
    std::vector<std::string> names = NamesIn(folder);
    ::close(folder);
    std::sort(names.begin(), names.end());
    return names;
}

bool EntryExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool IsFolderItself(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
}  // namespace FolderListing
