/*
 * Turns a frontend's ID into work for the transfer cache. WantsOf picks the best version and the
 * usable one before it, reads both through VersionFiles and matches their files by name, so that a
 * want carries the new file's path and digest and at most one base. Prepare hands these wants on
 * one by one. Nothing is kept here between calls.
 */
#include "FramesAhead.h"

#include <sys/stat.h>

#include "GlobalsDatabase.h"
#include "GlobalsServerRules.h"
#include "RepositoryMemo.h"
#include "UtilText.h"
#include "VersionFiles.h"

namespace {
bool IsRegularFile(const std::string& path) {
    // lstat does not follow a symbolic link, so a link is refused even when it points to a regular
    // file, as in the deployment's own check.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The newest usable version of the frontend before the given one; 0 when none.
int32_t VersionBefore(int32_t FrontendID, int32_t FrontendVersionID) {
    // With usable versions 3, 5 and 8, asking before 8 gives 5: the descending order puts the
    // nearest one first.
    return static_cast<int32_t>(Jet::ToLong(Globals::GetSingleValueFromQuery(
        std::string("SELECT FrontendVersionID FROM FrontendVersions WHERE FrontendID = ? AND FrontendVersionID < ? "
                    "AND ") +
            GlobalsServer::UsableVersionCondition + " ORDER BY FrontendVersionID DESC",
        Jet::Value(int64_t{0}), {int64_t{FrontendID}, int64_t{FrontendVersionID}})));
}

// The files a full deployment of the version sends with a recorded digest: the main file, then the further ones.
std::vector<VersionFiles::Further> DigestedFiles(const VersionFiles& files) {
    std::vector<VersionFiles::Further> digested;
    if (files.mainExists && !files.DigestOf(files.mainName).empty())
        digested.push_back({files.mainName, files.DigestOf(files.mainName)});
    for (const VersionFiles::Further& further : files.further) {
        // The main file may be listed here too, perhaps in other case; it must not be added twice.
        if (further.md5.empty() || Util::LCase(further.name) == Util::LCase(files.mainName)) continue;
        digested.push_back(further);
    }
    return digested;
}
}  // namespace

namespace FramesAhead {
std::vector<TransferCache::Want> WantsOf(int32_t FrontendID) {
    std::vector<TransferCache::Want> wants;
    const RepositoryMemo::FrontendRow frontend = RepositoryMemo::Frontend(FrontendID);
    const int32_t newest = frontend.exists ? RepositoryMemo::FindBestFrontendVersion(FrontendID) : 0;
    if (newest <= 0) return wants;
    const std::shared_ptr<const VersionFiles> files = VersionFiles::Of(FrontendID, newest, frontend);
    if (!files->refusal.empty()) return wants;
    const int32_t before = VersionBefore(FrontendID, newest);
    const std::shared_ptr<const VersionFiles> older = before > 0 ? VersionFiles::Of(FrontendID, before, frontend) : nullptr;
    for (const VersionFiles::Further& file : DigestedFiles(*files)) {
        TransferCache::Want want{files->versionFolder + file.name, file.md5, {}};
        if (!IsRegularFile(want.source)) continue;
        // A refused older version costs only the patches: its files are still wanted, without a
        // base.
        if (older && older->refusal.empty()) {
            TransferCache::Base base;
            base.md5 = older->DigestOf(file.name);
            base.serverPath = older->versionFolder + file.name;
            if (!base.md5.empty() && IsRegularFile(base.serverPath)) want.bases.push_back(std::move(base));
        }
        wants.push_back(std::move(want));
    }
    return wants;
}

void Prepare(int32_t FrontendID) {
    // An exception for one want leaves the later ones unasked.
    for (const TransferCache::Want& want : WantsOf(FrontendID)) TransferCache::Current().Prepare(want);
}
}  // namespace FramesAhead
