#pragma once
// What the operating system knows about a user's groups, the machine's groups
// and the computers around it, as plain names in the order found.
//
// Groups come from NSS: "global" groups are those of directory services (not
// listed in the local group file), "local" groups those of the local file; the
// machine's admin group (setting "Administrators Group") is the local group
// "Administrators". Names carry no domain part. Computers are this computer
// and the hosts of the hosts database, by their short names in upper case.
//
// Failures are not reported: an account that cannot be found, or a source
// that cannot be read, gives an empty list (or what was collected before).
// A server name other than empty or this computer's names a machine whose
// accounts this one cannot enumerate; its lists are empty.

#include <string>

#include "StringVector.h"
#include "platform/accounts/Accounts.h"

namespace NTSecurityModule {
// The user's global groups followed by the user's local groups, on this computer.
StringVector GetNTUserGroups(const std::string& Username);
// The same with the machine's naming given: a caller asking for many users
// reads the naming settings once.
StringVector GetNTUserGroups(const Accounts::Naming& naming, const std::string& Username);
StringVector GetNTUserGlobalGroups(const std::string& serverName, const std::string& Username);
StringVector GetNTUserLocalGroups(const std::string& serverName, const std::string& Username);
// This computer and the computers the hosts database names.
StringVector GetNTDomainComputers();
// Global group names followed by local group names of this computer.
StringVector GetNTGroupNames();
StringVector EnumGroups(const std::string& serverName, bool global);
}  // namespace NTSecurityModule
