#pragma once
// The permissions module: the well-known account names, owner and access-list
// changes through the tools module's NTFSPermissions class, and the recursive
// grant of full control to the administrators and the system account.

#include <cstdint>
#include <string>

namespace NTFSPermissions {
constexpr int32_t FullControl = 0x1F01FF;
constexpr int32_t ReadAndExecute = 0x1200A9;

// An account by its well-known identifier: "DOMAIN\name" or the name alone;
// empty on failure.
std::string GetBuiltInName(uint8_t authority, uint8_t subAuthorityCount, int32_t sub0, int32_t sub1);
std::string LocalSystemUsername();
std::string AdministratorsGroupName();
std::string EveryoneGroupName();

// Creates the process's NTFSPermissions object on first use (raises on failure).
void Init();
int32_t TakeOwnership(const std::string& path, const std::string& newOwner);
int32_t AddACEToDACL(const std::string& path, const std::string& principal, int32_t accessMask);
int32_t DeleteDACL(const std::string& path, bool removeInheritance);
// Grants the administrators and the system account full control of path and,
// for a folder, of everything below it (the folder before its contents), and
// makes all of it theirs alone (AdminAndSystemGrant): owner root, group the
// administrators, nothing for "Everyone", links below path left alone.
// Every failure is logged and counted; returns true only when all succeeded.
bool SetAdminAndSystemACLs(const std::string& path);
}  // namespace NTFSPermissions

namespace PrivilegesModule {
// Raises the named privilege into the process's effective capabilities where
// the process holds it. True when the name is known and the adjustment call
// succeeded (a privilege the process does not hold is not an error, as it
// is not for the adjustment call); unknown names give false, or raise when
// raiseErrors is true.
bool EnablePrivilege(const std::string& name, bool raiseErrors);
}  // namespace PrivilegesModule
