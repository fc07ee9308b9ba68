#pragma once
// Room "access": who may have which frontend. The access rules (this file),
// the operating system's groups of a user (NTSecurityModule), the single
// lookups of the workstation protocol (GlobalsServerRules) and the memo that
// answers the distribution's lookups once per round or message
// (RepositoryMemo). Uses the repository room.
//
// Who may have which frontend: the one implementation of the access rules.
// A frontend is for everyone when it is granted to the group "Everyone"; it
// is allowed to a user when it is granted to the user directly, to one of
// the system's own groups the user belongs to, or to a group bound to one of
// the user's groups of the operating system; it is allowed to a workstation
// when it is granted to the workstation directly or to one of the system's
// own groups it belongs to (a group bound to an operating-system group
// grants nothing to a workstation). The callers combine the rules. Names
// compare without regard to letter case; every value is bound into its query.
//
// An object reads each kind of grant in one query when first asked (the
// grants to "Everyone", a user's grants, the grants to bound groups, a
// workstation's grants) and answers later questions from what it read, so
// it lives no longer than the repository stays unchanged: one question
// (GlobalsServer's rules), or a round of the distribution (RepositoryMemo).
// The machine's naming of accounts is read once per object too.
//
// No rule traps errors: a database failure reaches the caller, so no rule
// answers true by accident.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "GrantTables.h"
#include "StringVector.h"
#include "platform/accounts/Accounts.h"

class FrontendAccess {
public:
    bool IsFrontendForEveryone(int32_t FrontendID);
    // Direct grant, then own groups, then the user's operating-system groups.
    bool IsFrontendAllowedForUser(int32_t FrontendID, const std::string& Username);
    // Through a group bound to one of the user's operating-system groups.
    bool IsFrontendAllowedForSystemGroups(int32_t FrontendID, const std::string& Username);
    bool IsFrontendAllowedForWorkstation(int32_t FrontendID, int32_t WorkstationID);
    // The first UserID of the name, 0 when none (GlobalsServer::GetUserIDFromUsername).
    int32_t UserIDOf(const std::string& Username);
    // Users whose grants or keys were read (the size of what is remembered).
    size_t UsersKnown() const { return m_users.size() + m_systemGroups.size() + m_userIDs.size(); }
    // How often this process read the grants of all users (for tests and diagnostics).
    static uint64_t AllDirectGrantsReads();

private:
    // The frontends granted to a user directly or through the system's own
    // groups, sorted, without repeats. One block per user: a round keeps
    // this for every user of the site, and a tree of nodes per user made
    // building and dropping a round's answers the longest turns of its loop.
    using UserGrants = std::vector<int32_t>;
    const UserGrants& GrantsOf(const std::string& Username);
    // The grants of single users and workstations: a message asks about a
    // few, one query or two each; a round asks about every one, and from
    // then on this object answers from the whole tables (GrantTables).
    static constexpr size_t UsersAskedSingly = 16;
    static constexpr size_t WorkstationsAskedSingly = 16;
    const std::map<int32_t, std::vector<std::string>>& SystemGroupGrants();  // frontend -> bound groups
    const std::set<int32_t>& GrantsOf(int32_t WorkstationID);

    std::optional<std::set<int32_t>> m_everyone;
    std::optional<std::map<int32_t, std::vector<std::string>>> m_systemGroupGrants;
    // Whether this object answers users from the tables of all users.
    bool AsksAllUsers() const { return m_allUsers || m_users.size() >= UsersAskedSingly; }
    const GrantTables::Users& AllUsers();

    // Hashed: a round asks about each user of the site dozens of times, and
    // an ordered lookup among thousands of names that differ only at their
    // ends compares many characters each time.
    std::unordered_map<std::string, UserGrants> m_users;
    std::unordered_map<std::string, int32_t> m_userIDs;
    std::unordered_map<std::string, StringVector> m_systemGroups;  // asked of the system only when needed
    std::shared_ptr<const GrantTables::Users> m_allUsers;
    std::shared_ptr<const GrantTables::Workstations> m_allWorkstations;
    std::map<int32_t, std::set<int32_t>> m_workstations;
    std::optional<Accounts::Naming> m_naming;
};
