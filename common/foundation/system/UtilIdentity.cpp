/*
 * Works out who and where the program is, in Windows terms: the computer name, the domain,
 * "DOMAIN\login" names and administrator rights. Host and DNS data feed the two names, which are
 * cached after the first successful answer until ResetIdentityCache clears them. Account names are
 * built on top, with the computer name for accounts in /etc/passwd and the domain for others. The
 * settings and the administrators group are read afresh on each call.
 */
#include "UtilIdentity.h"

#include "Accounts.h"
#include "Registry.h"
#include "RegistryKeys.h"
#include "SettingsModule.h"

#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>
#include <cstdio>
#include <optional>

#include "GlobalsErrors.h"
#include "UtilText.h"

#ifndef TESSALY_APP_VERSION
#error "TESSALY_APP_VERSION must come from the project version"
#endif

namespace Util {
namespace {
// The optional tells "not yet asked" from a name that came out empty.
std::optional<std::string>& CachedComputerName() {
    static std::optional<std::string> name;
    return name;
}
std::optional<std::string>& CachedDomainName() {
    static std::optional<std::string> name;
    return name;
}

std::string HostName() {
    char buffer[256] = {};
    // One byte is held back from the zeroed buffer, since gethostname need not end a truncated
    // name with a zero.
    if (::gethostname(buffer, sizeof(buffer) - 1) != 0) return {};
    return buffer;
}

// The host's DNS domain: the part after the first dot of its fully
// qualified name, as the resolver gives it.
std::string DnsDomain() {
    std::string host = HostName();
    if (host.empty()) return {};
    auto dot = host.find('.');
    // The resolver is asked only when the host name has no dot, which spares a lookup that may be
    // slow.
    if (dot == std::string::npos) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_flags = AI_CANONNAME;
        addrinfo* result = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) == 0 && result) {
            if (result->ai_canonname) host = result->ai_canonname;
            ::freeaddrinfo(result);
        }
        dot = host.find('.');
    }
    if (dot == std::string::npos) return {};
    // "pc.corp.example.com" gives "corp.example.com".
    return host.substr(dot + 1);
}
}  // namespace

std::string AppVersion() { return TESSALY_APP_VERSION; }

std::string ComputerName() {
    auto& cached = CachedComputerName();
    if (cached) return *cached;
    std::string name = HostName();
    const auto dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    // NetBIOS computer names hold at most 15 characters: "fileserver-berlin-02.example.com"
    // becomes "FILESERVER-BERL".
    if (name.size() > 15) name.resize(15);
    name = UCase(name);
    cached = name;
    return name;
}

std::string DomainNameSetting() {
    // An administrator may name the machine's domain; else it comes from DNS.
    return SettingsModule::MachineText(RegistryKeys::Domain, "");
}

Accounts::Naming MachineNaming() {
    return Accounts::MakeNaming(DomainNameSetting(),
                                SettingsModule::MachineText(RegistryKeys::AdministratorsGroup, std::string()));
}

FolderTrust MachineFolderTrust() { return FolderTrust(static_cast<gid_t>(MachineNaming().AdminGid)); }

std::string DomainName() {
    auto& cached = CachedDomainName();
    if (cached) return *cached;
    try {
        std::string name = DomainNameSetting();
        if (name.empty()) {
            // The first label of the DNS domain serves as the short name, so "corp.example.com"
            // gives "CORP". A name from the settings is used as written, without the change to
            // upper case.
            std::string domain = DnsDomain();
            const auto dot = domain.find('.');
            if (dot != std::string::npos) domain.resize(dot);
            name = UCase(domain);
        }
        if (name.empty()) name = "WORKGROUP";
        cached = name;
        return name;
    } catch (...) {
        // Nothing has been cached on this path, so the next call tries again.
        Globals::HandleError("Util.DomainName", false);
        return {};
    }
}

bool IsLocalAccount(const std::string& login) {
    // Reads the file itself rather than asking the name service, which would also find directory
    // accounts. The "e" closes the descriptor on exec, so child processes do not inherit it.
    FILE* file = std::fopen("/etc/passwd", "re");
    if (!file) return false;
    bool found = false;
    while (passwd* entry = ::fgetpwent(file)) {
        if (entry->pw_name && login == entry->pw_name) {
            found = true;
            break;
        }
    }
    std::fclose(file);
    return found;
}

std::string FullUsernameOf(const std::string& login) {
    if (login.empty()) return {};
    std::string full = (IsLocalAccount(login) ? ComputerName() : DomainName()) + "\\" + login;
    // An overlong name is given up as empty rather than cut, since a shortened one could name
    // another account.
    if (full.size() > 260) return {};
    return full;
}

std::string FullUsernameOfUid(uint32_t uid) {
    try {
        std::string login;
        if (!Accounts::LoginOf(uid, login)) return {};
        return FullUsernameOf(login);
    } catch (...) {
        Globals::HandleError("Util.FullUsernameOfUid", false);
        return {};
    }
}

std::string FullUsername() { return FullUsernameOfUid(::geteuid()); }

bool IsAdministratorUid(uint32_t uid) {
    // Root is answered before any lookup, so the result does not depend on the account database or
    // the registry being readable.
    if (uid == 0) return true;
    try {
        std::string login;
        std::vector<uint32_t> gids;
        // An account that cannot be resolved, or whose groups cannot be read, is treated as no
        // administrator; the handler below decides the same for exceptions.
        if (!Accounts::LoginOf(uid, login) || Accounts::UserGroupIds(login, gids) != Accounts::Win::Success)
            return false;
        const uint32_t admins = Reg::AdminGroupId(Reg::MachineRegistry());
        return std::find(gids.begin(), gids.end(), admins) != gids.end();
    } catch (...) {
        Globals::HandleError("Util.IsAdministratorUid", false);
        return false;
    }
}

// Needed after the host name or the domain setting changes, as both names otherwise keep their
// first value for the life of the process.
void ResetIdentityCache() {
    CachedComputerName().reset();
    CachedDomainName().reset();
}
}  // namespace Util
