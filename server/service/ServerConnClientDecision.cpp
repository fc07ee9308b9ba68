// ServerConnClient: the distribution decision. From what the workstation
// reported holding and what the repository grants and releases, it decides
// what the workstation and the user copies it holds must lose, which versions
// it must receive, and which user copies must be made again.
#include "ServerConnClient.h"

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
        DeployList deploy;

        // Pass 1: user copies of frontends no longer allowed go; the
        // workstation's own copies always stay.
        for (size_t i = m_DeployedFrontends.size(); i-- > 0;) {
            const std::shared_ptr<ServerConnClient_CurFE> record = m_DeployedFrontends[i];
            const int32_t FrontendID = record->FrontendID;
            const bool stays = RepositoryMemo::IsFrontendForEveryone(FrontendID) || record->Username.empty() ||
                               RepositoryMemo::IsFrontendAllowedForUser(FrontendID, record->Username) ||
                               RepositoryMemo::IsFrontendAllowedForWorkstation(FrontendID, m_WorkstationID);
            if (stays) continue;
            GlobalsServer::AddLogEntry("Removing frontend (not allowed)", GlobalsServer::LogEntryType::FrontendAdd,
                                       FrontendID, m_WorkstationID, GlobalsServer::GetUserIDFromUsername(record->Username));
            SendData("", "FRONTEND_REMOVE", {std::to_string(record->FrontendVersionID), record->Username});
            m_DeployedFrontends.erase(m_DeployedFrontends.begin() + static_cast<std::ptrdiff_t>(i));
            // This workstation's rows only: the user keeps the frontend where it is still allowed.
            Globals::ExecuteSQL(
                "DELETE FROM DeployedFrontends WHERE FrontendID = ? AND WorkstationID = ? AND UserID IN "
                "(SELECT UserID FROM Users WHERE WindowsUsername = ?)",
                {int64_t{FrontendID}, int64_t{m_WorkstationID}, record->Username});
        }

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
        for (size_t i = 0; i < m_DeployedFrontends.size(); ++i) {
            const std::shared_ptr<ServerConnClient_CurFE> record = m_DeployedFrontends[i];
            if (!record->Username.empty()) continue;
            const int32_t best = RepositoryMemo::FindBestFrontendVersion(record->FrontendID);
            if (best == 0 || best == record->FrontendVersionID) continue;
            if (LocateDeployedFrontendVersion(best, "")) continue;
            bool force = best > record->FrontendVersionID;
            if (!force) {
                // An older best version: the held one was revoked or withdrawn.
                force = RepositoryMemo::Version(best).required;
            }
            deploy.Add(best, force);
        }

        // Pass 4: workstation copies whose file count disagrees with the repository.
        for (size_t i = 0; i < m_DeployedFrontends.size(); ++i) {
            const std::shared_ptr<ServerConnClient_CurFE> record = m_DeployedFrontends[i];
            if (!record->Username.empty()) continue;
            const int32_t n = GetFrontendVersionFileCount(record->FrontendVersionID);
            if (n == record->FileCount_Current) continue;
            if (n != record->FileCount_Total && n != -1) {
                Globals::LogMessage("Consistency Error: Client thinks frontend version #" +
                                    std::to_string(record->FrontendVersionID) + " should have " +
                                    std::to_string(record->FileCount_Total) + " files instead of " + std::to_string(n));
                record->FileCount_Total = n;
            }
            const RepositoryMemo::VersionRow version = RepositoryMemo::Version(record->FrontendVersionID);
            if (!version.exists || version.frontendID != record->FrontendID) continue;
            const RepositoryMemo::FrontendRow frontend = RepositoryMemo::Frontend(record->FrontendID);
            if (!frontend.exists) continue;
            if (!frontend.onDemand || record->FileCount_Current >= 1)
                deploy.Add(record->FrontendVersionID, true);
        }

        // Pass 5: user copies to make again.
        for (size_t i = 0; i < m_DeployedFrontends.size(); ++i) {
            const std::shared_ptr<ServerConnClient_CurFE> record = m_DeployedFrontends[i];
            if (record->Username.empty()) continue;
            bool refresh = false;
            if (record->FileCount_Current >= 1) {
                refresh = record->FileCount_Current < record->FileCount_Total;
            } else {
                const RepositoryMemo::FrontendRow frontend = RepositoryMemo::Frontend(record->FrontendID);
                if (frontend.exists && !frontend.onDemand) {
                    refresh = true;
                } else {
                    const RepositoryMemo::VersionRow version = RepositoryMemo::Version(record->FrontendVersionID);
                    refresh = version.exists && version.released && version.required;
                }
            }
            // A version being sent refreshes its users itself once its files are in.
            if (!refresh || deploy.versions.Contains(record->FrontendVersionID)) continue;
            GlobalsServer::AddLogEntry("Deploying frontend to user", GlobalsServer::LogEntryType::FrontendAdd,
                                       record->FrontendID, m_WorkstationID,
                                       GlobalsServer::GetUserIDFromUsername(record->Username));
            SendData("", "FRONTEND_DEPLOY", {std::to_string(record->FrontendVersionID), record->Username});
        }

        // Pass 6: sending, never twice while a version is on its way.
        for (int32_t i = 0; i < deploy.versions.Count(); ++i) {
            const int32_t version = deploy.versions.Item(i);
            if (!IsFrontendVersionUploading(version)) DeployFrontendVersion(version, deploy.force.Item(i) != 0);
        }
    } catch (...) {
        Globals::HandleError("ServerConnClient.UpdateWorkstationFrontendList", true);
    }
}

void ServerConnClient::UpdateAllUsersFrontendList() {
    try {
        for (int32_t i = 0; i < m_Children.Count(); ++i) {
            auto child = ChildByIndex(i);
            if (child && child->ChildType == ServerConnClientChild::TypeHelper) child->UpdateUserFrontendList();
        }
    } catch (...) {
        Globals::HandleError("ServerConnClient.UpdateAllUsersFrontendList");
    }
}

void ServerConnClient::UpdatedFrontend(int32_t /*FrontendID*/) {
    try {
        UpdateWorkstationFrontendList();
        for (int32_t i = 0; i < m_Children.Count(); ++i)
            if (auto child = ChildByIndex(i)) child->UpdateUserFrontendList();
    } catch (...) {
        Globals::HandleError("ServerConnClient.UpdatedFrontend", true);
    }
}
