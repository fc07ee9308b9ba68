#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "ConfinedPaths.h"
#include "FolderListing.h"
#include "GlobalsErrors.h"
#include "NoFollowWalk.h"
#include "PathParts.h"
#include "UniqueFd.h"
#include "UtilClient.h"

namespace Util {
std::string BackOneDir(const std::string& path) {
    std::string text = path;
    if (!text.empty() && text.back() == '/') text.pop_back();
    return PathParts::FolderOf(text);
}

namespace {
enum class Walk { Go, Stop };

// The folder parts[0..depth) below the anchor (empty and errno when it
// cannot be opened).
UniqueFd OpenBelow(int anchor, const std::vector<std::string>& parts, size_t depth) {
    NoFollowWalk::Stop stop;
    return NoFollowWalk::OpenBelow(anchor, std::span(parts).first(depth), std::nullopt, stop);
}

// Empties the folder of its empty subfolders; Stop when something other than
// a folder is found at any depth.
Walk ClearEmptySubfolders(int folder) {
    const std::vector<std::string> subfolders = FolderListing::NamesIn(folder);
    for (const std::string& name : subfolders) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) return Walk::Stop;
    }
    for (const std::string& name : subfolders) {
        const UniqueFd sub(NoFollowWalk::OpenSubfolder(folder, name.c_str()));
        if (!sub.Valid() || ClearEmptySubfolders(sub.Get()) == Walk::Stop) return Walk::Stop;
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
    return Walk::Go;
}

// The parts of a path below the anchor; false for an empty, "." or ".." part
// in the middle.
bool PartsBelow(const std::string& path, size_t anchorLength, std::vector<std::string>& parts) {
    size_t at = anchorLength;
    while (at < path.size()) {
        const size_t slash = path.find('/', at);
        const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        at = slash == std::string::npos ? path.size() : slash + 1;
        if (part.empty()) continue;
        if (part == "." || part == "..") return false;
        parts.push_back(part);
    }
    return true;
}
}  // namespace

void RemoveEmptyDirectories(std::string strDirectory, const std::string& strDontGoAboveDir) {
    if (!strDirectory.empty() && strDirectory.back() == '/') strDirectory.pop_back();
    if (strDirectory.size() < strDontGoAboveDir.size()) return;
    // Paths here are case-sensitive: a folder beside the bound is not inside it.
    const bool inside = strDontGoAboveDir.empty() || ConfinedPaths::IsWithin(strDontGoAboveDir, strDirectory);
    ErrAssert(inside, "strDirectory must be inside strDontGoAboveDir");
    if (!inside) return;
    // Below the bound the folders may be the user's to change: each step is
    // taken from the one above without following a link, so a folder swapped
    // for a link cannot turn the removal on a folder elsewhere.
    const char* anchorPath = strDontGoAboveDir.c_str();
    if (strDontGoAboveDir.empty()) anchorPath = strDirectory.rfind('/', 0) == 0 ? "/" : ".";
    const UniqueFd anchor(::open(anchorPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> parts;
    const size_t anchorLength = strDontGoAboveDir.empty() ? 0 : std::min(strDontGoAboveDir.size(), strDirectory.size());
    if (!anchor.Valid() || !PartsBelow(strDirectory, anchorLength, parts)) return;
    // The bound itself is never emptied or removed.
    for (size_t depth = parts.size(); depth > 0; --depth) {
        const UniqueFd folder = OpenBelow(anchor.Get(), parts, depth);
        if (!folder.Valid() && errno != ENOENT) return;  // a link, or a folder that cannot be read
        if (folder.Valid() && ClearEmptySubfolders(folder.Get()) == Walk::Stop) return;
        const UniqueFd parent = OpenBelow(anchor.Get(), parts, depth - 1);
        if (!parent.Valid()) {
            if (errno == ENOENT) continue;
            return;
        }
        if (folder.Valid() && ::unlinkat(parent.Get(), parts[depth - 1].c_str(), AT_REMOVEDIR) != 0) return;
    }
}
}  // namespace Util
