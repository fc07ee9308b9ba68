/*
 * Answers repository lookups from a shared memo when one is current, and straight from the
 * repository otherwise. A RepositoryMemo made by a caller is only a scope: its constructor points
 * Current() at the object owned by Kept(), and that object, not the scope, holds the rows, rules
 * and counts. The static lookups fetch Current(), load what is missing into its members and answer
 * from there. Reusable() decides whether the kept object serves again or is replaced.
 */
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
    // A fresh memo looks at the file now: what it reads through the tables
    // kept between memos (GrantTables) is then read again after any commit.
    const RepositoryChanges::Stamp stamp = RepositoryChanges::Now(
        reuse == Reuse::Fresh ? RepositoryChanges::Others::LookNow : RepositoryChanges::Others::LookedAtLately);
    const int64_t now = Util::MonotonicMs();
    std::unique_ptr<RepositoryMemo>& kept = Kept();
    // Reuse needs all of these at once: the caller allows it, the stamp has its database set and
    // is unchanged, the memo is young enough and knows few enough users. A memo made at 10000 ms
    // still serves at 11999 ms, but not at 12000 ms.
    if (reuse == Reuse::WhileUnchanged && kept && stamp.database && kept->m_stamp == stamp &&
        now - kept->m_madeMs < KeptForMs &&
        kept->m_rules.UsersKnown() < KeptUsers)
        return kept.get();
    // This destroys the old memo. It relies on the constructor coming here only while Current() is
    // null, so no pointer to the old object is left there.
    kept.reset(new RepositoryMemo(KeptTag{}));
    // The stamp was taken before anything is read through this memo, so a change during the
    // reading can still show as a different stamp at the next comparison.
    kept->m_stamp = stamp;
    kept->m_madeMs = now;
    return kept.get();
}

RepositoryMemo::RepositoryMemo(Reuse reuse) {
    // A nested scope leaves m_current false, so its end does not clear the pointer the outer scope
    // set.
    if (Current()) return;
    Current() = Reusable(reuse);
    m_current = true;
}

RepositoryMemo::~RepositoryMemo() {
    // Only the pointer goes; the memo stays in Kept() for the next scope. The kept object has
    // m_current false itself, so destroying it leaves Current() alone.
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
    // Counted once per memo. The limit itself is not yet many: 200 rows still load in one go, 201
    // are asked one by one.
    if (!m_manyVersions)
        m_manyVersions = Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT COUNT(*) FROM FrontendVersions", int64_t{0})) >
                         ManyVersions;
    return *m_manyVersions;
}

int32_t RepositoryMemo::FindBestFrontendVersion(int32_t FrontendID) {
    RepositoryMemo* memo = Current();
    if (!memo) return GlobalsServer::FindBestFrontendVersion(FrontendID);
    if (!memo->m_allBest && !memo->HasManyVersions()) {
        // One query serves all frontends: if 12 and 15 are a frontend's usable versions, MAX gives
        // 15. A frontend with none forms no group and so gets no entry.
        auto rs = Globals::OpenRecordset(
            std::string("SELECT FrontendID, MAX(FrontendVersionID) FROM FrontendVersions WHERE ") +
            GlobalsServer::UsableVersionCondition + " GROUP BY FrontendID");
        for (; !rs->IsEOF(); rs->MoveNext())
            memo->m_best[static_cast<int32_t>(Jet::ToLong(rs->Field(0)))] = static_cast<int32_t>(Jet::ToLong(rs->Field(1)));
        rs->Close();
        // Set last, so a query that throws midway leaves the flag off and the next call loads
        // again.
        memo->m_allBest = true;
    }
    const auto found = memo->m_best.find(FrontendID);
    if (found != memo->m_best.end()) return found->second;
    // With everything loaded, a missing entry means no usable version, and no further query is
    // needed.
    if (memo->m_allBest) return 0;
    return memo->m_best.emplace(FrontendID, GlobalsServer::FindBestFrontendVersion(FrontendID)).first->second;
}

namespace {
// FrontendOf and LoadFrontends read these columns by position, so a column added or moved here
// needs the Field numbers changed with it.
constexpr const char* FrontendColumns =
    "SELECT FrontendID, OnDemandUpdate, DestinationLocation, FrontendName, SourceFilename, IconFile, "
    "CustomDestinationLocation, AllowedAccessVersions, MDWPath, DesktopIconName, MenuIconName FROM Frontends";

RepositoryMemo::FrontendRow FrontendOf(const std::shared_ptr<Jet::Recordset>& rs) {
    RepositoryMemo::FrontendRow row;
    row.exists = true;
    row.onDemand = Jet::ToBool(rs->Field(1));
    const Jet::Value destination = rs->Field(2);
    if (!Jet::IsNull(destination)) row.destination = static_cast<int32_t>(Jet::ToLong(destination));
    row.name = Jet::ToText(rs->Field(3));
    row.mainName = Jet::ToText(rs->Field(4));
    row.iconFile = Jet::ToText(rs->Field(5));
    row.custom = Jet::ToText(rs->Field(6));
    row.allowedAccessVersions = Jet::ToText(rs->Field(7));
    row.mdwPath = Jet::ToText(rs->Field(8));
    row.desktopIconName = Jet::ToText(rs->Field(9));
    row.menuIconName = Jet::ToText(rs->Field(10));
    return row;
}
}  // namespace

void RepositoryMemo::LoadFrontends() {
    std::vector<int32_t> ids;
    auto rs = Globals::OpenRecordset(FrontendColumns);
    for (; !rs->IsEOF(); rs->MoveNext()) {
        const int32_t id = static_cast<int32_t>(Jet::ToLong(rs->Field(0)));
        // Kept apart from the map, which sorts by id, to preserve the order of the query.
        ids.push_back(id);
        m_frontends[id] = FrontendOf(rs);
    }
    rs->Close();
    // m_frontendIDs doubles as the loaded mark, so it is filled last: after a throw it is still
    // unset, and the next call reads again and overwrites the rows by id.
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
        // All frontends are loaded by now, so an id not found gets a default row, with exists
        // false.
        return found == memo->m_frontends.end() ? FrontendRow{} : found->second;
    }
    FrontendRow row;
    auto rs = Globals::OpenRecordset(std::string(FrontendColumns) + " WHERE FrontendID = ?", {int64_t{FrontendID}});
    if (!rs->IsEOF()) row = FrontendOf(rs);
    rs->Close();
    return row;
}

namespace {
constexpr const char* VersionColumns =
    "SELECT FrontendVersionID, FrontendID, Released, Revoked, RequiredUpdate, FriendlyVersionNumber FROM FrontendVersions";

RepositoryMemo::VersionRow VersionOf(const std::shared_ptr<Jet::Recordset>& rs) {
    RepositoryMemo::VersionRow row;
    row.exists = true;
    row.frontendID = static_cast<int32_t>(Jet::ToLong(rs->Field(1)));
    row.released = Jet::ToBool(rs->Field(2));
    row.revoked = Jet::ToBool(rs->Field(3));  // a Null counts as not revoked
    row.required = Jet::ToBool(rs->Field(4));
    row.friendly = Jet::ToText(rs->Field(5));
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
    // An id without a row is stored too, with exists false, so asking for it again costs no second
    // query.
    return memo->m_versions.emplace(FrontendVersionID, ReadVersion(FrontendVersionID)).first->second;
}

int32_t RepositoryMemo::FileCount(int32_t FrontendVersionID, const std::function<int32_t()>& compute) {
    RepositoryMemo* memo = Current();
    if (!memo) return compute();
    const auto found = memo->m_fileCounts.find(FrontendVersionID);
    if (found != memo->m_fileCounts.end()) return found->second;
    // Nothing is stored until compute returns: if it throws, the caller gets the error and the
    // next call computes again.
    const int32_t count = compute();
    memo->m_fileCounts.emplace(FrontendVersionID, count);
    return count;
}

std::string RepositoryMemo::RepositoryPath() {
    RepositoryMemo* memo = Current();
    if (!memo) return GlobalsServer::RepositoryPath();
    // The optional tells "not read yet" from an empty path, which is remembered like any other.
    if (!memo->m_repositoryPath) memo->m_repositoryPath = GlobalsServer::RepositoryPath();
    return *memo->m_repositoryPath;
}

namespace {
// The memo's answer when there is a memo and it can answer; otherwise the
// single lookup's, which reports an error of the repository as it always has.
template <typename FromMemo, typename Single>
auto MemoOrSingle(bool memo, const FromMemo& fromMemo, const Single& single) -> decltype(single()) {
    if (memo) {
        try {
            return fromMemo();
        } catch (...) {
            // Asked again below.
        }
    }
    return single();
}
}  // namespace

std::string RepositoryMemo::GetFriendlyVersionNumber(int32_t FrontendVersionID) {
    return MemoOrSingle(
        Current() != nullptr, [&] { return Version(FrontendVersionID).friendly; },
        [&] { return GlobalsServer::GetFriendlyVersionNumber(FrontendVersionID); });
}

int32_t RepositoryMemo::GetFrontendIDFromVersionID(int32_t FrontendVersionID) {
    return MemoOrSingle(
        Current() != nullptr,
        [&] {
            const VersionRow version = Version(FrontendVersionID);
            return version.exists ? version.frontendID : 0;
        },
        [&] { return GlobalsServer::GetFrontendIDFromVersionID(FrontendVersionID); });
}

int32_t RepositoryMemo::GetUserIDFromUsername(const std::string& Username) {
    RepositoryMemo* memo = Current();
    // memo is dereferenced only inside the first lambda, which MemoOrSingle runs only when memo is
    // not null.
    return MemoOrSingle(
        memo != nullptr, [&] { return memo->m_rules.UserIDOf(Username); },
        [&] { return GlobalsServer::GetUserIDFromUsername(Username); });
}
