/*
 * Copies the repository's tables into memory and answers from them who may hold which frontend and
 * in which version. Read makes one pass over the tables and closes the database; the queries after
 * it use only the sets and maps it filled, so a view shows the site as it was then and a later
 * state needs a new Read. Grants and memberships are kept as pairs of ids, and a right is found by
 * looking a pair up. Names and UUIDs are lower-cased both when stored and when looked up. An id of
 * 0 stands for none throughout.
 */
#include "RepositoryView.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "Database.h"

namespace {
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Null becomes 0, so a deployed row without a user reads as the workstation's own copy.
int32_t Id(const Jet::Recordset& rows, int column) {
    const Jet::Value value = rows.Field(column);
    return Jet::IsNull(value) ? 0 : static_cast<int32_t>(Jet::ToLong(value));
}

// Any value but 0 is true, as Jet stores True as -1.
bool Flag(const Jet::Recordset& rows, int column) {
    const Jet::Value value = rows.Field(column);
    return !Jet::IsNull(value) && Jet::ToLong(value) != 0;
}

// The callback gets the recordset itself, at its current row; it has to copy what it needs, as the
// next step moves the same object on.
void Each(Jet::Database& db, const std::string& sql, const std::function<void(const Jet::Recordset&)>& row) {
    auto rows = db.OpenRecordset(sql);
    for (; !rows->IsEOF(); rows->MoveNext()) row(*rows);
    rows->Close();
}

std::set<std::pair<int32_t, int32_t>> PairsOf(Jet::Database& db, const std::string& sql) {
    std::set<std::pair<int32_t, int32_t>> pairs;
    Each(db, sql, [&](const Jet::Recordset& r) { pairs.insert({Id(r, 0), Id(r, 1)}); });
    return pairs;
}
}  // namespace

RepositoryView RepositoryView::Read(const std::string& databaseFile) {
    RepositoryView view;
    auto db = Jet::Database::Open(databaseFile);
    Each(*db, "SELECT FrontendID FROM Frontends", [&](const Jet::Recordset& r) { view.frontends.insert(Id(r, 0)); });
    Each(*db, "SELECT FrontendVersionID, FrontendID, Released, Revoked FROM FrontendVersions",
         [&](const Jet::Recordset& r) { view.versions[Id(r, 0)] = {Id(r, 1), Flag(r, 2), Flag(r, 3)}; });
    // One version has many rows here, so they are appended under its id. Digests are lower-cased
    // so that the same hash written in either case gives the same text.
    Each(*db, "SELECT FrontendVersionID, Filename, fileSize, MD5Hash FROM FrontendVersionFiles", [&](const Jet::Recordset& r) {
        view.files[Id(r, 0)].push_back({Jet::ToText(r.Field(1)), Jet::ToLong(r.Field(2)), Lower(Jet::ToText(r.Field(3)))});
    });
    Each(*db, "SELECT FrontendID, FrontendVersionID, WorkstationID, UserID FROM DeployedFrontends",
         [&](const Jet::Recordset& r) { view.deployed.push_back({Id(r, 0), Id(r, 1), Id(r, 2), Id(r, 3)}); });
    // Stays 0 when there is no such group.
    Each(*db, "SELECT GroupID FROM Groups WHERE GroupName = 'Everyone'", [&](const Jet::Recordset& r) { view.m_everyone = Id(r, 0); });
    // Groups tied to a Windows group are remembered so that GrantedToGroupOf can pass over their
    // membership rows.
    Each(*db, "SELECT GroupID FROM Groups WHERE WindowsGroupName IS NOT NULL AND WindowsGroupName <> ''",
         [&](const Jet::Recordset& r) { view.m_boundGroups.insert(Id(r, 0)); });
    view.m_frontendGroups = PairsOf(*db, "SELECT FrontendID, GroupID FROM FrontendGroups");
    view.m_frontendUsers = PairsOf(*db, "SELECT FrontendID, UserID FROM FrontendUsers");
    view.m_frontendWorkstations = PairsOf(*db, "SELECT FrontendID, WorkstationID FROM FrontendWorkstations");
    view.m_groupUsers = PairsOf(*db, "SELECT GroupID, UserID FROM GroupUsers");
    view.m_groupWorkstations = PairsOf(*db, "SELECT GroupID, WorkstationID FROM GroupWorkstations");
    Each(*db, "SELECT UserID, WindowsUsername FROM Users", [&](const Jet::Recordset& r) {
        const std::string name = Jet::ToText(r.Field(1));
        view.m_userNames[Id(r, 0)] = name;
        // emplace keeps the first id when two names differ only in case, while the map above keeps
        // the name of each id as written.
        view.m_userIDs.emplace(Lower(name), Id(r, 0));
    });
    Each(*db, "SELECT WorkstationID, WorkstationUUID, ComputerName FROM Workstations", [&](const Jet::Recordset& r) {
        const std::string uuid = Jet::IsNull(r.Field(1)) ? std::string() : Jet::ToText(r.Field(1));
        view.m_workstationIDs.emplace(Lower(uuid), Id(r, 0));
        view.workstations.push_back({Id(r, 0), uuid, Jet::IsNull(r.Field(2)) ? std::string() : Jet::ToText(r.Field(2))});
    });
    db->Close();
    return view;
}

// The highest id counts as the newest. With version 3 released, 5 released but revoked and 6 not
// yet released, the answer is 3.
int32_t RepositoryView::Best(int32_t frontendID) const {
    int32_t best = 0;
    for (const auto& [id, version] : versions)
        if (version.frontendID == frontendID && version.released && !version.revoked) best = std::max(best, id);
    return best;
}

// Members are (group, member) pairs and the grants (frontend, group) pairs, so the group is what
// joins them. One group that has both the member and the grant is enough; several change nothing.
bool RepositoryView::GrantedToGroupOf(int32_t frontendID, const Pairs& members, int32_t member) const {
    for (const auto& [group, who] : members)
        if (who == member && !m_boundGroups.count(group) && m_frontendGroups.count({frontendID, group})) return true;
    return false;
}

bool RepositoryView::AllowedToWorkstation(int32_t frontendID, int32_t workstationID) const {
    return m_frontendGroups.count({frontendID, m_everyone}) || m_frontendWorkstations.count({frontendID, workstationID}) ||
           GrantedToGroupOf(frontendID, m_groupWorkstations, workstationID);
}

// Whatever the workstation is allowed, its user is allowed too, so the answer for one user can
// differ between workstations.
bool RepositoryView::AllowedToUser(int32_t frontendID, int32_t userID, int32_t workstationID) const {
    return AllowedToWorkstation(frontendID, workstationID) || m_frontendUsers.count({frontendID, userID}) ||
           GrantedToGroupOf(frontendID, m_groupUsers, userID);
}

int32_t RepositoryView::UserID(const std::string& name) const {
    const auto found = m_userIDs.find(Lower(name));
    return found == m_userIDs.end() ? 0 : found->second;
}

int32_t RepositoryView::WorkstationID(const std::string& uuid) const {
    const auto found = m_workstationIDs.find(Lower(uuid));
    return found == m_workstationIDs.end() ? 0 : found->second;
}

// An unknown id still gives a readable text, as "user #7".
std::string RepositoryView::UserName(int32_t userID) const {
    const auto found = m_userNames.find(userID);
    return found == m_userNames.end() ? "user #" + std::to_string(userID) : found->second;
}
