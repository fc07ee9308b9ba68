#pragma once
// Room security: the rules on what the root service may touch and as whom.
// ConfinedPaths keeps every path the server names below the frontend roots
// and opens it without following links; AccountFiles does file work in a
// user's home as that user. The other rooms call these before they touch a
// file; what root may run or trust is the one trust rule's (FolderTrust).
//
// Where the server may act on this workstation's files. The server names
// paths in its orders; a root service must not write, chown or change the
// access list of anything else, so every path is confined:
//
// - the roots: <ProgramFilesPath>Access Tessaly/Client/Frontends/,
//   <CommonAppDataPath>Access Tessaly/Client/Frontends/ (both the same folder
//   below the machine data folder, Places.h) and the folders of the
//   machine setting "Custom Frontend Roots" (REG_MULTI_SZ under
//   HKLM "SOFTWARE\Access Tessaly\Client"). Without that setting the two
//   fixed roots are all: a CUSTOM frontend's base must be listed there by the
//   administrator, so that the server's orders never reach homes, /srv or
//   /tmp by default. A listed folder inside the system's own folders ("/",
//   /etc, /usr ...) is ignored;
// - a path is absolute and holds no "." or ".." part;
// - a root is used only when it is root's own (FolderTrust: it and every
//   folder above it root's or the administrators', writable by no one else,
//   no link on the way from "/"); a missing one is made that way. Below it
//   every part is opened with openat and O_NOFOLLOW, so a symbolic link on
//   the way is refused and the leaf is never followed.
//
// Failures are Windows error codes: 5 for a path that is refused, 3 for a
// folder that is missing, others as the system reports them.

#include <cstdint>
#include <string>
#include <vector>

#include "UniqueFd.h"

namespace ConfinedPaths {

constexpr const char* ClientKey = "SOFTWARE\\Access Tessaly\\Client";
constexpr const char* CustomFrontendRoots = "Custom Frontend Roots";

struct Roots {
    std::vector<std::string> Folders;  // each ending in "/"
    bool CustomConfigured = false;     // the setting lists at least one usable folder
};

// The roots as the machine's folders and settings give them now.
Roots FrontendRoots();

// The parts of an absolute path without "." and ".." parts (repeated and
// trailing "/" ignored); false when the path is not of that form.
bool SplitClean(const std::string& path, std::vector<std::string>& parts);
// True when the path lies in a folder of the system's own (/bin, /boot, /dev,
// /etc, /lib*, /proc, /root, /run, /sbin, /sys, /usr, /var other than /var/lib
// and /var/opt), seen from "/" or from the machine root.
bool InsideSystemFolder(const std::string& path);
// True when path is folder itself or lies below it (whole parts compared).
bool IsWithin(const std::string& folder, const std::string& path);

// The root under which path may be acted on: the longest root that holds
// it. False when the path is refused.
bool FindRoot(const Roots& roots, const std::string& path, std::string& root);
// Why FindRoot refuses path, for the log: it lies outside the frontend
// roots, and without the setting, that custom bases need it.
std::string OutsideRootsReason(const Roots& roots);

// A path's folder, opened, and the name of its last part ("" for a root
// itself, which is then the folder).
struct Located {
    UniqueFd Folder;
    std::string Name;
};

// Opens the folder that holds path, walking from root (see above). With
// createFolders, missing folders on the way (the root's too) are created.
int32_t OpenParent(const std::string& root, const std::string& path, bool createFolders, Located& out);
// Opens path as a folder the same way (created with every missing folder
// when createFolders).
int32_t OpenFolder(const std::string& root, const std::string& path, bool createFolders, UniqueFd& out);

// Opens a folder in a user's home for a look (the copy made there is made as
// the user): the home as the account names it, every part below it with no
// link, nothing created.
int32_t OpenFolderInHome(const std::string& home, const std::string& path, UniqueFd& out);

// Opens the located entry itself (the folder for a root) with flags added to
// O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC: a symbolic link is refused,
// a special file never blocks.
int32_t OpenEntry(const Located& located, int flags, UniqueFd& out);

// The Windows code of a refused path.
constexpr int32_t Refused = 5;

}  // namespace ConfinedPaths
