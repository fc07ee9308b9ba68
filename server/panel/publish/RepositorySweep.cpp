/*
 * Deletes what interrupted publishing left in the repository: Run opens and locks the folder, has
 * RemoveAbandonedStaging visit each frontend folder, then drops the folders of deleted frontends.
 * VersionRelease::Release calls RemoveAbandonedStaging directly with the exclusive lock already
 * taken, because that function takes no repository lock itself.
 */
#include "RepositorySweep.h"

#include <fcntl.h>

#include "BeneathPath.h"
#include "FolderListing.h"
#include "FrontendDeletion.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "RepositoryLock.h"
#include "StagingFolder.h"
#include "UtilIdentity.h"
#include "UtilPaths.h"

namespace RepositorySweep {
void RemoveAbandonedStaging(int repository) {
    for (const std::string& name : FolderListing::NamesIn(repository)) {
        if (!FrontendDeletion::IsIdName(name)) continue;
        const UniqueFd frontend = BeneathPath::Open(repository, name, O_RDONLY | O_DIRECTORY);
        if (!frontend.Valid()) continue;
        // The folder's name is the frontend's id: in folder "12" the query asks for versions of
        // frontend 12 only. A target id that has a row under another frontend thus counts as
        // unnamed here.
        const int64_t frontendID = std::stoll(name);
        StagingFolder::RemoveAbandoned(frontend.Get(), [frontendID](int32_t versionID) {
            return Globals::GetRecordsetAsLongVector(
                       "SELECT FrontendVersionID FROM FrontendVersions WHERE FrontendVersionID = ? AND FrontendID = ?",
                       {int64_t{versionID}, frontendID})
                       .size() > 0;
        });
    }
}

void Run(const std::string& repository) {
    std::string why;
    const UniqueFd folder = Util::MachineFolderTrust().Open(repository, why);
    if (!folder.Valid()) {
        Globals::LogMessage("The repository is not swept: " + why);
        return;
    }
    // A backup or a check that runs keeps it as it is; the next start sweeps.
    RepositoryLock lock;
    if (!lock.TryTake(folder.Get(), RepositoryLock::Kind::Exclusive)) {
        Globals::LogMessage("The repository is not swept: a backup or a check of it runs");
        return;
    }
    RemoveAbandonedStaging(folder.Get());
    FrontendDeletion::RemoveOrphanFolders(repository);
}
}  // namespace RepositorySweep
