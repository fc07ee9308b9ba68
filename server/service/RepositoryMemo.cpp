#include "RepositoryMemo.h"

#include "GlobalsDatabase.h"
#include "GlobalsServerRules.h"

namespace {
// The value remembered under key, or the one lookup computes (and remembers
// when a memo is current).
template <typename Map, typename Key, typename Lookup>
auto Remembered(Map* map, const Key& key, Lookup lookup) {
    if (!map) return lookup();
    const auto found = map->find(key);
    if (found != map->end()) return found->second;
    auto value = lookup();
    map->emplace(key, value);
    return value;
}
}  // namespace

RepositoryMemo*& RepositoryMemo::Current() {
    static RepositoryMemo* current = nullptr;
    return current;
}

RepositoryMemo::RepositoryMemo() {
    if (Current()) return;
    Current() = this;
    m_current = true;
}

RepositoryMemo::~RepositoryMemo() {
    if (m_current) Current() = nullptr;
}

bool RepositoryMemo::IsFrontendForEveryone(int32_t FrontendID) {
    RepositoryMemo* memo = Current();
    return Remembered(memo ? &memo->m_everyone : nullptr, FrontendID,
                      [&] { return GlobalsServer::IsFrontendForEveryone(FrontendID); });
}

bool RepositoryMemo::IsFrontendAllowedForUser(int32_t FrontendID, const std::string& Username) {
    RepositoryMemo* memo = Current();
    return Remembered(memo ? &memo->m_user : nullptr, std::make_pair(FrontendID, Username),
                      [&] { return GlobalsServer::IsFrontendAllowedForUser(FrontendID, Username); });
}

bool RepositoryMemo::IsFrontendAllowedForWorkstation(int32_t FrontendID, int32_t WorkstationID) {
    RepositoryMemo* memo = Current();
    return Remembered(memo ? &memo->m_workstation : nullptr, std::make_pair(FrontendID, WorkstationID),
                      [&] { return GlobalsServer::IsFrontendAllowedForWorkstation(FrontendID, WorkstationID); });
}

int32_t RepositoryMemo::FindBestFrontendVersion(int32_t FrontendID) {
    RepositoryMemo* memo = Current();
    return Remembered(memo ? &memo->m_best : nullptr, FrontendID,
                      [&] { return GlobalsServer::FindBestFrontendVersion(FrontendID); });
}

std::vector<int32_t> RepositoryMemo::FrontendIDs() {
    auto lookup = [] { return Globals::GetRecordsetAsLongVector("SELECT FrontendID FROM Frontends"); };
    RepositoryMemo* memo = Current();
    if (!memo) return lookup();
    if (!memo->m_frontendIDs) memo->m_frontendIDs = lookup();
    return *memo->m_frontendIDs;
}

RepositoryMemo::VersionRow RepositoryMemo::Version(int32_t FrontendVersionID) {
    RepositoryMemo* memo = Current();
    return Remembered(memo ? &memo->m_versions : nullptr, FrontendVersionID, [&] {
        VersionRow row;
        auto rs = Globals::OpenRecordset(
            "SELECT FrontendID, Released, Revoked, RequiredUpdate FROM FrontendVersions WHERE FrontendVersionID = ?",
            {int64_t{FrontendVersionID}});
        if (!rs->IsEOF()) {
            row.exists = true;
            row.frontendID = static_cast<int32_t>(Jet::ToLong(rs->Field("FrontendID")));
            row.released = Jet::ToBool(rs->Field("Released"));
            // A Null counts as not revoked.
            row.revoked = Jet::ToBool(rs->Field("Revoked"));
            row.required = Jet::ToBool(rs->Field("RequiredUpdate"));
        }
        rs->Close();
        return row;
    });
}

RepositoryMemo::FrontendRow RepositoryMemo::Frontend(int32_t FrontendID) {
    RepositoryMemo* memo = Current();
    return Remembered(memo ? &memo->m_frontends : nullptr, FrontendID, [&] {
        FrontendRow row;
        auto rs = Globals::OpenRecordset("SELECT OnDemandUpdate FROM Frontends WHERE FrontendID = ?",
                                         {int64_t{FrontendID}});
        if (!rs->IsEOF()) {
            row.exists = true;
            row.onDemand = Jet::ToBool(rs->Field("OnDemandUpdate"));
        }
        rs->Close();
        return row;
    });
}

int32_t RepositoryMemo::FileCount(int32_t FrontendVersionID, const std::function<int32_t()>& compute) {
    RepositoryMemo* memo = Current();
    return Remembered(memo ? &memo->m_fileCounts : nullptr, FrontendVersionID, compute);
}
