#pragma once
// What the service and the control panel do about the repository before they
// open its database: a move left under way is finished or undone, and a
// database that is missing is made from the template only at a first start
// (no repository was ever made, found or moved to on this machine root, as
// the machine setting "Repository Last Seen" records). Otherwise a missing
// database means the repository was lost or moved outside the system: making
// an empty one would show the administrator a repository without frontends,
// so the start is refused with what is missing and where the repository was
// last seen.
//
// A repository is used only in a folder root's own (FolderTrust with the
// machine's administrators group): another user who could change the folder
// or one above it could hand the service and the panel a database of theirs,
// or take the repository's files. Such a folder is refused with the reason,
// before anything in it is opened, and no database there is opened later
// either (the RefuseDatabase hook), not even to log the refusal.

#include <string>

namespace RepositoryStart {
// True when the database may be opened (or made); otherwise false with the
// reason in refusal, already written to the text log.
bool Prepare(std::string& refusal);
// The RefuseNewDatabase hook: "" at a first start, else why the database
// at databasePath is not made.
std::string NewDatabaseRefusal(const std::string& databasePath);
// "" when the repository folder may be used, else why not; a folder not yet
// made is judged by the folder it is to be made in.
std::string FolderRefusal(const std::string& folder);
// The RefuseDatabase hook: FolderRefusal of the database's folder.
std::string DatabaseRefusal(const std::string& databasePath);
// Once the database is open (the schema check calls it): the hive records
// its folder as the repository last seen. Failures are written to the text log.
void RecordOpened();
// The folder the hive last recorded, "" when none ever was.
std::string LastSeen();
// The BeforeSettingsChange hook: a restore killed on its way, which the
// next start would undo with the settings and keys as they were before it,
// is undone first, so that the change the switch makes stays; "" or why the
// change is refused (a restore is under way, or the undo failed).
std::string SettingsChangeRefusal(const std::string& switchName);
// Records folder as the repository last seen. Failures are written to the text log.
void RecordLastSeen(const std::string& folder);
}  // namespace RepositoryStart
