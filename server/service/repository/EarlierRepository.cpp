/*
 * Moves a repository directory from the earlier default place to the present one and then records
 * its new path. Each check that fails ends the run before anything is moved or any setting
 * written.
 */
#include "EarlierRepository.h"

#include <sys/stat.h>

#include <string>

#include "EarlierInstallation.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "MachineRoot.h"
#include "Places.h"
#include "RegistryKeys.h"
#include "RepositoryStart.h"
#include "SettingsModule.h"
#include "UtilPaths.h"
#include "cRegistry.h"

namespace EarlierRepository {
namespace {
bool Exists(const std::string& path) {
    struct stat info {};
    // Any failure of lstat, not just a missing file, reads as absent; a dangling link named
    // without a trailing slash still counts as present.
    return ::lstat(path.c_str(), &info) == 0;
}

// The setting as stored (the default is not filled in), with a trailing "/".
std::string StoredRepositoryPath() {
    return Util::AddBackslash(
        cRegistry::ToText(SettingsModule::MachineTextValue(RegistryKeys::RepositoryPath).Value()));
}
}  // namespace

void TakeOver() {
    const std::string earlier = Places::EarlierPrograms() + "Frontends/";
    if (!Exists(earlier)) return;
    // What the earlier program recorded names the machine's own paths (an
    // image is installed from beside it).
    const std::string stored = StoredRepositoryPath();
    // Both spellings of the old default count as unmoved, with the machine root in front and
    // without it; the comparison is textual, so the trailing "/" matters.
    if (!stored.empty() && stored != earlier && stored != MachineRoot::AsSeenInside(earlier)) {
        Globals::LogMessage("The repository stays in \"" + stored + "\", where the setting \"" +
                            RegistryKeys::RepositoryPath + "\" names it; \"" + earlier + "\" is left as it is");
        return;
    }
    const std::string target = Places::DefaultRepository();
    if (Exists(target + "Frontends.mdb")) {
        Globals::LogMessage("The repository of the earlier installation stays in \"" + earlier +
                            "\": a repository is in \"" + target + "\"");
        return;
    }
    // The settings change only after the move succeeded, so a failed one leaves them as they were.
    if (!EarlierInstallation::MoveInto(earlier, target)) return;
    const std::string named = MachineRoot::AsSeenInside(target);
    GlobalsServer::SetRepositoryPath(named);
    RepositoryStart::RecordLastSeen(named);
    Globals::LogMessage("The repository of the earlier installation is now in \"" + named + "\"");
}
}  // namespace EarlierRepository
