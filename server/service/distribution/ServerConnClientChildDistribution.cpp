// ServerConnClientChild: which frontends the user may have on this
// workstation, and the user's copies that follow from it.
#include "ServerConnClientChild.h"

#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsServerActivityLog.h"
#include "GlobalsServerRules.h"
#include "RepositoryMemo.h"
#include "ServerConnClient.h"

bool ServerConnClientChild::IsFrontendAllowed(int32_t FrontendID) {
    try {
        return RepositoryMemo::IsFrontendForEveryone(FrontendID) ||
               RepositoryMemo::IsFrontendAllowedForUser(FrontendID, Username) ||
               RepositoryMemo::IsFrontendAllowedForWorkstation(FrontendID, client()->WorkstationID());
    } catch (...) {
        Globals::HandleError("ServerConnClientChild.IsFrontendAllowed", true);
    }
    return false;
}

void ServerConnClientChild::UpdateUserFrontendList() {
    try {
        auto parent = client();
        for (int32_t FrontendID : RepositoryMemo::FrontendIDs()) {
            // The workstation's link is closing: nothing more is sent.
            if (parent->Closing()) return;
            if (IsFrontendAllowed(FrontendID)) {
                UpdateUserFrontend(FrontendID);
                if (parent->Closing()) return;
                const int32_t best = RepositoryMemo::FindBestFrontendVersion(FrontendID);
                auto current = parent->LocateDeployedFrontend(FrontendID, Username, true, true);
                // A version on its way reaches the user when its files are in.
                if (best > (current ? current->FrontendVersionID : 0) && !parent->IsFrontendVersionUploading(best))
                    parent->DeployFrontendVersion(best, false);
                continue;
            }
            while (auto copy = parent->LocateDeployedFrontend(FrontendID, Username, false, false)) {
                if (parent->Closing()) return;
                GlobalsServer::AddLogEntry(std::string("Removing frontend from ") +
                                               (copy->Username.empty() ? "workstation" : "user"),
                                           GlobalsServer::LogEntryType::FrontendAdd, FrontendID,
                                           parent->WorkstationID(),
                                           RepositoryMemo::GetUserIDFromUsername(copy->Username));
                parent->DropDeployedFrontendVersion(copy->FrontendVersionID, copy->Username);
            }
        }
    } catch (...) {
        Globals::HandleError("ServerConnClientChild.UpdateUserFrontendList", true);
    }
}

void ServerConnClientChild::UpdateUserFrontend(int32_t FrontendID) {
    try {
        auto parent = client();
        if (!IsFrontendAllowed(FrontendID)) {
            while (!parent->Closing()) {
                auto copy = parent->LocateDeployedFrontend(FrontendID, Username, false, false);
                if (!copy) break;
                parent->DropDeployedFrontendVersion(copy->FrontendVersionID, Username);
            }
            return;
        }
        // The user's copies of versions withdrawn from release, revoked or gone.
        // The walk's function holds two words, its own room: three would be a
        // heap block for each user and frontend a logon storm decides.
        const struct {
            ServerConnClient* owner;
            int32_t frontendID;
        } walk{parent.get(), FrontendID};
        parent->Copies().ForEachFromLast(FrontendID, Username, [this, &walk](const ReportedCopies::Record& copy) {
            if (walk.owner->Closing()) return;
            const RepositoryMemo::VersionRow version = RepositoryMemo::Version(copy->FrontendVersionID);
            const bool usable =
                version.exists && version.frontendID == walk.frontendID && version.released && !version.revoked;
            if (!usable) walk.owner->DropDeployedFrontendVersion(copy->FrontendVersionID, Username);
        });
        if (parent->Closing()) return;
        auto workstationCopy = parent->LocateDeployedFrontend(FrontendID, "", true, true);
        if (!workstationCopy) return;
        // A copy made from a template whose files are still arriving would
        // be a shell for good: the completion of the push makes it.
        if (parent->IsFrontendVersionArriving(workstationCopy->FrontendVersionID)) return;
        auto mine = parent->LocateDeployedFrontend(FrontendID, Username, true, true);
        if (!mine || workstationCopy->FrontendVersionID > mine->FrontendVersionID)
            parent->AddDeployedFrontendVersion(workstationCopy->FrontendVersionID, Username);
    } catch (...) {
        Globals::HandleError("ServerConnClientChild.UpdateUserFrontend", true);
    }
}

void ServerConnClientChild::DeployLatestFrontendVersion(int32_t FrontendID) {
    try {
        auto parent = client();
        const int32_t best = RepositoryMemo::FindBestFrontendVersion(FrontendID);
        if (parent->LocateDeployedFrontendVersion(best, "")) UpdateUserFrontend(FrontendID);
        else parent->UpdateWorkstationFrontendList();
    } catch (...) {
        Globals::HandleError("ServerConnClientChild.DeployLatestFrontendVersion", true);
    }
}
