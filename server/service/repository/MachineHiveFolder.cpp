/*
 * Locates the folder holding the machine registry hive and opens it under the machine's trust
 * rule.
 */
#include "MachineHiveFolder.h"

#include "PathParts.h"
#include "UtilIdentity.h"
#include "platform/registry/RegistryPaths.h"

namespace MachineHiveFolder {
std::string Path() { return PathParts::FolderOf(Reg::MachineHivePath()); }

UniqueFd Open(std::string& why) { return Util::MachineFolderTrust().Open(Path(), why); }
}  // namespace MachineHiveFolder
