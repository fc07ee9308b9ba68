/*
 * Translates between Windows-style account names such as DOMAIN\name and the users and groups of a
 * Linux system. Entries are found through NSS, while the local passwd and group files decide
 * whether an account is qualified with the computer's name or the domain's. MakeNaming builds the
 * Naming that the translating functions take, so it comes first. Root and the administrators'
 * group are shown under their Windows names in both directions, and LookupAccountName accepts the
 * names that FullName gives them.
 */
#include "Accounts.h"

#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Accounts {
namespace {

// These files are read directly because an NSS look-up does not tell which source an entry came
// from.
constexpr const char* kLocalPasswdFile = "/etc/passwd";
constexpr const char* kLocalGroupFile = "/etc/group";
constexpr const char* kSystemDomain = "NT AUTHORITY";
constexpr const char* kSystemName = "SYSTEM";
constexpr const char* kBuiltinDomain = "BUILTIN";
constexpr const char* kAdministratorsName = "Administrators";
constexpr const char* kEveryoneName = "Everyone";

std::string Upper(std::string text) {
    // The character is taken as unsigned because toupper is undefined for negative values, which
    // bytes above 127 can be in a plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool SameText(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

// One of the reentrant NSS look-ups (getpwnam_r, getgrgid_r ...) with a buffer
// that grows as NSS asks; the entry found, or null. The entry's texts live in
// buffer.
template <typename Entry, typename Key, typename Lookup>
const Entry* NssFind(Lookup lookup, Key key, Entry& entry, std::vector<char>& buffer) {
    buffer.resize(1024);
    for (;;) {
        Entry* found = nullptr;
        const int rc = lookup(key, &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means that the buffer is too small. It doubles from 1024 up to 1048576 bytes; if
        // even that is not enough, the entry counts as not found, as does any other error.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return rc == 0 ? found : nullptr;
    }
}

// On failure uid and primaryGid keep their values. The numbers are copied out because the entry
// and its buffer end with this call.
bool FindUser(const std::string& login, uid_t& uid, gid_t* primaryGid = nullptr) {
    passwd entry{};
    std::vector<char> buffer;
    const passwd* found = NssFind(::getpwnam_r, login.c_str(), entry, buffer);
    if (found == nullptr) return false;
    uid = found->pw_uid;
    if (primaryGid) *primaryGid = found->pw_gid;
    return true;
}

bool FindGroup(const std::string& name, gid_t& gid) {
    group entry{};
    std::vector<char> buffer;
    const group* found = NssFind(::getgrnam_r, name.c_str(), entry, buffer);
    if (found == nullptr) return false;
    gid = found->gr_gid;
    return true;
}

// The first field of each line of a colon-separated account file.
bool FileListsName(const char* path, const std::string& name) {
    // The "e" closes the file on exec, so child programs do not inherit it. A file that cannot be
    // opened lists no names.
    FILE* file = std::fopen(path, "re");
    if (file == nullptr) return false;
    bool listed = false;
    char* line = nullptr;
    size_t capacity = 0;
    while (!listed && ::getline(&line, &capacity, file) > 0) {
        const char* colon = std::strchr(line, ':');
        // The lengths are compared as well, so "ann" does not match a line starting "anna:", whose
        // first field has 4 characters. The comparison is case-sensitive.
        if (colon != nullptr && static_cast<size_t>(colon - line) == name.size() &&
            std::strncmp(line, name.data(), name.size()) == 0) {
            listed = true;
        }
    }
    // getline allocates this buffer and reuses it for every line, so it is freed once, after the
    // loop.
    std::free(line);
    std::fclose(file);
    return listed;
}

std::string Qualified(const std::string& qualifier, const std::string& name) {
    return qualifier.empty() ? name : qualifier + "\\" + name;
}

// A login or group name as given, else in lower case (Windows names ignore case,
// Linux names are usually lower case).
template <typename Find>
bool FindEitherCase(const std::string& name, Find find) {
    if (find(name)) return true;
    const std::string lower = Lower(name);
    // The second look-up is skipped when the name is already in lower case, as it would only
    // repeat the first.
    return lower != name && find(lower);
}

}  // namespace

std::string HostComputerName() {
    char host[256] = {};
    // The last byte is held back and the array is zeroed, so the name ends in a null even if it
    // was cut off.
    if (::gethostname(host, sizeof(host) - 1) != 0) return "LOCALHOST";
    std::string name = host;
    const auto dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    // Windows computer names in the NetBIOS form have at most 15 characters:
    // "workstation-number7.example.org" becomes "WORKSTATION-NUM".
    if (name.size() > 15) name.resize(15);
    return Upper(name);
}

std::string HostDnsDomain() {
    char host[256] = {};
    if (::gethostname(host, sizeof(host) - 1) != 0) return {};
    std::string fqdn = host;
    // A host name without a dot says nothing about the domain, so the resolver is asked for the
    // canonical name. If that fails the name stays short and the result is empty.
    if (fqdn.find('.') == std::string::npos) {
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        hints.ai_family = AF_UNSPEC;
        addrinfo* info = nullptr;
        if (::getaddrinfo(host, nullptr, &hints, &info) == 0 && info != nullptr) {
            if (info->ai_canonname != nullptr) fqdn = info->ai_canonname;
            ::freeaddrinfo(info);
        }
    }
    const auto dot = fqdn.find('.');
    if (dot == std::string::npos) return {};
    // Everything after the first dot is the domain, less any closing dots: "pc1.corp.example.org."
    // gives "corp.example.org".
    std::string domain = fqdn.substr(dot + 1);
    while (!domain.empty() && domain.back() == '.') domain.pop_back();
    return domain;
}

// The first label in capitals stands in for the short Windows domain name: "corp.example.org"
// gives "CORP". Without a DNS domain the result is empty.
std::string HostDomainLabel() {
    std::string domain = HostDnsDomain();
    const auto next = domain.find('.');
    if (next != std::string::npos) domain.resize(next);
    return Upper(domain);
}

Naming MakeNaming(const std::string& domainSetting, const std::string& adminGroupSetting) {
    Naming naming;
    naming.ComputerName = HostComputerName();
    naming.DomainName = domainSetting;
    // The setting wins, then the label from DNS, then a fixed name, so DomainName does not end up
    // empty.
    if (naming.DomainName.empty()) naming.DomainName = HostDomainLabel();
    if (naming.DomainName.empty()) naming.DomainName = "WORKGROUP";
    // Group 0 stays in force when there is no setting or when the named group does not exist.
    naming.AdminGid = 0;
    if (!adminGroupSetting.empty()) {
        gid_t gid = 0;
        char* end = nullptr;
        const unsigned long number = std::strtoul(adminGroupSetting.c_str(), &end, 10);
        // The setting is a number only if it starts with a digit and is read to its end: "27" is
        // taken as a group id without a look-up, while "27users" is looked up as a name. The digit
        // test also keeps out the blanks and signs that strtoul would accept.
        if (end != nullptr && *end == '\0' && std::isdigit(static_cast<unsigned char>(adminGroupSetting[0]))) {
            naming.AdminGid = static_cast<uint32_t>(number);
        } else if (FindGroup(adminGroupSetting, gid)) {
            naming.AdminGid = gid;
        }
    }
    return naming;
}

// False when no account has this uid; login is then left unchanged.
bool LoginOf(uint32_t uid, std::string& login) {
    passwd entry{};
    std::vector<char> buffer;
    const passwd* found = NssFind(::getpwuid_r, static_cast<uid_t>(uid), entry, buffer);
    if (found == nullptr) return false;
    login = found->pw_name;
    return true;
}

bool GroupNameOf(uint32_t gid, std::string& name) {
    group entry{};
    std::vector<char> buffer;
    const group* found = NssFind(::getgrgid_r, static_cast<gid_t>(gid), entry, buffer);
    if (found == nullptr) return false;
    name = found->gr_name;
    return true;
}

// getgrent walks a single cursor shared by the whole process, so calls from several threads must
// not overlap.
std::vector<GroupEntry> MachineGroups() {
    std::vector<GroupEntry> groups;
    ::setgrent();
    while (const group* entry = ::getgrent()) groups.push_back({entry->gr_gid, entry->gr_name});
    ::endgrent();
    return groups;
}

bool IsLocalUser(const std::string& login) { return FileListsName(kLocalPasswdFile, login); }
bool IsLocalGroup(const std::string& group) { return FileListsName(kLocalGroupFile, group); }

// Tries the well-known names first, then users, then groups, so a user hides a group of the same
// name and an unqualified "system" always means uid 0. The out parameter is written only on
// success.
int32_t LookupAccountName(const Naming& naming, const std::string& name, Principal& out) {
    if (name.empty()) return Win::InvalidParameter;
    std::string qualifier;
    std::string account = name;
    bool qualified = false;
    const auto slash = name.rfind('\\');
    if (slash != std::string::npos) {
        // Kept apart from the qualifier text because a name like "\Everyone" has a qualifier that
        // is empty, which is accepted for that account.
        qualified = true;
        qualifier = name.substr(0, slash);
        account = name.substr(slash + 1);
        if (account.empty()) return Win::NoneMapped;
    }

    // Well-known accounts, under their own qualifier or none.
    if (SameText(account, kSystemName) && (!qualified || SameText(qualifier, kSystemDomain))) {
        out = {PrincipalKind::User, 0};
        return Win::Success;
    }
    if (SameText(account, kAdministratorsName) && (!qualified || SameText(qualifier, kBuiltinDomain))) {
        out = {PrincipalKind::Group, naming.AdminGid};
        return Win::Success;
    }
    if (SameText(account, kEveryoneName) && (!qualified || qualifier.empty())) {
        out = {PrincipalKind::Everyone, 0};
        return Win::Success;
    }
    // A qualifier that is neither this computer nor its domain is refused before any look-up.
    if (qualified && !SameText(qualifier, naming.ComputerName) && !SameText(qualifier, naming.DomainName) &&
        qualifier != ".") {
        return Win::NoneMapped;
    }

    // The qualifier a found account must carry: the computer's for accounts of
    // the local files, the domain's for the others ("." accepts either).
    auto qualifierFits = [&](bool local) {
        if (!qualified || qualifier == ".") return true;
        // When both names are equal the qualifier cannot tell local accounts from the others, so
        // it accepts both.
        if (SameText(naming.ComputerName, naming.DomainName)) return true;
        return local ? SameText(qualifier, naming.ComputerName) : SameText(qualifier, naming.DomainName);
    };

    uid_t uid = 0;
    std::string foundLogin;
    if (FindEitherCase(account, [&](const std::string& candidate) {
            if (!FindUser(candidate, uid)) return false;
            // Keeps the spelling that was found, since IsLocalUser compares case: for "PC1\ANN" it
            // has to check "ann" if that is the login NSS knows.
            foundLogin = candidate;
            return true;
        }) &&
        qualifierFits(IsLocalUser(foundLogin))) {
        out = {PrincipalKind::User, uid};
        return Win::Success;
    }
    gid_t gid = 0;
    std::string foundGroup;
    if (FindEitherCase(account, [&](const std::string& candidate) {
            if (!FindGroup(candidate, gid)) return false;
            foundGroup = candidate;
            return true;
        }) &&
        qualifierFits(IsLocalGroup(foundGroup))) {
        out = {PrincipalKind::Group, gid};
        return Win::Success;
    }
    return Win::NoneMapped;
}

std::string FullName(const Naming& naming, const Principal& principal) {
    switch (principal.Kind) {
        case PrincipalKind::Everyone:
            return kEveryoneName;
        case PrincipalKind::User: {
            // Uid 0 gets its Windows name without a look-up, whatever the login is called.
            if (principal.Id == 0) return Qualified(kSystemDomain, kSystemName);
            std::string login;
            if (!LoginOf(principal.Id, login)) return {};
            return FullUserName(naming, login);
        }
        case PrincipalKind::Group: {
            // Tested before the look-up, so the administrators' group does not appear under its
            // Linux name, and it has a name even if no such group exists.
            if (principal.Id == naming.AdminGid) return Qualified(kBuiltinDomain, kAdministratorsName);
            std::string group;
            if (!GroupNameOf(principal.Id, group)) return {};
            return Qualified(IsLocalGroup(group) ? naming.ComputerName : naming.DomainName, group);
        }
    }
    return {};
}

// Does not check that the login exists: one that is missing from the local file is given the
// domain's name.
std::string FullUserName(const Naming& naming, const std::string& login) {
    return Qualified(IsLocalUser(login) ? naming.ComputerName : naming.DomainName, login);
}

// Matches the parts of S-1-5-18, S-1-5-32-544 and S-1-1-0. The count is compared too, so a longer
// SID with the same beginning does not match; on false, domain and name are left as they were.
bool LookupWellKnownSid(uint8_t authority, uint8_t subAuthorityCount, uint32_t sub0, uint32_t sub1,
                        const Naming&, std::string& domain, std::string& name) {
    if (authority == 5 && subAuthorityCount == 1 && sub0 == 18) {
        domain = kSystemDomain;
        name = kSystemName;
        return true;
    }
    if (authority == 5 && subAuthorityCount == 2 && sub0 == 32 && sub1 == 544) {
        domain = kBuiltinDomain;
        name = kAdministratorsName;
        return true;
    }
    if (authority == 1 && subAuthorityCount == 1 && sub0 == 0) {
        domain.clear();
        name = kEveryoneName;
        return true;
    }
    return false;
}

int32_t UserGroupIds(const std::string& login, std::vector<uint32_t>& gids) {
    gids.clear();
    uid_t uid = 0;
    gid_t primary = 0;
    if (login.empty() || !FindUser(login, uid, &primary)) return Win::NoneMapped;
    int count = 32;
    std::vector<gid_t> list(static_cast<size_t>(count));
    while (::getgrouplist(login.c_str(), primary, list.data(), &count) < 0) {
        // When the list is too short, getgrouplist puts the number needed into count: a user in 40
        // groups fails at 32, and the second pass with 40 succeeds. If count did not grow, another
        // pass could not help, so this also keeps the loop from running forever.
        if (count <= static_cast<int>(list.size()) || count > 65536) return Win::GenFailure;
        list.resize(static_cast<size_t>(count));
    }
    // On success count is the number of groups filled in, and the unused rest has to go or it
    // would be read as group 0.
    list.resize(static_cast<size_t>(count));
    gids.push_back(primary);
    for (gid_t gid : list) {
        // The primary group comes first, and getgrouplist reports it as well, so it and other
        // repeats are left out.
        if (gid != primary && std::find(gids.begin(), gids.end(), gid) == gids.end()) gids.push_back(gid);
    }
    return Win::Success;
}

// Groups that have no name are left out, so the result can be shorter than the list of ids. An
// unknown login gives an empty list, not an error.
std::vector<std::string> UserGroupNames(const Naming& naming, const std::string& login) {
    std::vector<uint32_t> gids;
    std::vector<std::string> names;
    if (UserGroupIds(login, gids) != Win::Success) return names;
    for (uint32_t gid : gids) {
        std::string name = FullName(naming, {PrincipalKind::Group, gid});
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

}  // namespace Accounts
