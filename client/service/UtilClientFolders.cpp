/*
 * Trims away folders that hold nothing but other folders, climbing from a given folder towards a
 * bound. RemoveEmptyDirectories drives the climb: at each level ClearEmptySubfolders clears the
 * empty subfolders first, and a Stop from it ends everything. BackOneDir is separate: it only cuts
 * path text and does not touch the disk.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ConfinedPaths.h"
#include "GlobalsErrors.h"
#include "UtilClient.h"

namespace Util {
// The result keeps its final slash: "/a/b/" gives "/a/", while a bare name gives "".
std::string BackOneDir(const std::string& path) {
    std::string text = path;
    if (!text.empty() && text.back() == '/') text.pop_back();
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

namespace {
enum class Walk { Go, Stop };

bool IsFolder(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a link to a folder counts as something other than a folder
    // and stops the walk.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Empties the folder of its empty subfolders; Stop when something other than
// a folder is found at any depth.
Walk ClearEmptySubfolders(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return Walk::Go;
    std::vector<std::string> subfolders;
    Walk walk = Walk::Go;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!IsFolder(folder + "/" + name)) {
            walk = Walk::Stop;
            break;
        }
        subfolders.push_back(name);
    }
    ::closedir(dir);
    if (walk == Walk::Stop) return walk;
    for (const std::string& name : subfolders) {
        if (ClearEmptySubfolders(folder + "/" + name) == Walk::Stop) return Walk::Stop;
        ::rmdir((folder + "/" + name).c_str());
    }
    return Walk::Go;
}
}  // namespace

void RemoveEmptyDirectories(std::string strDirectory, const std::string& strDontGoAboveDir) {
    for (;;) {
        if (!strDirectory.empty() && strDirectory.back() == '/') strDirectory.pop_back();
        if (strDirectory.size() < strDontGoAboveDir.size()) return;
        // Paths here are case-sensitive: a folder beside the bound is not inside it.
        const bool inside = strDontGoAboveDir.empty() || ConfinedPaths::IsWithin(strDontGoAboveDir, strDirectory);
        ErrAssert(inside, "strDirectory must be inside strDontGoAboveDir");
        if (!inside) return;
        if (ClearEmptySubfolders(strDirectory) == Walk::Stop) return;
        // The bound itself loses its empty subfolders but is not removed.
        if (strDirectory.size() <= strDontGoAboveDir.size()) return;
        // A folder that is already missing does not end the climb; its parent is tried next.
        if (IsFolder(strDirectory) && ::rmdir(strDirectory.c_str()) != 0) return;
        const size_t slash = strDirectory.rfind('/');
        if (slash == std::string::npos || slash < 1) return;
        strDirectory.resize(slash);
    }
}
}  // namespace Util
