#include "FrontendAccess.h"

#include "GlobalsDatabase.h"
#include "GlobalsServerRules.h"
#include "NTSecurityModule.h"
#include "RepositoryChanges.h"
#include "UtilIdentity.h"

#include <algorithm>

namespace {
uint64_t g_allDirectGrantsReads = 0;

std::set<int32_t> IdSet(const std::string& sql, const Jet::Params& params = {}) {
    const std::vector<int32_t> ids = Globals::GetRecordsetAsLongVector(sql, params);
    return {ids.begin(), ids.end()};
}
}  // namespace

bool FrontendAccess::IsFrontendForEveryone(int32_t FrontendID) {
    if (!m_everyone) {
        const int32_t everyone = GlobalsServer::EveryoneGroupID();
        m_everyone = everyone == 0 ? std::set<int32_t>{}
                                   : IdSet("SELECT FrontendID FROM FrontendGroups WHERE GroupID = ?", {int64_t{everyone}});
    }
    return m_everyone->count(FrontendID) > 0;
}

FrontendAccess::UserGrants& FrontendAccess::GrantsOf(const std::string& Username) {
    auto found = m_users.find(Username);
    if (found != m_users.end()) return found->second;
    // By the user's key: the grant tables are then read through their integer columns.
    UserGrants grants;
    for (int32_t userID : Globals::GetRecordsetAsLongVector("SELECT UserID FROM Users WHERE WindowsUsername = ?",
                                                              {Username})) {
        if (m_users.size() < UsersAskedSingly) {
            for (int32_t id : IdSet("SELECT FrontendID FROM FrontendUsers WHERE UserID = ?", {int64_t{userID}}))
                grants.direct.insert(id);
        } else {
            const DirectGrantList& all = DirectGrants();
            const auto byUser = [](const std::pair<int32_t, int32_t>& grant, int32_t user) { return grant.first < user; };
            for (auto grant = std::lower_bound(all.begin(), all.end(), userID, byUser);
                 grant != all.end() && grant->first == userID; ++grant)
                grants.direct.insert(grant->second);
        }
        for (int32_t id : IdSet("SELECT FrontendGroups.FrontendID FROM (GroupUsers INNER JOIN Groups ON "
                                "GroupUsers.GroupID = Groups.GroupID) INNER JOIN FrontendGroups ON Groups.GroupID = "
                                "FrontendGroups.GroupID WHERE GroupUsers.UserID = ? AND Groups.WindowsGroupName IS NULL",
                                {int64_t{userID}}))
            grants.ownGroups.insert(id);
    }
    return m_users.emplace(Username, std::move(grants)).first->second;
}

const FrontendAccess::DirectGrantList& FrontendAccess::DirectGrants() {
    if (m_directGrants) return *m_directGrants;
    struct Shared {
        RepositoryChanges::Stamp stamp;
        std::shared_ptr<const DirectGrantList> grants;
    };
    static Shared shared;
    const RepositoryChanges::Stamp stamp = RepositoryChanges::Now();
    if (!shared.grants || !stamp.database || !(shared.stamp == stamp)) {
        auto grants = std::make_shared<DirectGrantList>();
        auto rs = Globals::OpenRecordset("SELECT UserID, FrontendID FROM FrontendUsers ORDER BY UserID");
        for (; !rs->IsEOF(); rs->MoveNext())
            grants->emplace_back(static_cast<int32_t>(Jet::ToLong(rs->Field(0))),
                                 static_cast<int32_t>(Jet::ToLong(rs->Field(1))));
        rs->Close();
        ++g_allDirectGrantsReads;
        shared = Shared{stamp, std::move(grants)};
    }
    m_directGrants = shared.grants;
    return *m_directGrants;
}

uint64_t FrontendAccess::AllDirectGrantsReads() { return g_allDirectGrantsReads; }

const std::map<int32_t, std::vector<std::string>>& FrontendAccess::SystemGroupGrants() {
    if (!m_systemGroupGrants) {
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
    if (grants.direct.count(FrontendID) || grants.ownGroups.count(FrontendID)) return true;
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

bool FrontendAccess::IsFrontendAllowedForWorkstation(int32_t FrontendID, int32_t WorkstationID) {
    return GrantsOf(WorkstationID).count(FrontendID) > 0;
}
