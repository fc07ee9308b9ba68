/*
 * Answers access questions from grants that are read on first demand and then kept in the object.
 * A user question goes through GrantsOf and, if that finds nothing, through SystemGroupGrants and
 * the user's operating-system groups; a workstation question ends at GrantsOf. The first 16 users
 * and the first 16 workstations get a query each, later ones are answered from the shared tables
 * of GrantTables. Nothing kept is read again, so a change to it shows only in a new object.
 */
#include "FrontendAccess.h"

#include "GlobalsDatabase.h"
#include "GlobalsServerRules.h"
#include "GrantTables.h"
#include "NTSecurityModule.h"
#include "UtilIdentity.h"

#include <algorithm>

namespace {
std::set<int32_t> IdSet(const std::string& sql, const Jet::Params& params = {}) {
    const std::vector<int32_t> ids = Globals::GetRecordsetAsLongVector(sql, params);
    return {ids.begin(), ids.end()};
}
}  // namespace

bool FrontendAccess::IsFrontendForEveryone(int32_t FrontendID) {
    if (!m_everyone) {
        // EveryoneGroupID traps its own failures and gives 0, which is kept here as an empty set:
        // the rule then answers false for every frontend as long as this object lives.
        const int32_t everyone = GlobalsServer::EveryoneGroupID();
        m_everyone = everyone == 0 ? std::set<int32_t>{}
                                   : IdSet("SELECT FrontendID FROM FrontendGroups WHERE GroupID = ?", {int64_t{everyone}});
    }
    return m_everyone->count(FrontendID) > 0;
}

// Keys are compared byte for byte, so Anna and ANNA take two entries and count twice toward
// UsersAskedSingly. The returned reference survives later insertions, because an unordered_map
// does not move its elements.
const FrontendAccess::UserGrants& FrontendAccess::GrantsOf(const std::string& Username) {
    auto found = m_users.find(Username);
    if (found != m_users.end()) return found->second;
    UserGrants grants;
    // Tested before the new entry goes in: with 16 names held, the 17th takes the other branch,
    // and so does each later one.
    if (!AsksAllUsers()) {
        // One statement for the user's direct grants and those of the
        // system's own groups, walked from the user's rows by the grant
        // tables' integer keys (CROSS JOIN keeps that order: left to choose,
        // the planner walked every member of a group that holds the whole
        // site, thousands of rows for each user).
        grants = Globals::GetRecordsetAsLongVector(
            "SELECT f.FrontendID FROM Users u CROSS JOIN FrontendUsers f WHERE u.WindowsUsername = ?1 AND "
            "f.UserID = u.UserID UNION ALL SELECT fg.FrontendID FROM Users u CROSS JOIN GroupUsers gu CROSS JOIN "
            "Groups g CROSS JOIN FrontendGroups fg WHERE u.WindowsUsername = ?1 AND gu.UserID = u.UserID AND "
            "g.GroupID = gu.GroupID AND g.WindowsGroupName IS NULL AND fg.GroupID = g.GroupID",
            {Username});
    } else {
        const GrantTables::Users& all = AllUsers();
        for (int32_t userID : all.IdsOf(Username)) {
            all.AddDirect(userID, grants);
            all.AddOwnGroups(userID, grants);
        }
    }
    // A frontend can come twice, directly and through a group, and the binary_search in
    // IsFrontendAllowedForUser needs order. Grants 7, 3, 7 become 3, 7, 7 and then 3, 7; unique
    // only drops neighbours, so the sort comes first.
    std::sort(grants.begin(), grants.end());
    grants.erase(std::unique(grants.begin(), grants.end()), grants.end());
    grants.shrink_to_fit();
    return m_users.emplace(Username, std::move(grants)).first->second;
}

const GrantTables::Users& FrontendAccess::AllUsers() {
    // Holding the shared pointer keeps one snapshot for this object, even when GrantTables
    // replaces its own after a change. It also makes AsksAllUsers true from here on.
    if (!m_allUsers) m_allUsers = GrantTables::AllUsers();
    return *m_allUsers;
}

int32_t FrontendAccess::UserIDOf(const std::string& Username) {
    const auto found = m_userIDs.find(Username);
    if (found != m_userIDs.end()) return found->second;
    int32_t id = 0;
    // Only m_users counts toward the threshold, so an object asked for nothing but ids stays with
    // single queries however many names it gets.
    if (AsksAllUsers()) {
        const std::vector<int32_t> ids = AllUsers().IdsOf(Username);
        // IdsOf lists the ids of a name in ascending order, so this is the lowest. An unknown name
        // keeps 0, which is remembered too.
        if (!ids.empty()) id = ids.front();
    } else {
        id = static_cast<int32_t>(Jet::ToLong(Globals::GetSingleValueFromQuery(
            "SELECT UserID FROM Users WHERE WindowsUsername = ?", int64_t{0}, {Username})));
    }
    return m_userIDs.emplace(Username, id).first->second;
}

uint64_t FrontendAccess::AllDirectGrantsReads() { return GrantTables::AllUsersReads(); }

const std::map<int32_t, std::vector<std::string>>& FrontendAccess::SystemGroupGrants() {
    if (!m_systemGroupGrants) {
        // Filled locally and moved over only when complete: an exception during the read leaves
        // m_systemGroupGrants unset, so the next call reads again instead of answering from half
        // the grants.
        std::map<int32_t, std::vector<std::string>> byFrontend;
        auto rs = Globals::OpenRecordset(
            "SELECT FrontendGroups.FrontendID, Groups.WindowsGroupName FROM FrontendGroups INNER JOIN Groups ON "
            "FrontendGroups.GroupID = Groups.GroupID WHERE Groups.WindowsGroupName IS NOT NULL");
        for (; !rs->IsEOF(); rs->MoveNext())
            byFrontend[static_cast<int32_t>(Jet::ToLong(rs->Field(0)))].push_back(Jet::ToText(rs->Field(1)));
        rs->Close();
        m_systemGroupGrants = std::move(byFrontend);
    }
    return *m_systemGroupGrants;
}

bool FrontendAccess::IsFrontendAllowedForUser(int32_t FrontendID, const std::string& Username) {
    const UserGrants& grants = GrantsOf(Username);
    if (std::binary_search(grants.begin(), grants.end(), FrontendID)) return true;
    return IsFrontendAllowedForSystemGroups(FrontendID, Username);
}

bool FrontendAccess::IsFrontendAllowedForSystemGroups(int32_t FrontendID, const std::string& Username) {
    const auto granted = SystemGroupGrants().find(FrontendID);
    if (granted == SystemGroupGrants().end()) return false;
    // The user's groups of the operating system are looked up once, and only
    // when such a group holds a frontend asked about.
    auto groups = m_systemGroups.find(Username);
    if (groups == m_systemGroups.end()) {
        if (!m_naming) m_naming = Util::MachineNaming();
        groups = m_systemGroups.emplace(Username, NTSecurityModule::GetNTUserGroups(*m_naming, Username)).first;
    }
    for (const auto& group : granted->second)
        if (groups->second.Contains(group, CompareMode::Text)) return true;
    return false;
}

const std::set<int32_t>& FrontendAccess::GrantsOf(int32_t WorkstationID) {
    auto found = m_workstations.find(WorkstationID);
    if (found != m_workstations.end()) return found->second;
    std::set<int32_t> ids;
    // Entries are never removed, so once 16 workstations are held, each new one is looked up in
    // the whole table.
    if (m_workstations.size() < WorkstationsAskedSingly) {
        // Its direct grants and those of the system's own groups, in one statement.
        ids = IdSet("SELECT FrontendID FROM FrontendWorkstations WHERE WorkstationID = ?1 "
                    "UNION ALL SELECT FrontendGroups.FrontendID FROM (FrontendGroups INNER JOIN Groups ON "
                    "FrontendGroups.GroupID = Groups.GroupID) INNER JOIN GroupWorkstations ON Groups.GroupID = "
                    "GroupWorkstations.GroupID WHERE Groups.WindowsGroupName IS NULL "
                    "AND GroupWorkstations.WorkstationID = ?1",
                    {int64_t{WorkstationID}});
    } else {
        if (!m_allWorkstations) m_allWorkstations = GrantTables::AllWorkstations();
        std::vector<int32_t> granted;
        // The pairs are sorted by workstation, which this search relies on. A frontend granted
        // both directly and through a group is appended twice and merged by the set.
        GrantTables::AddIdsOf(*m_allWorkstations, WorkstationID, granted);
        ids.insert(granted.begin(), granted.end());
    }
    return m_workstations.emplace(WorkstationID, std::move(ids)).first->second;
}

bool FrontendAccess::IsFrontendAllowedForWorkstation(int32_t FrontendID, int32_t WorkstationID) {
    return GrantsOf(WorkstationID).count(FrontendID) > 0;
}
