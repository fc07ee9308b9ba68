/*
 * Answers questions about paths, some from the text alone (names, extensions, validity) and some
 * from the file system (existence, size, contents, mount point). Failed system calls that count as
 * errors become exceptions through RaiseApiError; the public functions that can meet them catch
 * everything, pass it to Globals::HandleError or ReportError under their own name, and then return
 * false, 0 or "". Folder paths are joined through AddBackslash, which adds the separator only
 * where it is lacking.
 */
#include "UtilPaths.h"

#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <strings.h>

#include "DefaultHandler.h"
#include "GlobalsErrors.h"
#include "PathParts.h"
#include "Places.h"
#include "ShellProcess.h"

namespace Util {
namespace {
// stat follows links, so a link to a folder counts as a folder. Any failure, a denied permission
// included, reads as no folder.
bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Raises the Windows-style API error of an errno value.
[[noreturn]] void RaiseApiError(const std::string& source, int err) {
    // The error comes in as a parameter because the calls made here could overwrite errno.
    const int32_t code = ShellProcess::WindowsErrorFromErrno(err);
    RaiseError(ErrNum::APIError, source, "API Error " + std::to_string(code) + ": " + Win32::GetErrorString(code));
}

// With lookIntoSubFolders a folder counts only if something below it does, so a tree of empty
// folders gives false; without it any entry counts, even an empty folder. The search stops at the
// first hit.
bool ContainsFilesOrFolders(const std::string& folder, const std::string& nameToIgnore, bool lookIntoSubFolders) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) RaiseApiError("Util.DoesDirectoryContainFilesOrFolders", errno);
    bool found = false;
    try {
        while (!found) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) break;
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            // The ignored name is compared without regard to case, and is passed down, so it is
            // ignored at every level.
            if (!nameToIgnore.empty() && ::strcasecmp(name.c_str(), nameToIgnore.c_str()) == 0) continue;
            const std::string full = AddBackslash(folder) + name;
            struct stat info {};
            // Links are entries in their own right; they are never followed
            // into other folders.
            const bool isFolder = ::lstat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
            // An entry that lstat cannot read is not taken for a folder and therefore counts as
            // content.
            if (!isFolder || !lookIntoSubFolders)
                found = true;
            else
                found = ContainsFilesOrFolders(full, nameToIgnore, true);
        }
    } catch (...) {
        ::closedir(dir);
        // The recursion can raise from a subfolder, and nothing else owns the open directory
        // handle, so it is closed before the exception goes on.
        throw;
    }
    ::closedir(dir);
    return found;
}
}  // namespace

std::string Self() {
    try {
        const std::string path = Places::Executable();
        if (path.empty()) RaiseApiError("Util.Self", errno);
        return path;
    } catch (...) {
        Globals::HandleError("Util.Self");
        return {};
    }
}

std::string AppPath() { return Places::Programs(); }

std::string ProgramName() {
    std::string name = GetFilename(Self());
    // Only the last dot is cut: "a.b.c" becomes "a.b". A dot at position 0 stays, so ".tool" keeps
    // its whole name.
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

std::string AddBackslash(const std::string& path) {
    // An empty path stays empty; adding "/" would turn no path into the root folder.
    if (path.empty() || path.back() == '/') return path;
    return path + "/";
}

bool FileExists(const std::string& path, bool search) {
    try {
        if (path.empty() || path.back() == '/') return false;
        if (!search) {
            struct stat info {};
            // Whatever is not a folder counts, devices and pipes included. Links are followed, so
            // a dangling one does not exist here.
            return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
        }
        // Zeroed, because globfree runs whatever glob returned.
        glob_t matches{};
        const int rc = ::glob(path.c_str(), GLOB_NOSORT, nullptr, &matches);
        bool found = false;
        if (rc == 0) {
            // Matching folders are passed over; the loop ends at the first match that is not a
            // folder.
            for (size_t i = 0; i < matches.gl_pathc && !found; ++i) {
                struct stat info {};
                found = ::stat(matches.gl_pathv[i], &info) == 0 && !S_ISDIR(info.st_mode);
            }
        }
        ::globfree(&matches);
        return found;
    } catch (...) {
        Globals::HandleError("Util.FileExists");
        return false;
    }
}

bool DirExists(const std::string& path) {
    try {
        return !path.empty() && IsFolder(path);
    } catch (...) {
        Globals::HandleError("Util.DirExists");
        return false;
    }
}

bool CreateLongDirectory(const std::string& path, std::string* errorText) {
    try {
        // The added "/" ends the last level as well, so the loop below also creates the final
        // folder.
        const std::string p = AddBackslash(path);
        if (p.empty()) return false;
        if (DirExists(p)) return true;
        // Each "/" after the first character ends one level: for /a/b/ the
        // folders /a and /a/b are created as needed, "/" is only tested.
        for (size_t k = p.find('/', 1); k != std::string::npos; k = p.find('/', k + 1)) {
            // A doubled separator is harmless: for /a//b/ the pieces are /a, then /a/, which is
            // skipped for its trailing "/", then /a//b.
            const std::string built = p.substr(0, k);
            if (built.empty() || built.back() == '/' || IsFolder(built)) continue;
            // Another process may create the folder between the test and mkdir, so EEXIST is
            // accepted, but only if a folder is there and not a file. A failure here returns
            // without filling errorText, and levels already created remain.
            if (::mkdir(built.c_str(), 0777) != 0 && !(errno == EEXIST && IsFolder(built))) return false;
        }
        return true;
    } catch (...) {
        const ErrorRecord record = Globals::CaptureError();
        Globals::ReportError("Util.CreateLongDirectory", record);
        // The NUL is built as a one-character string, since appending the literal "\0" would add
        // nothing.
        if (errorText) *errorText = std::to_string(record.Number) + std::string(1, '\0') + record.Description;
        return false;
    }
}

// The answer depends on the disk: /a/b gives /a/b/ when it is an existing folder, otherwise what
// PathParts::FolderOf makes of the text.
std::string GetDirectory(const std::string& path) {
    if (!path.empty() && path.back() == '/') return path;
    if (DirExists(path)) return AddBackslash(path);
    return PathParts::FolderOf(path);
}

std::string GetFilename(const std::string& path) { return PathParts::NameOf(path); }

std::string StripExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // A dot before the last "/" belongs to a folder's name: /a.b/c is returned unchanged, while
    // /a/b.tar.gz becomes /a/b.tar.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

std::string GetExtension(const std::string& path, bool withDot) {
    try {
        const size_t dot = path.rfind('.');
        const size_t slash = path.rfind('/');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
        const std::string extension = path.substr(dot + 1);
        // A name ending in a dot has an empty extension, and withDot does not turn that into a
        // lone ".".
        return withDot && !extension.empty() ? "." + extension : extension;
    } catch (...) {
        Globals::HandleError("Util.GetExtension");
        return {};
    }
}

bool DoesDirectoryContainFilesOrFolders(const std::string& path, const std::string& nameToIgnore,
                                        bool lookIntoSubFolders) {
    try {
        // A missing path or a file answers false here, before opendir could fail and raise an
        // error.
        if (path.empty() || !IsFolder(path)) return false;
        return ContainsFilesOrFolders(path, nameToIgnore, lookIntoSubFolders);
    } catch (...) {
        Globals::HandleError("Util.DoesDirectoryContainFilesOrFolders");
        return false;
    }
}

std::string GetPathVolume(const std::string& path) {
    try {
        if (path.empty()) return {};
        // Start from the nearest existing folder of the path.
        std::string current = path;
        // For /mnt/x/new/file with only /mnt/x present, this cuts to /mnt/x/new and then to
        // /mnt/x, so a path still to be created has a volume too.
        while (!current.empty() && current != "/" && ::access(current.c_str(), F_OK) != 0) {
            if (current.back() == '/') current.pop_back();
            const size_t slash = current.rfind('/');
            // A first-level name falls back to "/" rather than to an empty string. A relative name
            // without a separator falls back to ".", the working folder.
            current = slash == std::string::npos ? std::string(".") : current.substr(0, slash == 0 ? 1 : slash);
        }
        // realpath needs room for PATH_MAX bytes. It also removes links and dot steps, so that
        // cutting the text at the last "/" below gives the true parent.
        char resolved[PATH_MAX];
        if (::realpath(current.c_str(), resolved) == nullptr) RaiseApiError("Util.GetPathVolume", errno);
        std::string mount = resolved;
        struct stat info {};
        if (::stat(mount.c_str(), &info) != 0) RaiseApiError("Util.GetPathVolume", errno);
        // Climb while the parent lies on the same device: the last folder
        // before the device changes is the mount point.
        while (mount != "/") {
            const size_t slash = mount.rfind('/');
            const std::string parent = slash == 0 ? "/" : mount.substr(0, slash);
            struct stat parentInfo {};
            // If /mnt/x is a mount, a start at /mnt/x/y climbs to /mnt/x and stops there, because
            // /mnt has another device number.
            if (::stat(parent.c_str(), &parentInfo) != 0 || parentInfo.st_dev != info.st_dev) break;
            if (parentInfo.st_ino == info.st_ino) break;
            mount = parent;
        }
        return AddBackslash(mount);
    } catch (...) {
        Globals::HandleError("Util.GetPathVolume");
        return {};
    }
}

// A failed lookup gives "", so both volumes must be non-empty; otherwise two failures would pass
// as the same volume.
bool IsSameVolume(const std::string& path1, const std::string& path2) {
    const std::string volume1 = GetPathVolume(path1);
    const std::string volume2 = GetPathVolume(path2);
    // Mount points are compared exactly: POSIX names are case-sensitive.
    return !volume1.empty() && !volume2.empty() && volume1 == volume2;
}

int64_t FileLen(const std::string& path) {
    try {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) RaiseApiError("FileLen", errno);
        // A folder has an st_size too, but it is no file length, so a folder is reported as not
        // found.
        if (S_ISDIR(info.st_mode)) RaiseError(53, "FileLen", "File not found");
        return static_cast<int64_t>(info.st_size);
    } catch (...) {
        Globals::HandleError("Util.FileLen");
        return 0;
    }
}

// The rule for a path that an editor accepts, restated for POSIX:
// 1. absolute (starts with "/") and shorter than PATH_MAX (4096) bytes;
// 2. no character below code 32, none of \ : * ? " < > | (the separator is "/";
//    these stay forbidden so that names survive any file system and are never
//    taken for registry key paths or wildcards);
// 3. no empty folder names, also none made only of blanks ("//" once blanks
//    are removed);
// 4. no name begins or ends with a blank next to a separator (" /", "/ ");
// 5. no name is "." or "..", and none is longer than NAME_MAX (255) bytes.
// A trailing "/" is allowed.
bool IsValidPathname(const std::string& path) {
    try {
        // PATH_MAX counts the terminating NUL, hence ">=".
        if (path.empty() || path.front() != '/' || path.size() >= PATH_MAX) return false;
        for (const char ch : path) {
            // char may be signed; without the cast the bytes of UTF-8 letters would be negative
            // and fail the test for control characters.
            const auto c = static_cast<unsigned char>(ch);
            if (c < 32) return false;
            switch (c) {
                case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': return false;
                default: break;
            }
        }
        // With blanks removed, a name made only of blanks shows up as a doubled separator: "/a/
        // /b" becomes "/a//b".
        std::string compact;
        for (const char c : path)
            if (c != ' ') compact += c;
        if (compact.find("//") != std::string::npos) return false;
        if (path.find(" /") != std::string::npos || path.find("/ ") != std::string::npos) return false;
        // Starts behind the leading "/". For /a/b/ the names are a and b; start then equals the
        // length of 5, so the trailing "/" adds no empty name.
        size_t start = 1;
        while (start < path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            const std::string name = path.substr(start, end - start);
            if (name == "." || name == ".." || name.size() > NAME_MAX) return false;
            start = end + 1;
        }
        return true;
    } catch (...) {
        Globals::HandleError("Util.IsValidPathname");
        return false;
    }
}

bool IsValidShortcutName(const std::string& name, bool allowSubFolders) {
    try {
        // The "/" in front makes the name an absolute path, so the same rules serve. A name that
        // itself begins with "/" becomes "//" and is refused.
        if (name.empty() || !IsValidPathname("/" + name)) return false;
        if (!allowSubFolders && name.find('/') != std::string::npos) return false;
        // A trailing "/" is valid in a path but would leave the shortcut itself without a name.
        return name.back() != '/';
    } catch (...) {
        Globals::HandleError("Util.IsValidShortcutName");
        return false;
    }
}

bool ShellOpen(const std::string& target) { return DefaultHandler::Open(target) == 0; }
}  // namespace Util

bool Util::HasParentStep(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        // The whole step must be "..": "a/../b" matches at positions 2 to 4, while "a..b" and
        // "..." do not.
        if (end - start == 2 && path.compare(start, 2, "..") == 0) return true;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return false;
}

bool Util::IsSafeRelativeName(const std::string& name) {
    // Judged by the text alone, so "a/../b" is refused although it would end inside the folder.
    return !name.empty() && name.front() != '/' && !HasParentStep(name);
}
