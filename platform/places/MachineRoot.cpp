/*
 * Builds paths below the machine root and, while dpkg installs into that root, translates them
 * between their names inside and outside it. The environment is read on each call, so nothing is
 * kept between calls.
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

namespace {
// The root dpkg installs into when it is the machine root, without its
// trailing "/"; "" otherwise.
std::string InstallingInto() {
    const char* installing = std::getenv("DPKG_ROOT");
    if (installing == nullptr || *installing == '\0') return {};
    std::string root = installing;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // DPKG_ROOT counts only when it is the machine root too: with both set to /mnt/x the result is
    // /mnt/x.
    if (root == "/" || Path() != root + "/") return {};
    return root;
}
}  // namespace

std::string AsSeenInside(const std::string& path) {
    const std::string root = InstallingInto();
    if (root.empty() || path.compare(0, root.size() + 1, root + "/") != 0) return path;
    // Keeps the slash: /mnt/x/usr/bin becomes /usr/bin.
    return path.substr(root.size());
}

std::string AsSeenOutside(const std::string& path) {
    const std::string root = InstallingInto();
    // A path already below the root stays unchanged, so the root is not added twice.
    if (root.empty() || path.empty() || path.front() != '/' || path.compare(0, root.size() + 1, root + "/") == 0)
        return path;
    return root + path;
}
}  // namespace MachineRoot
