#include "RepositorySweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "BeneathPath.h"
#include "FrontendDeletion.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "StagingFolder.h"
#include "UtilIdentity.h"
#include "UtilPaths.h"

namespace RepositorySweep {
namespace {
std::vector<std::string> FrontendNames(int repository) {
    std::vector<std::string> names;
    const int listed = ::openat(repository, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (dir == nullptr) {
        if (listed >= 0) ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(dir))
        if (FrontendDeletion::IsIdName(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}
}  // namespace

void RemoveAbandonedStaging(int repository) {
    for (const std::string& name : FrontendNames(repository)) {
        const UniqueFd frontend = BeneathPath::Open(repository, name, O_RDONLY | O_DIRECTORY);
        if (!frontend.Valid()) continue;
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
    RemoveAbandonedStaging(folder.Get());
    FrontendDeletion::RemoveOrphanFolders(repository);
}
}  // namespace RepositorySweep
