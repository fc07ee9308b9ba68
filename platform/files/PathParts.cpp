/*
 * Cuts path strings at "/" by plain searching, with no state and no normalising: "." and ".." come
 * back as ordinary names.
 */
#include "PathParts.h"

namespace PathParts {
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> NamesOf(const std::string& path) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) names.push_back(path.substr(start, end - start));
        // After the last name this is one past the size, which ends the loop; an empty path never
        // enters it.
        start = end + 1;
    }
    return names;
}
}  // namespace PathParts
