#include "FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace FolderListing {
std::vector<std::string> NamesIn(int folder, int* error) {
    std::vector<std::string> names;
    if (error) *error = 0;
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (dir == nullptr) {
        if (error) *error = errno;
        if (listed >= 0) ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}
}  // namespace FolderListing
