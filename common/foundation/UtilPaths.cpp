/*
 * Reads the running program's path from /proc/self/exe and cuts its folder from it.
 */
#include "UtilPaths.h"

#include <climits>
#include <unistd.h>

namespace Util {
std::string Self() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) return {};
    // readlink writes no terminating zero, so the returned length bounds the string.
    return std::string(buffer, static_cast<size_t>(length));
}

std::string AppPath() {
    const std::string self = Self();
    const auto slash = self.rfind('/');
    return slash == std::string::npos ? std::string("./") : self.substr(0, slash + 1);
}

std::string AddBackslash(const std::string& path) {
    if (!path.empty() && path.back() == '/') return path;
    return path + "/";
}
}  // namespace Util
