/*
 * Confines paths to a set of root folders, first by their text and then by opening them.
 * FrontendRoots gathers the roots, FindRoot picks the one holding a path, and OpenParent or
 * OpenFolder walks from that root's descriptor without following links below it. OpenEntry then
 * opens the last part relative to the folder OpenParent found, so the checked path is not looked
 * up again by its full name. Text comparisons go through SplitClean, and the open functions return
 * 0 or a Windows error code.
 */
#include "ConfinedPaths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "MachineRoot.h"
#include "NoFollowWalk.h"
#include "Registry.h"
#include "UtilIdentity.h"
#include "UtilPaths.h"
#include "Win32System.h"

namespace ConfinedPaths {
namespace {

constexpr const char* kFrontendsFolder = "Access Tessaly/Client/Frontends/";
constexpr int32_t kFileNotFound = 2;
constexpr int32_t kPathNotFound = 3;
constexpr mode_t kFolderMode = 0755;

// Judges by the leading parts only: "/etc/x", "/lib64" and "/var/log" are system folders, while
// "/var/lib/x", "/var/opt" and "/home/u" are not. "/var" alone counts as one.
bool IsSystemTop(const std::vector<std::string>& parts) {
    if (parts.empty()) return true;  // "/" itself
    static const char* const kSystem[] = {"bin", "boot", "dev", "etc", "proc", "root", "run", "sbin", "sys", "usr"};
    const std::string& top = parts[0];
    for (const char* name : kSystem) {
        if (top == name) return true;
    }
    if (top.rfind("lib", 0) == 0) return true;
    if (top == "var") return parts.size() < 2 || (parts[1] != "lib" && parts[1] != "opt");
    return false;
}

// "/a/b/" from parts.
std::string Join(const std::vector<std::string>& parts) {
    std::string path = "/";
    for (const std::string& part : parts) path += part + "/";
    return path;
}

// ENOTDIR, a file standing where a folder is needed, is reported as a missing path, like ENOENT.
int32_t FromErrno(int error) {
    return error == ENOENT || error == ENOTDIR ? kPathNotFound : Win32::ErrnoToWindows(error);
}

// Why an openat of name in dir failed: a link is refused, the rest as the
// system says (a missing folder on the way is 3, a missing last part 2).
int32_t OpenFailure(int dir, const std::string& name, int error, bool lastPart = false) {
    // Asked before the error is read, because a refused link can show up as ELOOP or, when a
    // folder was asked for, as ENOTDIR, which would pass for a missing path.
    if (NoFollowWalk::IsSymbolicLink(dir, name.c_str())) return Refused;
    if (lastPart && error == ENOENT) return kFileNotFound;
    return FromErrno(error);
}

// A root is root's own or is not used: the reason goes to the log.
int32_t OpenRoot(const std::string& root, bool createFolders, UniqueFd& out) {
    std::string why;
    out = Util::MachineFolderTrust().Open(root, why, createFolders ? std::optional(kFolderMode) : std::nullopt);
    if (out.Valid()) return 0;
    const int error = errno;
    // Only these two errors are logged and become Refused; others, such as a root that does not
    // exist, keep their own code.
    if (error != EACCES && error != ELOOP) return FromErrno(error);
    Globals::LogMessage("The frontend root \"" + root + "\" is not used: " + why);
    return Refused;
}

// The parts of path below root; false when path is not within root.
bool PartsBelow(const std::string& root, const std::string& path, std::vector<std::string>& below) {
    std::vector<std::string> rootParts;
    std::vector<std::string> parts;
    // Whole parts are compared, not characters, so "/srv/front" does not hold "/srv/frontend". A
    // path equal to root is within it and leaves below empty.
    if (!SplitClean(root, rootParts) || !SplitClean(path, parts) || parts.size() < rootParts.size()) return false;
    for (size_t i = 0; i < rootParts.size(); ++i) {
        if (parts[i] != rootParts[i]) return false;
    }
    below.assign(parts.begin() + static_cast<std::ptrdiff_t>(rootParts.size()), parts.end());
    return true;
}

// The parts below an open folder, with no link on the way.
int32_t WalkBelow(int folder, const std::vector<std::string>& parts, std::optional<mode_t> makeMode, UniqueFd& out) {
    NoFollowWalk::Stop stop;
    out = NoFollowWalk::OpenBelow(folder, parts, makeMode, stop);
    if (out.Valid()) return 0;
    return stop.Link ? Refused : FromErrno(stop.Error);
}

int32_t Walk(const std::string& root, const std::vector<std::string>& parts, bool createFolders, UniqueFd& out) {
    out.Reset();
    UniqueFd rootFolder;
    const int32_t rc = OpenRoot(root, createFolders, rootFolder);
    if (rc != 0) return rc;
    // With createFolders the missing folders below the root are made with the same mode as the
    // root itself; otherwise nothing is created.
    return WalkBelow(rootFolder.Get(), parts, createFolders ? std::optional(kFolderMode) : std::nullopt, out);
}

}  // namespace

Roots FrontendRoots() {
    Roots roots;
    // Both folders are the machine data folder here (Places.h): one root.
    for (const std::string& base : {Win32::ProgramFilesPath(), Win32::CommonAppDataPath()}) {
        const std::string folder = Util::AddBackslash(base) + kFrontendsFolder;
        // An empty base adds no root, and a folder both bases share is listed once.
        if (!base.empty() && std::find(roots.Folders.begin(), roots.Folders.end(), folder) == roots.Folders.end())
            roots.Folders.push_back(folder);
    }
    Reg::RegValue value;
    std::vector<std::string> custom;
    // A setting that cannot be read leaves custom empty, so only the built-in roots remain.
    if (Reg::MachineRegistry().GetValue(Reg::HKEY_LOCAL_MACHINE, ClientKey, CustomFrontendRoots, value) == 0) {
        for (const std::string& folder : value.AsMultiString()) {
            std::vector<std::string> parts;
            // "/" or a system folder as a root would hand the server the machine.
            if (SplitClean(folder, parts) && !InsideSystemFolder(folder)) custom.push_back(Join(parts));
        }
    }
    // Counts accepted folders only: a setting that lists just "/etc" leaves this false, and
    // OutsideRootsReason still names the setting.
    roots.CustomConfigured = !custom.empty();
    roots.Folders.insert(roots.Folders.end(), custom.begin(), custom.end());
    return roots;
}

// Splits an absolute path into its parts, dropping empty ones: "/a//b/" gives "a" and "b", and "/"
// gives none but is still true. On false, parts may hold a partial result and must not be used.
bool SplitClean(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    // A NUL would end the path early in a system call, so the path opened would differ from the
    // one checked.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        // Dot parts are refused rather than resolved, since ".." behind a link leads elsewhere
        // than the text suggests.
        if (part == "." || part == "..") return false;
        if (!part.empty()) parts.push_back(part);
        start = end + 1;
    }
    return true;
}

bool InsideSystemFolder(const std::string& path) {
    std::vector<std::string> parts;
    // A path that cannot be split counts as a system folder, so callers turn it down.
    if (!SplitClean(path, parts)) return true;
    if (IsSystemTop(parts)) return true;
    std::vector<std::string> below;
    const std::string machineRoot = MachineRoot::Path();
    // The same rule applies beneath a machine root other than "/": with "/srv/m", both
    // "/srv/m/etc" and "/srv/m" itself are system folders.
    return machineRoot != "/" && PartsBelow(machineRoot, path, below) && IsSystemTop(below);
}

bool IsWithin(const std::string& folder, const std::string& path) {
    std::vector<std::string> below;
    return PartsBelow(folder, path, below);
}

bool FindRoot(const Roots& roots, const std::string& path, std::string& root) {
    root.clear();
    std::vector<std::string> parts;
    if (!SplitClean(path, parts)) return false;
    for (const std::string& folder : roots.Folders) {
        // The longest match wins: for "/srv/a/b/c", the root "/srv/a/b/" is preferred to
        // "/srv/a/".
        if (IsWithin(folder, path) && folder.size() > root.size()) root = folder;
    }
    return !root.empty();
}

std::string OutsideRootsReason(const Roots& roots) {
    if (roots.CustomConfigured) return "it lies outside the frontend roots";
    return std::string("it lies outside the frontend roots, and custom bases need the machine setting \"") +
           CustomFrontendRoots + "\"";
}

// Opens the folder holding the last part of path and leaves that part's name in out.Name unopened,
// so it need not exist. With createFolders, "a/b/f" below the root makes a and b but not f.
int32_t OpenParent(const std::string& root, const std::string& path, bool createFolders, Located& out) {
    std::vector<std::string> below;
    if (!PartsBelow(root, path, below)) return Refused;
    out.Name.clear();
    // A path equal to the root has no last part: Name stays empty, Folder is the root, and
    // OpenEntry then opens ".".
    if (!below.empty()) {
        out.Name = below.back();
        below.pop_back();
    }
    return Walk(root, below, createFolders, out.Folder);
}

// Unlike OpenParent, this walks through the last part as well, so that part must be a folder or,
// with createFolders, may be made as one.
int32_t OpenFolder(const std::string& root, const std::string& path, bool createFolders, UniqueFd& out) {
    std::vector<std::string> below;
    if (!PartsBelow(root, path, below)) return Refused;
    return Walk(root, below, createFolders, out);
}

int32_t OpenFolderInHome(const std::string& home, const std::string& path, UniqueFd& out) {
    out.Reset();
    std::vector<std::string> below;
    if (!PartsBelow(home, path, below)) return Refused;
    // The home as the account names it (a link of root's above it, such as
    // /home to /srv/home, is followed); it is the user's, so it is no frontend
    // root, and nothing is made or changed in it here.
    const UniqueFd homeFolder(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!homeFolder.Valid()) return FromErrno(errno);
    return WalkBelow(homeFolder.Get(), below, std::nullopt, out);
}

int32_t OpenEntry(const Located& located, int flags, UniqueFd& out) {
    const std::string name = located.Name.empty() ? "." : located.Name;
    // O_NOFOLLOW covers the last part; OpenParent has already walked the folders above it.
    // O_NONBLOCK keeps a FIFO from stalling the open, and O_NOCTTY keeps a terminal from becoming
    // the controlling one. No mode is passed, so flags must not contain O_CREAT.
    out.Reset(::openat(located.Folder.Get(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return out.Valid() ? 0 : OpenFailure(located.Folder.Get(), name, errno, true);
}

}  // namespace ConfinedPaths
