/*
 * Remembers the answers to repeated questions about grants, frontends and versions for as long as
 * a RepositoryMemo object lives. The first object constructed becomes the current one, and the
 * static methods find it through Current(); without one they work straight from the database. Each
 * part is loaded when first asked for and isn't refreshed, so changes made to the tables meanwhile
 * stay unseen until a new memo starts. Where many questions are likely, a whole table is read at
 * once, but large version tables are asked row by row. The grant rules must stay in step with
 * those in GlobalsServer, since either may answer the same call.
 */
#include "RepositoryMemo.h"

#include "GlobalsDatabase.h"
#include "GlobalsServerRepository.h"
#include "GlobalsServerRules.h"
#include "NTSecurityModule.h"
#include "StringVector.h"
#include "UtilIdentity.h"

namespace {
std::set<int32_t> IdSet(const std::string& sql, const Jet::Params& params = {}) {
    const std::vector<int32_t> ids = Globals::GetRecordsetAsLongVector(sql, params);
    return {ids.begin(), ids.end()};
}
}  // namespace

// Returns a reference to the pointer itself, so the constructor and destructor can set and clear
// it.
RepositoryMemo*& RepositoryMemo::Current() {
    static RepositoryMemo* current = nullptr;
    return current;
}

// A memo created while another is current stays passive: it leaves Current() alone, and calls made
// during its life use the outer memo.
RepositoryMemo::RepositoryMemo() {
    if (Current()) return;
    Current() = this;
    m_current = true;
}

RepositoryMemo::~RepositoryMemo() {
    // Only the memo that registered itself clears the pointer; the end of a nested one must not
    // cut off the outer memo.
    if (m_current) Current() = nullptr;
}

bool RepositoryMemo::IsFrontendForEveryone(int32_t FrontendID) {
    RepositoryMemo* memo = Current();
    if (!memo) return GlobalsServer::IsFrontendForEveryone(FrontendID);
    if (!memo->m_everyone) {
        const int32_t everyone = GlobalsServer::EveryoneGroupID();
        // A missing Everyone group is stored as an empty set, not left unset, so the search for it
        // isn't repeated for every frontend.
        memo->m_everyone = everyone == 0 ? std::set<int32_t>{}
                                         : IdSet("SELECT FrontendID FROM FrontendGroups WHERE GroupID = ?", {int64_t{everyone}});
    }
    return memo->m_everyone->count(FrontendID) > 0;
}

// Gathers a user's direct and group grants on the first question and returns the stored entry. The
// reference is not const because IsFrontendAllowedForUser adds the system groups to it later. A
// name without a Users row is remembered too, with empty grants.
RepositoryMemo::UserGrants& RepositoryMemo::GrantsOf(const std::string& Username) {
    auto found = m_users.find(Username);
    if (found != m_users.end()) return found->second;
    // By the user's key: the grant tables are then read through their integer columns.
    UserGrants grants;
    for (int32_t userID : Globals::GetRecordsetAsLongVector("SELECT UserID FROM Users WHERE WindowsUsername = ?",
                                                              {Username})) {
        // The first few users get a query each; after that, one read of all direct grants serves
        // the rest. The current user isn't in m_users yet, so with a limit of 2 the first two
        // users see sizes 0 and 1 and are asked singly, and the third sees 2 and uses
        // DirectGrants.
        if (m_users.size() < UsersAskedSingly) {
            for (int32_t id : IdSet("SELECT FrontendID FROM FrontendUsers WHERE UserID = ?", {int64_t{userID}}))
                grants.direct.insert(id);
        } else if (const auto direct = DirectGrants().find(userID); direct != DirectGrants().end()) {
            grants.direct.insert(direct->second.begin(), direct->second.end());
        }
        // Groups of the operating system are left out here, as their members aren't taken from
        // GroupUsers.
        for (int32_t id : IdSet("SELECT FrontendGroups.FrontendID FROM (GroupUsers INNER JOIN Groups ON "
                                "GroupUsers.GroupID = Groups.GroupID) INNER JOIN FrontendGroups ON Groups.GroupID = "
                                "FrontendGroups.GroupID WHERE GroupUsers.UserID = ? AND Groups.WindowsGroupName IS NULL",
                                {int64_t{userID}}))
            grants.ownGroups.insert(id);
    }
    // Stored only once complete, so a query that throws leaves no half-filled entry behind to be
    // taken for the full answer.
    return m_users.emplace(Username, std::move(grants)).first->second;
}

const std::map<int32_t, std::set<int32_t>>& RepositoryMemo::DirectGrants() {
    if (!m_directGrants) {
        std::map<int32_t, std::set<int32_t>> byUser;
        auto rs = Globals::OpenRecordset("SELECT UserID, FrontendID FROM FrontendUsers");
        for (; !rs->IsEOF(); rs->MoveNext())
            byUser[static_cast<int32_t>(Jet::ToLong(rs->Field(0)))].insert(static_cast<int32_t>(Jet::ToLong(rs->Field(1))));
        rs->Close();
        // Set after the whole table has been read; if the read throws, the next call starts over.
        m_directGrants = std::move(byUser);
    }
    return *m_directGrants;
}

// Follows the same order as GlobalsServer::IsFrontendAllowedForUser: the grants kept in the
// database first, then the groups of the operating system.
bool RepositoryMemo::IsFrontendAllowedForUser(int32_t FrontendID, const std::string& Username) {
    RepositoryMemo* memo = Current();
    if (!memo) return GlobalsServer::IsFrontendAllowedForUser(FrontendID, Username);
    UserGrants& grants = memo->GrantsOf(Username);
    if (grants.direct.count(FrontendID) || grants.ownGroups.count(FrontendID)) return true;
    // Maps each frontend to the names of the system groups that hold it, read once for all users
    // and frontends.
    if (!memo->m_systemGroupGrants) {
        std::map<int32_t, std::vector<std::string>> byFrontend;
        auto rs = Globals::OpenRecordset(
            "SELECT FrontendGroups.FrontendID, Groups.WindowsGroupName FROM FrontendGroups INNER JOIN Groups ON "
            "FrontendGroups.GroupID = Groups.GroupID WHERE Groups.WindowsGroupName IS NOT NULL");
        for (; !rs->IsEOF(); rs->MoveNext())
            byFrontend[static_cast<int32_t>(Jet::ToLong(rs->Field(0)))].push_back(Jet::ToText(rs->Field(1)));
        rs->Close();
        memo->m_systemGroupGrants = std::move(byFrontend);
    }
    const auto granted = memo->m_systemGroupGrants->find(FrontendID);
    if (granted == memo->m_systemGroupGrants->end()) return false;
    // The user's groups of the operating system are looked up once, and only
    // when such a group holds a frontend asked about.
    if (!grants.systemGroups) {
        // The naming doesn't depend on the user, so one lookup serves every user of this memo.
        if (!memo->m_naming) memo->m_naming = Util::MachineNaming();
        grants.systemGroups = NTSecurityModule::GetNTUserGroups(*memo->m_naming, Username);
    }
    for (const auto& group : granted->second)
        if (grants.systemGroups->Contains(group, CompareMode::Text)) return true;
    return false;
}

// Joins the workstation's direct grants and those through its groups into one set, so each later
// question about it is a plain set lookup.
const std::set<int32_t>& RepositoryMemo::GrantsOf(int32_t WorkstationID) {
    auto found = m_workstations.find(WorkstationID);
    if (found != m_workstations.end()) return found->second;
    std::set<int32_t> ids = IdSet("SELECT FrontendID FROM FrontendWorkstations WHERE WorkstationID = ?",
                                  {int64_t{WorkstationID}});
    for (int32_t id : IdSet("SELECT FrontendGroups.FrontendID FROM (FrontendGroups INNER JOIN Groups ON "
                            "FrontendGroups.GroupID = Groups.GroupID) INNER JOIN GroupWorkstations ON Groups.GroupID = "
                            "GroupWorkstations.GroupID WHERE Groups.WindowsGroupName IS NULL "
                            "AND GroupWorkstations.WorkstationID = ?",
                            {int64_t{WorkstationID}}))
        ids.insert(id);
    return m_workstations.emplace(WorkstationID, std::move(ids)).first->second;
}

bool RepositoryMemo::IsFrontendAllowedForWorkstation(int32_t FrontendID, int32_t WorkstationID) {
    RepositoryMemo* memo = Current();
    if (!memo) return GlobalsServer::IsFrontendAllowedForWorkstation(FrontendID, WorkstationID);
    return memo->GrantsOf(WorkstationID).count(FrontendID) > 0;
}

// Chooses between reading the version table whole and asking for single rows. The count is taken
// once per memo, and a table of exactly ManyVersions rows still counts as small.
bool RepositoryMemo::HasManyVersions() {
    if (!m_manyVersions)
        m_manyVersions = Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT COUNT(*) FROM FrontendVersions", int64_t{0})) >
                         ManyVersions;
    return *m_manyVersions;
}

int32_t RepositoryMemo::FindBestFrontendVersion(int32_t FrontendID) {
    RepositoryMemo* memo = Current();
    if (!memo) return GlobalsServer::FindBestFrontendVersion(FrontendID);
    // For a small table, one grouped query finds the best version of every frontend that has one.
    // If frontend 5 has versions 12 and 15 released and 18 revoked, m_best[5] becomes 15.
    if (!memo->m_allBest && !memo->HasManyVersions()) {
        auto rs = Globals::OpenRecordset(
            "SELECT FrontendID, MAX(FrontendVersionID) FROM FrontendVersions WHERE Released <> 0 "
            "AND (Revoked IS NULL OR Revoked = 0) GROUP BY FrontendID");
        for (; !rs->IsEOF(); rs->MoveNext())
            memo->m_best[static_cast<int32_t>(Jet::ToLong(rs->Field(0)))] = static_cast<int32_t>(Jet::ToLong(rs->Field(1)));
        rs->Close();
        memo->m_allBest = true;
    }
    const auto found = memo->m_best.find(FrontendID);
    if (found != memo->m_best.end()) return found->second;
    // With everything loaded, a frontend absent from the map has no released version that isn't
    // revoked, so 0 is final and needs no query.
    if (memo->m_allBest) return 0;
    // For a large table the answer is fetched for this frontend alone and kept, including a 0.
    return memo->m_best.emplace(FrontendID, GlobalsServer::FindBestFrontendVersion(FrontendID)).first->second;
}

// Fills the rows and the list of IDs in one pass.
void RepositoryMemo::LoadFrontends() {
    std::vector<int32_t> ids;
    auto rs = Globals::OpenRecordset("SELECT FrontendID, OnDemandUpdate FROM Frontends");
    for (; !rs->IsEOF(); rs->MoveNext()) {
        const int32_t id = static_cast<int32_t>(Jet::ToLong(rs->Field(0)));
        ids.push_back(id);
        m_frontends[id] = FrontendRow{true, Jet::ToBool(rs->Field(1))};
    }
    rs->Close();
    // Assigned last, because Frontend() and FrontendIDs() take a set m_frontendIDs as the sign
    // that both are loaded.
    m_frontendIDs = std::move(ids);
}

std::vector<int32_t> RepositoryMemo::FrontendIDs() {
    RepositoryMemo* memo = Current();
    if (!memo) return Globals::GetRecordsetAsLongVector("SELECT FrontendID FROM Frontends");
    if (!memo->m_frontendIDs) memo->LoadFrontends();
    return *memo->m_frontendIDs;
}

// A row that was found has true as its first value; an unknown ID gives a default FrontendRow,
// with or without a memo.
RepositoryMemo::FrontendRow RepositoryMemo::Frontend(int32_t FrontendID) {
    RepositoryMemo* memo = Current();
    if (memo) {
        if (!memo->m_frontendIDs) memo->LoadFrontends();
        const auto found = memo->m_frontends.find(FrontendID);
        return found == memo->m_frontends.end() ? FrontendRow{} : found->second;
    }
    FrontendRow row;
    auto rs = Globals::OpenRecordset("SELECT OnDemandUpdate FROM Frontends WHERE FrontendID = ?", {int64_t{FrontendID}});
    if (!rs->IsEOF()) row = FrontendRow{true, Jet::ToBool(rs->Field(0))};
    rs->Close();
    return row;
}

namespace {
// The order of the columns is fixed: VersionOf reads fields 1 to 4 by position, and LoadVersions
// takes the key from field 0.
constexpr const char* VersionColumns = "SELECT FrontendVersionID, FrontendID, Released, Revoked, RequiredUpdate FROM FrontendVersions";

// Expects the recordset to stand on a row, so callers test IsEOF first. The version's own ID isn't
// copied, since callers already have it as the key.
RepositoryMemo::VersionRow VersionOf(const std::shared_ptr<Jet::Recordset>& rs) {
    RepositoryMemo::VersionRow row;
    row.exists = true;
    row.frontendID = static_cast<int32_t>(Jet::ToLong(rs->Field(1)));
    row.released = Jet::ToBool(rs->Field(2));
    row.revoked = Jet::ToBool(rs->Field(3));  // a Null counts as not revoked
    row.required = Jet::ToBool(rs->Field(4));
    return row;
}

RepositoryMemo::VersionRow ReadVersion(int32_t FrontendVersionID) {
    RepositoryMemo::VersionRow row;
    auto rs = Globals::OpenRecordset(std::string(VersionColumns) + " WHERE FrontendVersionID = ?", {int64_t{FrontendVersionID}});
    if (!rs->IsEOF()) row = VersionOf(rs);
    rs->Close();
    return row;
}
}  // namespace

void RepositoryMemo::LoadVersions() {
    auto rs = Globals::OpenRecordset(VersionColumns);
    for (; !rs->IsEOF(); rs->MoveNext()) m_versions[static_cast<int32_t>(Jet::ToLong(rs->Field(0)))] = VersionOf(rs);
    rs->Close();
    // Marks the map as complete, which lets Version() treat a missing ID as a version that doesn't
    // exist; set before the loop ended, it would hide unread rows.
    m_allVersions = true;
}

RepositoryMemo::VersionRow RepositoryMemo::Version(int32_t FrontendVersionID) {
    RepositoryMemo* memo = Current();
    if (!memo) return ReadVersion(FrontendVersionID);
    if (!memo->m_allVersions && !memo->HasManyVersions()) memo->LoadVersions();
    const auto found = memo->m_versions.find(FrontendVersionID);
    if (found != memo->m_versions.end()) return found->second;
    if (memo->m_allVersions) return {};
    // Also stores the default row for an ID that doesn't exist, so asking again costs no query.
    return memo->m_versions.emplace(FrontendVersionID, ReadVersion(FrontendVersionID)).first->second;
}

// Runs compute at most once for a version while the memo lives, provided it succeeds; if it
// throws, nothing is stored and the next call tries again. Without a memo it runs on each call.
int32_t RepositoryMemo::FileCount(int32_t FrontendVersionID, const std::function<int32_t()>& compute) {
    RepositoryMemo* memo = Current();
    if (!memo) return compute();
    const auto found = memo->m_fileCounts.find(FrontendVersionID);
    if (found != memo->m_fileCounts.end()) return found->second;
    const int32_t count = compute();
    memo->m_fileCounts.emplace(FrontendVersionID, count);
    return count;
}

std::string RepositoryMemo::RepositoryPath() {
    RepositoryMemo* memo = Current();
    if (!memo) return GlobalsServer::RepositoryPath();
    if (!memo->m_repositoryPath) memo->m_repositoryPath = GlobalsServer::RepositoryPath();
    return *memo->m_repositoryPath;
}
