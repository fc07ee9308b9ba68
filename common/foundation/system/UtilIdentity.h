#pragma once
// Names of the program, the machine and the user as both ends of a link show them.

#include <cstdint>
#include <string>

#include "FolderTrust.h"
#include "platform/accounts/Accounts.h"

namespace Util {
// The running program's version, "major.minor.revision".
std::string AppVersion();

// The machine's short host name in upper case, at most 15 characters; cached.
std::string ComputerName();
// The workstation's domain or workgroup: the machine setting "Domain" when set,
// else the first label of the host's DNS domain in upper case, else "WORKGROUP";
// cached once found.
std::string DomainName();
// The configured domain name, or "" when none is configured. This is the one
// place that reads the machine setting.
std::string DomainNameSetting();
// The current user as DOMAIN\login: the computer name for accounts listed in
// /etc/passwd, the domain name for accounts from other sources; "" when the
// account cannot be looked up.
std::string FullUsername();
// DOMAIN\login for the given login name, by the same rule; "" when unknown.
std::string FullUsernameOf(const std::string& login);
// DOMAIN\login of a uid (a peer's, as the kernel reports it); "" when unknown.
std::string FullUsernameOfUid(uint32_t uid);
// True for root and for members of the machine's admin group (the setting
// "Administrators Group"), its primary group counted.
bool IsAdministratorUid(uint32_t uid);
// True when the login is listed in the local account file (/etc/passwd).
bool IsLocalAccount(const std::string& login);

// How account names are qualified on this machine now: its computer name, the
// "Domain" setting and the admin group ("Administrators Group").
Accounts::Naming MachineNaming();

// The trust rule for folders (FolderTrust) with this machine's
// administrators group (the setting "Administrators Group").
FolderTrust MachineFolderTrust();

// Forgets the cached computer and domain names (tests).
void ResetIdentityCache();
}  // namespace Util
