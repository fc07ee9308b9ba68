// Room "distribution": what goes where. The decision (this file), the user's
// own decision (ServerConnClientChildDistribution.cpp), deploying versions
// and user copies (ServerConnClientDeploy.cpp, VersionFiles, the repository's
// DeploymentRecords) and start requests (ServerConnClientStart.cpp): members
// of the workstation room's classes, kept here by concern. Uses the
// workstation, upload, access and repository rooms.
//
// ServerConnClient: the distribution decision. From what the workstation
// reported holding and what the repository grants and releases, it decides
// what the workstation and the user copies it holds must lose, which versions
// it must receive, and which user copies must be made again.
#include "ServerConnClient.h"

#include "DeploymentRecords.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsServerActivityLog.h"
#include "GlobalsServerRules.h"
#include "LongVector.h"
#include "RepositoryMemo.h"
#include "ServerConnClientChild.h"

namespace {
// The versions one run sends, each with its force flag; the first entry of a
// version and its flag stand.
struct DeployList {
    LongVector versions, force;
    void Add(int32_t versionID, bool forced) {
        if (versions.Contains(versionID)) return;
        versions.Add(versionID);
        force.Add(forced ? 1 : 0);
    }
};
}  // namespace

void ServerConnClient::UpdateWorkstationFrontendList() {
    try {
        // Until its report of what it holds has ended, the workstation is
        // known to hold nothing: a round or a user's process that comes
        // meanwhile leaves it to the report's end, which decides with all of it.
        if (!m_CopiesReported) return;
        DeployList deploy;

        // Pass 1: user copies of frontends no longer allowed go.
        RemoveDisallowedUserCopies();
        // Every pass stops once the link is closing: nothing more is sent.
        if (Closing()) return;

        // Pass 2: frontends for everyone or this workstation that it lacks.
        for (int32_t FrontendID : RepositoryMemo::FrontendIDs()) {
            if (LocateDeployedFrontend(FrontendID, "", true, true)) continue;
            if (!RepositoryMemo::IsFrontendForEveryone(FrontendID) &&
                !RepositoryMemo::IsFrontendAllowedForWorkstation(FrontendID, m_WorkstationID))
                continue;
            const int32_t best = RepositoryMemo::FindBestFrontendVersion(FrontendID);
            if (best > 0) deploy.Add(best, false);
        }

        // Pass 3: workstation copies that are not the best version.
        m_Copies.ForEach([&](const ReportedCopies::Record& record) {
            if (!record->Username.empty() || Closing()) return;
            const int32_t best = RepositoryMemo::FindBestFrontendVersion(record->FrontendID);
            if (best == 0 || best == record->FrontendVersionID) return;
            if (LocateDeployedFrontendVersion(best, "")) return;
            bool force = best > record->FrontendVersionID;
            if (!force) {
                // An older best version: the held one was revoked or withdrawn.
                force = RepositoryMemo::Version(best).required;
            }
            deploy.Add(best, force);
        });

        // Pass 4: workstation copies whose file count disagrees with the
        // repository are sent again with force, an empty on-demand one not.
        const auto sendAgainWhenWanted = [&](int32_t FrontendID, int32_t FrontendVersionID, int32_t FileCount_Current) {
            const RepositoryMemo::VersionRow version = RepositoryMemo::Version(FrontendVersionID);
            if (!version.exists || version.frontendID != FrontendID) return;
            const RepositoryMemo::FrontendRow frontend = RepositoryMemo::Frontend(FrontendID);
            if (!frontend.exists) return;
            if (!frontend.onDemand || FileCount_Current >= 1) deploy.Add(FrontendVersionID, true);
        };
        m_Copies.ForEach([&](const ReportedCopies::Record& record) {
            if (!record->Username.empty() || Closing()) return;
            const int32_t n = GetFrontendVersionFileCount(record->FrontendVersionID);
            if (n == record->FileCount_Current) return;
            if (n != record->FileCount_Total && n != -1) {
                Globals::LogMessage("Consistency Error: Client thinks frontend version #" +
                                    std::to_string(record->FrontendVersionID) + " should have " +
                                    std::to_string(record->FileCount_Total) + " files instead of " + std::to_string(n));
                record->FileCount_Total = n;
            }
            sendAgainWhenWanted(record->FrontendID, record->FrontendVersionID, record->FileCount_Current);
        });
        // The same for the own copies the report named with files missing
        // (left out of the records, so that passes 2 and 3 see them absent):
        // a copy of an older version whose push a lost link cut stayed cut
        // for good behind the best version, which the workstation held.
        for (const ReportedCopies::AbsentOwnCopy& copy : m_Copies.AbsentOwnCopies()) {
            if (Closing()) break;
            if (GetFrontendVersionFileCount(copy.FrontendVersionID) == copy.FileCount_Current) continue;
            sendAgainWhenWanted(copy.FrontendID, copy.FrontendVersionID, copy.FileCount_Current);
        }

        // Pass 5: user copies to make again.
        RefreshUserCopies(deploy.versions);

        // Pass 6: sending, never twice while a version is on its way.
        for (int32_t i = 0; i < deploy.versions.Count() && !Closing(); ++i) {
            const int32_t version = deploy.versions.Item(i);
            if (!IsFrontendVersionUploading(version)) DeployFrontendVersion(version, deploy.force.Item(i) != 0);
        }
    } catch (...) {
        Globals::HandleError("ServerConnClient.UpdateWorkstationFrontendList", true);
    }
}

void ServerConnClient::RemoveDisallowedUserCopies() {
    // The workstation's own copies always stay.
    m_Copies.ForEachFromLast([&](const ReportedCopies::Record& record) {
        if (Closing()) return;
        const int32_t FrontendID = record->FrontendID;
        const bool stays = RepositoryMemo::IsFrontendForEveryone(FrontendID) || record->Username.empty() ||
                           RepositoryMemo::IsFrontendAllowedForUser(FrontendID, record->Username) ||
                           RepositoryMemo::IsFrontendAllowedForWorkstation(FrontendID, m_WorkstationID);
        if (stays) return;
        GlobalsServer::AddLogEntry("Removing frontend (not allowed)", GlobalsServer::LogEntryType::FrontendAdd,
                                   FrontendID, m_WorkstationID, RepositoryMemo::GetUserIDFromUsername(record->Username));
        SendData("", "FRONTEND_REMOVE", {std::to_string(record->FrontendVersionID), record->Username});
        // Not sent: the workstation keeps the copy, and so do the records.
        if (Closing()) return;
        m_Copies.Remove(record);
        // This workstation's rows only: the user keeps the frontend where it is still allowed.
        DeploymentRecords(m_WorkstationID)
            .WriteOrLeaveToHeal("ServerConnClient.RemoveDisallowedUserCopies", [&](DeploymentRecords& records) {
                records.ForgetUserCopiesOfFrontend(FrontendID, record->Username);
            });
    });
}

void ServerConnClient::RefreshUserCopies(const LongVector& deploying) {
    m_Copies.ForEach([&](const ReportedCopies::Record& record) {
        if (record->Username.empty() || Closing()) return;
        // A version being sent refreshes its users itself once its files are in.
        if (!UserCopyNeedsRefresh(*record) || deploying.Contains(record->FrontendVersionID)) return;
        GlobalsServer::AddLogEntry("Deploying frontend to user", GlobalsServer::LogEntryType::FrontendAdd,
                                   record->FrontendID, m_WorkstationID,
                                   RepositoryMemo::GetUserIDFromUsername(record->Username));
        SendData("", "FRONTEND_DEPLOY", {std::to_string(record->FrontendVersionID), record->Username});
    });
}

bool ServerConnClient::UserCopyNeedsRefresh(const ServerConnClient_CurFE& copy) {
    // A partial copy; a copy without files when the frontend is not on
    // demand, or when its version is a released required update.
    if (copy.FileCount_Current >= 1) return copy.FileCount_Current < copy.FileCount_Total;
    const RepositoryMemo::FrontendRow frontend = RepositoryMemo::Frontend(copy.FrontendID);
    if (frontend.exists && !frontend.onDemand) return true;
    const RepositoryMemo::VersionRow version = RepositoryMemo::Version(copy.FrontendVersionID);
    return version.exists && version.released && version.required;
}

void ServerConnClient::UpdateAllUsersFrontendList() {
    try {
        // A round that came during the report decides for the windows' users too.
        const bool round = m_RoundWaitsForReport;
        m_RoundWaitsForReport = false;
        const auto decide = [this](const auto& child) {
            if (!Closing()) child->UpdateUserFrontendList();
        };
        if (round)
            m_Children.ForEach(decide);
        else
            m_Children.ForEachHelper(decide);
    } catch (...) {
        Globals::HandleError("ServerConnClient.UpdateAllUsersFrontendList");
    }
}

void ServerConnClient::UpdatedFrontend(int32_t /*FrontendID*/) {
    try {
        // A report awaited: what has arrived of it is not what the
        // workstation holds (a user's copy not reported yet would be made
        // again), and what the round orders now would not be in it. The
        // report's end does the round's work.
        if (OrdersWaitForReport()) {
            m_RoundWaitsForReport = true;
            return;
        }
        UpdateWorkstationFrontendList();
        m_Children.ForEach([this](const auto& child) {
            if (!Closing()) child->UpdateUserFrontendList();
        });
    } catch (...) {
        Globals::HandleError("ServerConnClient.UpdatedFrontend", true);
    }
}
