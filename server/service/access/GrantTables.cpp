#include "GrantTables.h"

#include <algorithm>
#include <variant>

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

// Pairs of the first two columns of every row, sorted. The rows are taken
// as they are stepped (a recordset would first hold each row of the tables
// of every user of the site as values of its own) and sorted here (the
// database's order by a column walks its index and looks up each row).
void ReadPairs(const std::string& sql, std::vector<std::pair<int32_t, int32_t>>& pairs) {
    Globals::ForEachRow(sql, [&](const std::vector<Jet::Value>& row) { pairs.emplace_back(Int(row[0]), Int(row[1])); });
    std::sort(pairs.begin(), pairs.end());
}

bool NameLess(std::string_view a, std::string_view b) { return Jet::CompareText(a, b) < 0; }

std::shared_ptr<const GrantTables::Users> ReadUsers() {
    auto users = std::make_shared<GrantTables::Users>();
    // In the order of the names' index, which the column's collation keeps
    // (the order IdsOf searches), a name's rows in table order (UserID is
    // the row's key): sorting tens of thousands of names here, comparing
    // them character by character, took as long as reading them. A
    // database whose order differs after all is sorted here.
    Globals::ForEachRow("SELECT WindowsUsername, UserID FROM Users WHERE WindowsUsername IS NOT NULL "
                        "ORDER BY WindowsUsername, UserID",
                        [&](const std::vector<Jet::Value>& row) {
                            const size_t offset = users->names.size();
                            if (const std::string* text = std::get_if<std::string>(&row[0])) users->names += *text;
                            else users->names += Jet::ToText(row[0]);
                            users->ids.push_back({static_cast<uint32_t>(offset),
                                                  static_cast<uint32_t>(users->names.size() - offset), Int(row[1])});
                        });
    const auto byNameThenRow = [&](const GrantTables::Users::Name& a, const GrantTables::Users::Name& b) {
        const int order = Jet::CompareText(users->NameOf(a), users->NameOf(b));
        return order < 0 || (order == 0 && a.userID < b.userID);
    };
    if (!std::is_sorted(users->ids.begin(), users->ids.end(), byNameThenRow))
        std::sort(users->ids.begin(), users->ids.end(), byNameThenRow);
    ReadPairs("SELECT UserID, FrontendID FROM FrontendUsers", users->direct);
    ReadPairs("SELECT GroupUsers.UserID, GroupUsers.GroupID FROM GroupUsers INNER JOIN Groups ON "
              "GroupUsers.GroupID = Groups.GroupID WHERE Groups.WindowsGroupName IS NULL",
              users->groups);
    std::vector<std::pair<int32_t, int32_t>> groupFrontends;
    ReadPairs("SELECT FrontendGroups.GroupID, FrontendGroups.FrontendID FROM FrontendGroups INNER JOIN Groups ON "
              "FrontendGroups.GroupID = Groups.GroupID WHERE Groups.WindowsGroupName IS NULL",
              groupFrontends);
    for (const auto& [group, frontend] : groupFrontends) users->groupFrontends[group].push_back(frontend);
    // Kept for as long as the repository stays unchanged, for every user of the site: no room beyond the rows.
    users->names.shrink_to_fit();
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
                                  [&](const Name& id, std::string_view wanted) { return NameLess(NameOf(id), wanted); });
    for (; entry != ids.end() && !NameLess(name, NameOf(*entry)); ++entry) found.push_back(entry->userID);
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
