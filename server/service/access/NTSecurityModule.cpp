/*
 * Answers questions about groups and computers from the system's accounts and hosts data. The user
 * queries meet in UserGroups, which resolves the account, walks its group ids and keeps either the
 * local or the global names; EnumGroups makes the same split over the machine's groups. Both go
 * through Describe, so a group has the same name and kind in either query. Functions that take a
 * server name check it with IsThisComputer before any lookup.
 */
#include "NTSecurityModule.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "GlobalsErrors.h"
#include "RegistryKeys.h"
#include "SettingsModule.h"
#include "UtilIdentity.h"
#include "UtilText.h"
#include "platform/accounts/Accounts.h"

namespace NTSecurityModule {
namespace {
constexpr const char* kAdministratorsName = "Administrators";

// The empty name and this computer's own name stand for this computer.
bool IsThisComputer(const std::string& serverName) {
    // Leading backslashes go first, so \\srv1 is compared as SRV1; a name of backslashes alone
    // ends up empty and counts as this computer.
    std::string name = serverName;
    while (!name.empty() && name.front() == '\\') name.erase(name.begin());
    return name.empty() || Util::UCase(name) == Util::UCase(Util::ComputerName());
}

struct GroupName {
    std::string name;  // as the system reports it to callers
    bool local = false;
};

GroupName Describe(const Accounts::Naming& naming, uint32_t gid, const std::string& systemName) {
    // The admin gid is tested before the name, so that group is local under the fixed name
    // whatever the system calls it and whatever IsLocalGroup would say.
    if (gid == naming.AdminGid) return {kAdministratorsName, true};
    return {systemName, Accounts::IsLocalGroup(systemName)};
}

// The groups of a user given as DOMAIN\login (or a bare login), local or not.
StringVector UserGroups(const Accounts::Naming& naming, const std::string& Username, bool local) {
    StringVector names;
    Accounts::Principal who;
    // An unknown account, or a name that belongs to a group, gives an empty list.
    if (Accounts::LookupAccountName(naming, Username, who) != Accounts::Win::Success ||
        who.Kind != Accounts::PrincipalKind::User)
        return names;
    std::string login;
    if (!Accounts::LoginOf(who.Id, login)) return names;
    std::vector<uint32_t> gids;
    if (Accounts::UserGroupIds(login, gids) != Accounts::Win::Success) return names;
    for (uint32_t gid : gids) {
        std::string systemName;
        // A gid without a name is left out; the user's other groups still count.
        if (!Accounts::GroupNameOf(gid, systemName)) continue;
        const GroupName group = Describe(naming, gid, systemName);
        if (group.local == local) names.Add(group.name);
    }
    return names;
}

// An address that names no other computer.
bool IsOwnOrSpecial(const hostent& host, const char* address) {
    if (host.h_addrtype == AF_INET) {
        in_addr a{};
        // Copied into a local first, since a char pointer promises no alignment for in_addr.
        std::copy_n(address, sizeof(a), reinterpret_cast<char*>(&a));
        const uint32_t ip = ntohl(a.s_addr);
        // In host order the top bits give the range: 0x7F000101 >> 24 is 127 (loopback),
        // 0xE0000001 >> 28 is 14 (multicast).
        return (ip >> 24) == 127 || ip == 0 || (ip >> 28) == 14 || ip == 0xFFFFFFFFu;
    }
    if (host.h_addrtype == AF_INET6) {
        in6_addr a{};
        std::copy_n(address, sizeof(a), reinterpret_cast<char*>(&a));
        return IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_MULTICAST(&a) ||
               IN6_IS_ADDR_LINKLOCAL(&a);
    }
    return true;
}
}  // namespace

StringVector GetNTUserGroups(const std::string& Username) {
    try {
        return GetNTUserGroups(Util::MachineNaming(), Username);
    } catch (...) {
        Globals::HandleError("NTSecurityModule.GetNTUserGroups", false);
    }
    return {};
}

StringVector GetNTUserGroups(const Accounts::Naming& naming, const std::string& Username) {
    StringVector result;
    try {
        // Appended in two steps, so the global groups come first and are already in the result if
        // the local pass throws.
        result.Append(UserGroups(naming, Username, false), true);
        result.Append(UserGroups(naming, Username, true), true);
    } catch (...) {
        Globals::HandleError("NTSecurityModule.GetNTUserGroups", false);
    }
    return result;
}

StringVector GetNTUserGlobalGroups(const std::string& serverName, const std::string& Username) {
    if (!IsThisComputer(serverName)) return {};
    return UserGroups(Util::MachineNaming(), Username, false);
}

StringVector GetNTUserLocalGroups(const std::string& serverName, const std::string& Username) {
    if (!IsThisComputer(serverName)) return {};
    return UserGroups(Util::MachineNaming(), Username, true);
}

StringVector GetNTDomainComputers() {
    StringVector names;
    try {
        names.Add(Util::ComputerName(), false, CompareMode::Text);
        ::sethostent(0);
        while (const hostent* host = ::gethostent()) {
            if (host->h_name == nullptr || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr) continue;
            if (IsOwnOrSpecial(*host, host->h_addr_list[0])) continue;
            // Copied because the resolver may reuse its entry at the next gethostent. The cut at
            // the first dot turns pc7.lan into PC7; a name that starts with a dot becomes empty
            // and is not added.
            std::string name = host->h_name;
            const auto dot = name.find('.');
            if (dot != std::string::npos) name.resize(dot);
            if (!name.empty()) names.Add(Util::UCase(name), false, CompareMode::Text);
        }
        ::endhostent();
    } catch (...) {
        ::endhostent();
        Globals::HandleError("NTSecurityModule.GetNTDomainComputers", false);
    }
    return names;
}

StringVector GetNTGroupNames() {
    StringVector names;
    try {
        names.Append(EnumGroups(std::string(), true), true);
        names.Append(EnumGroups(std::string(), false), true);
    } catch (...) {
        Globals::HandleError("NTSecurityModule.GetNTGroupNames", false);
    }
    return names;
}

StringVector EnumGroups(const std::string& serverName, bool global) {
    StringVector names;
    try {
        if (!IsThisComputer(serverName)) return names;
        const Accounts::Naming naming = Util::MachineNaming();
        for (const Accounts::GroupEntry& entry : Accounts::MachineGroups()) {
            const GroupName described = Describe(naming, entry.Gid, entry.Name);
            // The two flags are opposites: global true lets entries with local false pass, global
            // false those with local true.
            if (described.local != global) names.Add(described.name);
        }
    } catch (...) {
        Globals::HandleError("NTSecurityModule.EnumGroups", false);
    }
    return names;
}
}  // namespace NTSecurityModule
