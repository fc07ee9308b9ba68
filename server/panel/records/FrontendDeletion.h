#pragma once
// Deleting a frontend from the repository: its rows, then its folder.
//
// One transaction deletes the Frontends row with every row that belongs to
// the frontend: its versions and their file lists, its extra files and its
// permissions (its DeployedFrontends rows go by the database's relation;
// activity-log entries stay, they are history). Only after the commit is its
// folder <repository>/<FrontendID>/ removed with everything in it, its icon
// and extra files included. What another frontend names there (its source,
// icon or an extra file) stays, with the folders that hold it; so does the
// deleted frontend's own source (the developer's work), and a folder reached
// through a symbolic link. A folder that cannot be removed is written to the
// text log and the delete stands.
//
// A delete killed after its commit leaves a frontend folder that no row
// names: every delete and every start of the panel removes such folders
// (RemoveOrphanFolders) by the same rules, when the database handed out
// their id (at most the highest FrontendID it ever gave) or the folder bears
// the mark a delete writes before the rows go. A folder with an id-like name
// that the database never handed out ("2024") is somebody else's and stays.
// The repository is worked on as a folder root's own (FolderTrust), every
// entry through its folder's descriptor with no link followed, and a delete
// holds the repository's lock (RepositoryLock) from its mark to its folder's
// removal, so that a backup or a check never sees it half done.
//
// Whether the frontend may be deleted (no running instance, the user's yes)
// is the caller's question, as are the activity-log entry and the notice to
// the service.

#include <cstdint>
#include <string>

namespace FrontendDeletion {
// The mark a delete writes into the frontend's folder before its rows go.
constexpr const char* TombstoneName = ".frontend-deleted";
// Answers whether the frontend's row was there to delete. A failure of the
// rows rolls all of them back and is raised; nothing is removed from disk then.
bool DeleteFrontend(int32_t FrontendID, const std::string& RepositoryFolder);
// Removes the folders <repository>/<id>/ for which no Frontends row exists,
// when the open database is that repository's own.
void RemoveOrphanFolders(const std::string& RepositoryFolder);
// A folder name that is a frontend's or a version's id as the repository writes them.
bool IsIdName(const std::string& name);
}  // namespace FrontendDeletion
