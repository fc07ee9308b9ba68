/*
 * Builds machine-wide paths below a root read from the environment on each call, and turns such a
 * path back into the one valid inside that root.
 */
#include "MachineRoot.h"

#include <cstdlib>

namespace MachineRoot {
std::string Path() {
    const char* root = std::getenv("TESSALY_ROOT");
    std::string path = root && *root ? root : "/";
    if (path.back() != '/') path += '/';
    return path;
}

std::string Under(const std::string& relative) {
    std::string rest = relative;
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return Path() + rest;
}

// Shortens only when DPKG_ROOT and the machine root are the same folder other than "/". With both
// "/mnt/t", "/mnt/t/usr/x" gives "/usr/x", while "/mnt/tools" stays whole because the slash is
// compared too.
std::string AsSeenInside(const std::string& path) {
    const char* installing = std::getenv("DPKG_ROOT");
    if (installing == nullptr || *installing == '\0') return path;
    std::string root = installing;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root == "/" || Path() != root + "/") return path;
    if (path.compare(0, root.size() + 1, root + "/") != 0) return path;
    return path.substr(root.size());
}
}  // namespace MachineRoot
