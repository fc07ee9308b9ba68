/*
 * Brings the data folders of the earlier layout to their new places, then corrects the paths
 * stored in the databases. The moves come first because the databases are then opened where they
 * now lie. Both earlier frontend folders end up in the same new one, so each database gets two
 * rewrites with the same target.
 */
#include "EarlierWorkstationData.h"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "EarlierInstallation.h"
#include "GlobalsLog.h"
#include "MachineRoot.h"
#include "Places.h"
#include "platform/jet/Database.h"
#include "platform/jet/JetValue.h"

namespace EarlierWorkstationData {
namespace {
// lstat does not follow a link, so a link whose target is gone still counts as existing.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}
}  // namespace

// Rewrites the start of each matching path and keeps the rest. With from "/a/" and to "/b/c/",
// length(?1) is 3, so "/a/x/f.mdb" keeps "x/f.mdb" from position 4 and becomes "/b/c/x/f.mdb".
// Comparing with substr instead of a pattern keeps "%" and "_" in folder names literal, and the
// binary collation makes case count.
void FollowFolders(const std::string& databasePath, const std::string& from, const std::string& to) {
    auto database = Jet::Database::Open(databasePath);
    database->Execute(
        "UPDATE DeployedFrontends SET FrontendLocation = ?2 || substr(FrontendLocation, length(?1) + 1) "
        "WHERE substr(FrontendLocation, 1, length(?1)) = ?1 COLLATE BINARY",
        {from, to});
    database->Close();
}

void TakeOver() {
    const std::string client = Places::MachineData() + Places::WorkstationFolder;
    const std::string earlierCommon =
        MachineRoot::Under(Places::EarlierCommonDataBelowRoot) + Places::WorkstationFolder;
    const std::string earlierProgramFiles =
        MachineRoot::Under(Places::EarlierProgramFilesBelowRoot) + Places::WorkstationFolder + "Frontends/";
    const std::string earlierOwn = Places::EarlierPrograms() + "QAVClient.mdb";
    const std::string own = Places::State() + "QAVClient.mdb";
    // With none of the three earlier places present, no database is opened and nothing is logged.
    if (!Exists(earlierCommon) && !Exists(earlierProgramFiles) && !Exists(earlierOwn)) return;

    EarlierInstallation::MoveInto(earlierOwn, own);
    EarlierInstallation::MoveInto(earlierCommon, client);
    EarlierInstallation::MoveInto(earlierProgramFiles, client + "Frontends/");
    EarlierInstallation::RemoveEmptyFolders(earlierCommon, MachineRoot::Under(Places::EarlierCommonDataBelowRoot));
    EarlierInstallation::RemoveEmptyFolders(earlierProgramFiles,
                                            MachineRoot::Under(Places::EarlierProgramFilesBelowRoot));

    // The rows name the folders as the earlier service saw them (an image is
    // installed from beside it).
    const std::vector<std::pair<std::string, std::string>> moved = {
        {earlierCommon + "Frontends/", client + "Frontends/"}, {earlierProgramFiles, client + "Frontends/"}};
    for (const std::string& database : {own, client + "QAVClient.mdb"}) {
        // Either database may be absent, and a missing one is skipped before the open.
        if (!Exists(database)) continue;
        for (const auto& [from, to] : moved)
            FollowFolders(database, MachineRoot::AsSeenInside(from), MachineRoot::AsSeenInside(to));
        Globals::LogMessage("The folders of the versions and copies in \"" + database + "\" name their new places");
    }
}
}  // namespace EarlierWorkstationData
