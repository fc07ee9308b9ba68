#include "GrantTables.h"

#include <algorithm>

#include "GlobalsDatabase.h"
#include "RepositoryChanges.h"
#include "TextCompare.h"

namespace {
uint64_t g_allUsersReads = 0;

// What was read, with the stamp of the repository it was read from.
template <typename Table>
struct Kept {
    RepositoryChanges::Stamp stamp;
    std::shared_ptr<const Table> table;

    template <typename Read>
    std::shared_ptr<const Table> Get(const Read& read) {
        const RepositoryChanges::Stamp now = RepositoryChanges::Now();
        if (!table || !now.database || !(stamp == now)) {
            table = read();
            stamp = now;
        }
        return table;
    }
};

int32_t Int(const Jet::Value& value) { return static_cast<int32_t>(Jet::ToLong(value)); }

// Pairs of the first two columns of every row.
void ReadPairs(const std::string& sql, std::vector<std::pair<int32_t, int32_t>>& pairs) {
    auto rs = Globals::OpenRecordset(sql);
    for (; !rs->IsEOF(); rs->MoveNext()) pairs.emplace_back(Int(rs->Field(0)), Int(rs->Field(1)));
    rs->Close();
}

bool NameLess(std::string_view a, std::string_view b) { return Jet::CompareText(a, b) < 0; }

std::shared_ptr<const GrantTables::Users> ReadUsers() {
    auto users = std::make_shared<GrantTables::Users>();
    auto rs = Globals::OpenRecordset("SELECT WindowsUsername, UserID FROM Users ORDER BY rowid");
    for (; !rs->IsEOF(); rs->MoveNext())
        if (!Jet::IsNull(rs->Field(0))) users->ids.emplace_back(Jet::ToText(rs->Field(0)), Int(rs->Field(1)));
    rs->Close();
    std::stable_sort(users->ids.begin(), users->ids.end(),
                     [](const auto& a, const auto& b) { return NameLess(a.first, b.first); });
    ReadPairs("SELECT UserID, FrontendID FROM FrontendUsers ORDER BY UserID", users->direct);
    ReadPairs("SELECT GroupUsers.UserID, GroupUsers.GroupID FROM GroupUsers INNER JOIN Groups ON "
              "GroupUsers.GroupID = Groups.GroupID WHERE Groups.WindowsGroupName IS NULL ORDER BY GroupUsers.UserID",
              users->groups);
    std::vector<std::pair<int32_t, int32_t>> groupFrontends;
    ReadPairs("SELECT FrontendGroups.GroupID, FrontendGroups.FrontendID FROM FrontendGroups INNER JOIN Groups ON "
              "FrontendGroups.GroupID = Groups.GroupID WHERE Groups.WindowsGroupName IS NULL",
              groupFrontends);
    for (const auto& [group, frontend] : groupFrontends) users->groupFrontends[group].push_back(frontend);
    // Kept for as long as the repository stays unchanged, for every user of the site: no room beyond the rows.
    users->ids.shrink_to_fit();
    users->direct.shrink_to_fit();
    users->groups.shrink_to_fit();
    ++g_allUsersReads;
    return users;
}

std::shared_ptr<const GrantTables::Workstations> ReadWorkstations() {
    auto grants = std::make_shared<GrantTables::Workstations>();
    ReadPairs("SELECT WorkstationID, FrontendID FROM FrontendWorkstations", *grants);
    ReadPairs("SELECT GroupWorkstations.WorkstationID, FrontendGroups.FrontendID FROM (FrontendGroups INNER JOIN "
              "Groups ON FrontendGroups.GroupID = Groups.GroupID) INNER JOIN GroupWorkstations ON Groups.GroupID = "
              "GroupWorkstations.GroupID WHERE Groups.WindowsGroupName IS NULL",
              *grants);
    std::sort(grants->begin(), grants->end());
    grants->shrink_to_fit();
    return grants;
}
}  // namespace

std::vector<int32_t> GrantTables::Users::IdsOf(std::string_view name) const {
    std::vector<int32_t> found;
    auto entry = std::lower_bound(ids.begin(), ids.end(), name,
                                  [](const auto& id, std::string_view wanted) { return NameLess(id.first, wanted); });
    for (; entry != ids.end() && !NameLess(name, entry->first); ++entry) found.push_back(entry->second);
    return found;
}

void GrantTables::AddIdsOf(const std::vector<std::pair<int32_t, int32_t>>& pairs, int32_t key,
                           std::vector<int32_t>& ids) {
    const auto byKey = [](const std::pair<int32_t, int32_t>& pair, int32_t wanted) { return pair.first < wanted; };
    for (auto pair = std::lower_bound(pairs.begin(), pairs.end(), key, byKey); pair != pairs.end() && pair->first == key;
         ++pair)
        ids.push_back(pair->second);
}

void GrantTables::Users::AddDirect(int32_t userID, std::vector<int32_t>& frontends) const {
    AddIdsOf(direct, userID, frontends);
}

void GrantTables::Users::AddOwnGroups(int32_t userID, std::vector<int32_t>& frontends) const {
    std::vector<int32_t> ownGroups;
    AddIdsOf(groups, userID, ownGroups);
    for (int32_t group : ownGroups) {
        const auto granted = groupFrontends.find(group);
        if (granted != groupFrontends.end())
            frontends.insert(frontends.end(), granted->second.begin(), granted->second.end());
    }
}

std::shared_ptr<const GrantTables::Users> GrantTables::AllUsers() {
    static Kept<Users> kept;
    return kept.Get(ReadUsers);
}

std::shared_ptr<const GrantTables::Workstations> GrantTables::AllWorkstations() {
    static Kept<Workstations> kept;
    return kept.Get(ReadWorkstations);
}

uint64_t GrantTables::AllUsersReads() { return g_allUsersReads; }
