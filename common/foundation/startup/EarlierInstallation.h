#pragma once
// What the upgrade from an installation of the earlier layout (Places.h:
// programs, logs and the default repository in /opt/access-tessaly, a
// workstation's data in /var/lib/Access Tessaly and /opt/Access Tessaly)
// takes over: its folders and files moved into the places of this one.
//
// Root moves only out of folders that are root's own (FolderTrust with the
// administrators group), each entry by a rename, or across file systems by
// mv(1), which keeps owners, modes and access lists. A folder found on both
// sides is merged entry by entry; an entry found on both sides as anything
// else stays where it was, and the one in the new place is kept. Each move
// and each entry left is logged.

#include <string>

namespace EarlierInstallation {
// Moves from (a file or a folder, no trailing "/" needed) to to, making the
// folders above to as needed. True when nothing is left at from (nothing
// there counts); false when something stayed.
bool MoveInto(const std::string& from, const std::string& to);
// Removes folder, then each folder above it up to (not including) stopAt,
// while they are empty (or gone already).
void RemoveEmptyFolders(const std::string& folder, const std::string& stopAt);
// The logs of the earlier program folder (Places::EarlierPrograms()) moved
// into the log folder (Places::Logs()): a log this run has begun there
// already follows the earlier one's lines in the same file.
void TakeOverLogs();
}  // namespace EarlierInstallation
