#include "InstalledSettings.h"

#include <grp.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "MachineRoot.h"
#include "Places.h"
#include "RegistryKeys.h"
#include "RegistryPaths.h"
#include "RepositoryStart.h"
#include "SettingsModule.h"
#include "cRegistry.h"

namespace InstalledSettings {
namespace {
// The group in the machine's group database: the machine root's own file
// while a package is installed into another root.
bool GroupExists(const std::string& name) {
    if (MachineRoot::Path() == "/") return ::getgrnam(name.c_str()) != nullptr;
    std::ifstream groups(MachineRoot::Under("etc/group"));
    for (std::string line; std::getline(groups, line);)
        if (line.rfind(name + ":", 0) == 0) return true;
    return false;
}

bool RepositoryEverSeen() {
    struct stat info {};
    return !RepositoryStart::LastSeen().empty() ||
           ::stat(MachineRoot::AsSeenOutside(GlobalsServer::RepositoryPath() + GlobalsServer::DatabaseFileName).c_str(),
                  &info) == 0;
}

void DefaultAdministratorsGroup() {
    cRegistry setting = SettingsModule::MachineTextValue(Reg::AdminGroupValueName);
    if (!cRegistry::ToText(setting.Value()).empty() || RepositoryEverSeen()) return;
    const std::string group = Places::AdministratorsGroup;
    if (!GroupExists(group)) return;
    setting.Value(group);
    Globals::LogMessage("The administrators group of this installation is \"" + group + "\"");
}
}  // namespace

void Record(bool newlyInstalled) {
    try {
        // The default folder as the machine names it (an image is installed
        // from beside it).
        cRegistry repository = SettingsModule::MachineTextValue(RegistryKeys::RepositoryPath);
        if (cRegistry::ToText(repository.Value()).empty())
            GlobalsServer::SetRepositoryPath(MachineRoot::AsSeenInside(GlobalsServer::DefaultRepositoryPath()));
        if (newlyInstalled) DefaultAdministratorsGroup();
        // A repository that is there is recorded as seen (the sandboxed
        // service cannot record it; the control panel does at its opening).
        const std::string folder = GlobalsServer::RepositoryPath();
        struct stat info {};
        if (RepositoryStart::LastSeen().empty() &&
            ::stat(MachineRoot::AsSeenOutside(folder + GlobalsServer::DatabaseFileName).c_str(), &info) == 0)
            RepositoryStart::RecordLastSeen(folder);
    } catch (...) {
        Globals::HandleError("InstalledSettings.Record");
    }
}
}  // namespace InstalledSettings
