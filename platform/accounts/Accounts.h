#pragma once
// Account names as the system speaks them, mapped onto the machine's users and
// groups through NSS (getpwnam, getgrnam, getgrouplist).
//
// Names: a user listed in the local passwd file is "<COMPUTERNAME>\login", any
// other NSS account (directory services) "<DomainName>\login"; groups the same
// with the group file. Three well-known accounts stand for what Linux has in
// their place: "NT AUTHORITY\SYSTEM" is root, "BUILTIN\Administrators" is the
// admin group (a machine setting, passed in by the caller), "Everyone" is the
// "other" class of a file's access list.
//
// The layer holds no state: every call reads NSS afresh. Results are Windows
// error codes (0 success, 87 invalid argument, 1332 no such account).

#include <cstdint>
#include <string>
#include <vector>

namespace Accounts {

enum class PrincipalKind { User, Group, Everyone };

// What an account name stands for on this machine.
struct Principal {
    PrincipalKind Kind = PrincipalKind::Everyone;
    uint32_t Id = 0;  // uid for User, gid for Group, unused for Everyone
    bool operator==(const Principal&) const = default;
};

// The names that qualify accounts, and the gid that stands for Administrators.
struct Naming {
    std::string ComputerName;  // qualifies local accounts
    std::string DomainName;    // qualifies accounts from other NSS sources
    uint32_t AdminGid = 0;
};

// Windows error codes used by this layer and the access-list layer.
namespace Win {
constexpr int32_t Success = 0;
constexpr int32_t FileNotFound = 2;
constexpr int32_t PathNotFound = 3;
constexpr int32_t AccessDenied = 5;
constexpr int32_t NotEnoughMemory = 8;
constexpr int32_t WriteProtect = 19;
constexpr int32_t GenFailure = 31;
constexpr int32_t NotSupported = 50;
constexpr int32_t InvalidParameter = 87;
constexpr int32_t FilenameTooLong = 206;
constexpr int32_t InvalidOwner = 1307;
constexpr int32_t NoneMapped = 1332;
}  // namespace Win

// The short host name in upper case, at most 15 characters.
std::string HostComputerName();
// The host's DNS domain as the resolver names it ("corp.example.com"), or ""
// when it has none.
std::string HostDnsDomain();
// The first label of the host's DNS domain in upper case, or "" when it has none.
std::string HostDomainLabel();
// Naming from the host and the two machine settings: domainSetting (used when
// not empty, else the DNS label, else "WORKGROUP") and adminGroupSetting (a
// group name or number; empty or unknown gives the group of gid 0).
Naming MakeNaming(const std::string& domainSetting, const std::string& adminGroupSetting);

// The login of a uid / the name of a gid as NSS gives them; false when the id
// is unknown.
bool LoginOf(uint32_t uid, std::string& login);
bool GroupNameOf(uint32_t gid, std::string& name);

// Every group NSS enumerates (the local group file and the sources that list
// their groups), in the order found.
struct GroupEntry {
    uint32_t Gid = 0;
    std::string Name;
};
std::vector<GroupEntry> MachineGroups();

// True when the login is listed in the local passwd file / the group in the
// local group file (as opposed to coming from another NSS source).
bool IsLocalUser(const std::string& login);
bool IsLocalGroup(const std::string& group);

// Looks a name up: a well-known name ("SYSTEM", "Administrators", "Everyone",
// optionally qualified by "NT AUTHORITY" / "BUILTIN"), "QUALIFIER\name" or a
// bare name. Users are preferred to groups of the same name. The qualifier
// must be the one the account's full name carries (compared without case).
// Returns 0, 87 (empty name) or 1332 (no such account).
int32_t LookupAccountName(const Naming& naming, const std::string& name, Principal& out);

// The full name of a principal ("COMPUTER\login", "DOMAIN\group",
// "NT AUTHORITY\SYSTEM" for uid 0, "BUILTIN\Administrators" for the admin gid,
// "Everyone"); "" when the id is unknown to NSS.
std::string FullName(const Naming& naming, const Principal& principal);
std::string FullUserName(const Naming& naming, const std::string& login);

// A well-known account by its identifier (authority and sub-authorities, as
// S-1-5-18, S-1-5-32-544, S-1-1-0 are written). False for identifiers this
// machine has no account for.
bool LookupWellKnownSid(uint8_t authority, uint8_t subAuthorityCount, uint32_t sub0, uint32_t sub1,
                        const Naming& naming, std::string& domain, std::string& name);

// The gids of the groups a login belongs to (its primary group first).
// Returns 0 or 1332.
int32_t UserGroupIds(const std::string& login, std::vector<uint32_t>& gids);
// The names of those groups, each as FullName gives it.
std::vector<std::string> UserGroupNames(const Naming& naming, const std::string& login);

}  // namespace Accounts
