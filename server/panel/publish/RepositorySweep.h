#pragma once
// Clearing the repository of what a killed publish or delete left behind, at
// every start of the panel (frontend folders and staging folders) and at
// every publish (staging folders of every frontend, since a folder left under
// one frontend may carry a version id that another frontend gets next):
// staging folders no publisher holds, each with the version folder it had
// renamed into place for a release that never committed, and frontend
// folders that no Frontends row names (FrontendDeletion).
//
// Needs the repository database open (it asks which versions have rows).
// The repository is swept only as a folder root's own (FolderTrust), from its
// descriptor, with no link followed, and only while nothing else holds its
// lock (RepositoryLock): a backup or a check that runs leaves it to the next.

#include <string>

namespace RepositorySweep {
// Abandoned staging folders below every frontend folder of the repository
// open at repository.
void RemoveAbandonedStaging(int repository);
// The above, then the frontend folders of deleted frontends.
void Run(const std::string& repository);
}  // namespace RepositorySweep
