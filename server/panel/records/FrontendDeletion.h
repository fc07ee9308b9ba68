#pragma once
// Deleting a frontend from the repository: its rows, then its version folders.
//
// One transaction deletes the Frontends row with every row that belongs to
// the frontend: its versions and their file lists, its extra files and its
// permissions (its DeployedFrontends rows go by the database's relation;
// activity-log entries stay, they are history). Only after the commit are the
// folders of its versions, <repository>/<FrontendID>/<FrontendVersionID>/,
// removed, and then <repository>/<FrontendID>/ when nothing else is left in
// it. A source folder, an icon file or an extra file that lies elsewhere in
// the repository stays; so does a version folder that holds one, and a folder
// reached through a symbolic link. A folder that cannot be removed is written
// to the text log and the delete stands.
//
// Whether the frontend may be deleted (no running instance, the user's yes)
// is the caller's question, as are the activity-log entry and the notice to
// the service.

#include <cstdint>
#include <string>

namespace FrontendDeletion {
// Answers whether the frontend's row was there to delete. A failure of the
// rows rolls all of them back and is raised; nothing is removed from disk then.
bool DeleteFrontend(int32_t FrontendID, const std::string& RepositoryFolder);
}  // namespace FrontendDeletion
