#include "TreeRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "UniqueFd.h"

namespace TreeRemoval {
namespace {
// The names in the folder, read before any goes: removing while reading may skip some.
std::vector<std::string> NamesIn(int folder, int& error) {
    std::vector<std::string> names;
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (dir == nullptr) {
        error = errno;
        if (listed >= 0) ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

void Keep(int& first, int error) {
    if (first == 0 && error != 0 && error != ENOENT) first = error;
}
}  // namespace

int RemoveContent(int folder) {
    int first = 0;
    for (const std::string& name : NamesIn(folder, first)) Keep(first, RemoveBeneath(folder, name.c_str()));
    return first;
}

int RemoveBeneath(int folder, const char* name) {
    if (::unlinkat(folder, name, 0) == 0) return 0;
    if (errno == ENOENT) return 0;
    if (errno != EISDIR && errno != EPERM) return errno;
    UniqueFd inner(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner.Valid()) return errno == ENOENT ? 0 : errno;
    int first = RemoveContent(inner.Get());
    inner.Reset();
    if (::unlinkat(folder, name, AT_REMOVEDIR) != 0) Keep(first, errno);
    return first;
}
}  // namespace TreeRemoval
