#include "RepositorySweep.h"

#include <filesystem>
#include <system_error>

#include "FrontendDeletion.h"
#include "GlobalsDatabase.h"
#include "StagingFolder.h"
#include "UtilPaths.h"

namespace RepositorySweep {
void RemoveAbandonedStaging(const std::string& repository) {
    namespace fs = std::filesystem;
    const std::string folder = Util::AddBackslash(repository);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!FrontendDeletion::IsIdName(name) || entry.is_symlink(error) || !entry.is_directory(error)) continue;
        const int64_t frontendID = std::stoll(name);
        StagingFolder::RemoveAbandoned(folder + name + "/", [frontendID](int32_t versionID) {
            return Globals::GetRecordsetAsLongVector(
                       "SELECT FrontendVersionID FROM FrontendVersions WHERE FrontendVersionID = ? AND FrontendID = ?",
                       {int64_t{versionID}, frontendID})
                       .size() > 0;
        });
    }
}

void Run(const std::string& repository) {
    RemoveAbandonedStaging(repository);
    FrontendDeletion::RemoveOrphanFolders(repository);
}
}  // namespace RepositorySweep
