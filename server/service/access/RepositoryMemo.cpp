#include "RepositoryMemo.h"

#include "GlobalsDatabase.h"
#include "GlobalsServerRepository.h"
#include "GlobalsServerRules.h"
#include "TimeScale.h"

RepositoryMemo*& RepositoryMemo::Current() {
    static RepositoryMemo* current = nullptr;
    return current;
}

std::unique_ptr<RepositoryMemo>& RepositoryMemo::Kept() {
    static std::unique_ptr<RepositoryMemo> kept;
    return kept;
}

RepositoryMemo* RepositoryMemo::Reusable(Reuse reuse) {
    const RepositoryChanges::Stamp stamp = RepositoryChanges::Now();
    const int64_t now = Util::MonotonicMs();
    std::unique_ptr<RepositoryMemo>& kept = Kept();
    if (reuse == Reuse::WhileUnchanged && kept && stamp.database && kept->m_stamp == stamp &&
        now - kept->m_madeMs < KeptForMs &&
        kept->m_rules.UsersKnown() < KeptUsers)
        return kept.get();
    kept.reset(new RepositoryMemo(KeptTag{}));
    kept->m_stamp = stamp;
    kept->m_madeMs = now;
    return kept.get();
}

RepositoryMemo::RepositoryMemo(Reuse reuse) {
    if (Current()) return;
    Current() = Reusable(reuse);
    m_current = true;
}

RepositoryMemo::~RepositoryMemo() {
    if (m_current) Current() = nullptr;
}

bool RepositoryMemo::IsFrontendForEveryone(int32_t FrontendID) {
    RepositoryMemo* memo = Current();
    if (!memo) return GlobalsServer::IsFrontendForEveryone(FrontendID);
    return memo->m_rules.IsFrontendForEveryone(FrontendID);
}

bool RepositoryMemo::IsFrontendAllowedForUser(int32_t FrontendID, const std::string& Username) {
    RepositoryMemo* memo = Current();
    if (!memo) return GlobalsServer::IsFrontendAllowedForUser(FrontendID, Username);
    return memo->m_rules.IsFrontendAllowedForUser(FrontendID, Username);
}

bool RepositoryMemo::IsFrontendAllowedForWorkstation(int32_t FrontendID, int32_t WorkstationID) {
    RepositoryMemo* memo = Current();
    if (!memo) return GlobalsServer::IsFrontendAllowedForWorkstation(FrontendID, WorkstationID);
    return memo->m_rules.IsFrontendAllowedForWorkstation(FrontendID, WorkstationID);
}

bool RepositoryMemo::HasManyVersions() {
    if (!m_manyVersions)
        m_manyVersions = Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT COUNT(*) FROM FrontendVersions", int64_t{0})) >
                         ManyVersions;
    return *m_manyVersions;
}

int32_t RepositoryMemo::FindBestFrontendVersion(int32_t FrontendID) {
    RepositoryMemo* memo = Current();
    if (!memo) return GlobalsServer::FindBestFrontendVersion(FrontendID);
    if (!memo->m_allBest && !memo->HasManyVersions()) {
        auto rs = Globals::OpenRecordset(
            std::string("SELECT FrontendID, MAX(FrontendVersionID) FROM FrontendVersions WHERE ") +
            GlobalsServer::UsableVersionCondition + " GROUP BY FrontendID");
        for (; !rs->IsEOF(); rs->MoveNext())
            memo->m_best[static_cast<int32_t>(Jet::ToLong(rs->Field(0)))] = static_cast<int32_t>(Jet::ToLong(rs->Field(1)));
        rs->Close();
        memo->m_allBest = true;
    }
    const auto found = memo->m_best.find(FrontendID);
    if (found != memo->m_best.end()) return found->second;
    if (memo->m_allBest) return 0;
    return memo->m_best.emplace(FrontendID, GlobalsServer::FindBestFrontendVersion(FrontendID)).first->second;
}

void RepositoryMemo::LoadFrontends() {
    std::vector<int32_t> ids;
    auto rs = Globals::OpenRecordset("SELECT FrontendID, OnDemandUpdate FROM Frontends");
    for (; !rs->IsEOF(); rs->MoveNext()) {
        const int32_t id = static_cast<int32_t>(Jet::ToLong(rs->Field(0)));
        ids.push_back(id);
        m_frontends[id] = FrontendRow{true, Jet::ToBool(rs->Field(1))};
    }
    rs->Close();
    m_frontendIDs = std::move(ids);
}

std::vector<int32_t> RepositoryMemo::FrontendIDs() {
    RepositoryMemo* memo = Current();
    if (!memo) return Globals::GetRecordsetAsLongVector("SELECT FrontendID FROM Frontends");
    if (!memo->m_frontendIDs) memo->LoadFrontends();
    return *memo->m_frontendIDs;
}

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
constexpr const char* VersionColumns = "SELECT FrontendVersionID, FrontendID, Released, Revoked, RequiredUpdate FROM FrontendVersions";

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
    m_allVersions = true;
}

RepositoryMemo::VersionRow RepositoryMemo::Version(int32_t FrontendVersionID) {
    RepositoryMemo* memo = Current();
    if (!memo) return ReadVersion(FrontendVersionID);
    if (!memo->m_allVersions && !memo->HasManyVersions()) memo->LoadVersions();
    const auto found = memo->m_versions.find(FrontendVersionID);
    if (found != memo->m_versions.end()) return found->second;
    if (memo->m_allVersions) return {};
    return memo->m_versions.emplace(FrontendVersionID, ReadVersion(FrontendVersionID)).first->second;
}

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
