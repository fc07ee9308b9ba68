/*
 * Serves the facts of a frontend from a map and, on a miss, fills them with two queries around the
 * choice of the latest version. Changes in the database stay unseen until Clear empties the map.
 */
#include "FrontendListCache.h"

#include "BoundGridValues.h"
#include "GlobalsDatabase.h"
#include "GlobalsServerRules.h"

const FrontendListCache::Facts& FrontendListCache::Of(int32_t FrontendID) {
    const auto found = m_facts.find(FrontendID);
    if (found != m_facts.end()) return found->second;
    // Adding further frontends leaves this reference valid, since unordered_map does not move its
    // elements when it grows; Clear ends it.
    return m_facts.emplace(FrontendID, Read(FrontendID)).first->second;
}

FrontendListCache::Facts FrontendListCache::Read(int32_t FrontendID) {
    Facts facts;
    // Set first, so that they stand when there is no latest version or its record is not found.
    facts.VersionNumber = Variant(NoVersionText);
    facts.ReleaseDate = Variant(NoDateText);
    auto frontend =
        Globals::OpenRecordset("SELECT IsAvailable, IconFile FROM Frontends WHERE FrontendID = ?", {int64_t{FrontendID}});
    if (!frontend->IsEOF()) {
        // A Null IsAvailable is not a lock-out: only a stored False is.
        const Jet::Value available = frontend->Field("IsAvailable");
        facts.LockedOut = !Jet::IsNull(available) && !Jet::ToBool(available);
        facts.IconFile = Jet::ToText(frontend->Field("IconFile"));
    }
    frontend->Close();
    facts.LatestVersionID = GlobalsServer::FindBestFrontendVersion(FrontendID);
    if (facts.LatestVersionID == 0) return facts;
    auto version = Globals::OpenRecordset(
        "SELECT FriendlyVersionNumber, CommitDate FROM FrontendVersions WHERE FrontendVersionID = ?",
        {int64_t{facts.LatestVersionID}});
    if (!version->IsEOF()) {
        facts.VersionNumber = Variant(Jet::ToText(version->Field("FriendlyVersionNumber")));
        facts.ReleaseDate = BoundGridValues::ToVariant(version->Field("CommitDate"));
    }
    version->Close();
    return facts;
}
