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

std::string ProgramFilesFolder() { return Under("opt/"); }
std::string CommonAppDataFolder() { return Under("var/lib/"); }
}  // namespace MachineRoot
