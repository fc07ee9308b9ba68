#pragma once
// Where the hives live, and the machine-wide value that names the admin group.

#include <string>
#include <sys/types.h>

namespace Reg {

// HKLM (and HKCR below it): the settings folder's HKLM.db (Places.h:
// <machine root>/etc/access-tessaly/HKLM.db)
std::string MachineHivePath();
// The site's secrets, beside the machine hive: <machine root>/etc/access-tessaly/HKLM-secrets.db
std::string SecretsHivePath();
// HKCU: $XDG_CONFIG_HOME/access-tessaly/HKCU.db, XDG_CONFIG_HOME defaulting to ~/.config
std::string UserHivePath();

// HKLM key and value naming the group whose members administer this machine.
constexpr const char* AccessTessalyKey = "SOFTWARE\\Access Tessaly";
constexpr const char* AdminGroupValueName = "Administrators Group";

}  // namespace Reg
