// ServerConnClient: deploying a frontend version to the workstation, the
// lookups over what the workstation holds, and the completion of a deployed
// version once its files have arrived.
//
// Paths on the workstation are joined from names of the repository and
// folders the workstation reported; a deployment goes ahead only when every
// name is relative (no "..", no leading "/"), every base folder absolute
// (no ".."), and every file to send a regular file on the server.
#include "ServerConnClient.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "DeployRefusals.h"
#include "DeploymentRecords.h"
#include "GlobalsChecksum.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsServerActivityLog.h"
#include "GlobalsServerRules.h"
#include "JetError.h"
#include "RecordsToHeal.h"
#include "RepositoryMemo.h"
#include "CopyNameSet.h"
#include "ServerConnClientChild.h"
#include "StringVector.h"
#include "UploadEvent_FrontendUpload.h"
#include "UploadQueueEntry.h"
#include "Util.h"
#include "UtilText.h"
#include "VersionFiles.h"

namespace {
constexpr const char* WorkstationFrontendsFolder = "Access Tessaly/Client/Frontends";

// A folder names are joined to: absolute and without "..".
bool IsSafeBase(const std::string& folder) {
    return !folder.empty() && folder.front() == '/' && !Util::HasParentStep(folder);
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A row the work needs that is not there: asserted, then failing as reading
// the row at the end of an empty recordset fails.
void RequireRow(bool exists, const std::string& unknownText) {
    Util::ErrAssert(exists, unknownText);
    if (!exists) Jet::Raise(Jet::Err::NoCurrentRecord, "Jet.Recordset", "No current record.");
}

}  // namespace

// What one deployment sends, in the order icon, main file, further files
// (named: a prepared deployment holds one).
struct ServerConnClient::Transfers {
    StringVector sources, destinations, relativeNames;
    std::vector<std::string> digests;

    void Add(const std::string& source, const std::string& destination, const std::string& relative,
             const std::string& digest) {
        sources.Add(source);
        destinations.Add(destination);
        relativeNames.Add(relative);
        digests.push_back(digest);
    }

    // The icon always; the main file and the further files (each source
    // once) when the upload is full, their names also in the event.
    static Transfers Of(const VersionFiles& files, const std::string& iconName, const std::string& templateFolder,
                        UploadEvent_FrontendUpload& event) {
        Transfers transfers;
        if (!files.iconFile.empty()) transfers.Add(files.iconFile, templateFolder + iconName, iconName, {});
        if (files.mainExists && event.IsFullUpload)
            transfers.Add(files.versionFolder + files.mainName, templateFolder + files.mainName, files.mainName,
                          files.DigestOf(files.mainName));
        for (const auto& further : files.further) {
            if (transfers.sources.Contains(files.versionFolder + further.name)) continue;
            if (!event.IsFullUpload) continue;
            transfers.Add(files.versionFolder + further.name, templateFolder + further.name, further.name,
                          further.md5);
            event.vecFilenames.Add(further.name);
        }
        return transfers;
    }

    // The first file that is missing or not a regular file; empty when every one can be sent.
    std::string FirstUnsendable() const {
        for (int32_t i = 0; i < sources.Count(); ++i)
            if (!IsRegularFile(sources.Item(i))) return sources.Item(i);
        return {};
    }

    // One upload entry per file, as one batch that reports to the event;
    // bases gives the versions of a file (by its name) the workstation holds.
    void Queue(ServerConnClient& client, const std::shared_ptr<UploadEvent_FrontendUpload>& event,
               const std::function<std::vector<TransferCache::Base>(const std::string&)>& bases) const {
        for (int32_t i = 0; i < sources.Count(); ++i) {
            auto entry = std::make_shared<UploadQueueEntry>();
            entry->SourceFilename = sources.Item(i);
            entry->DestinationFilename = destinations.Item(i);
            entry->RelativePath = relativeNames.Item(i);
            entry->ACLPermission = UploadQueueEntry::PermissionAdministratorsOnly;
            entry->EventData = event;
            entry->IsLastInBatch = i == sources.Count() - 1;
            entry->MD5Hash = digests[static_cast<size_t>(i)];
            if (client.SpeaksCompressedTransfers() && !entry->MD5Hash.empty()) entry->Bases = bases(entry->RelativePath);
            client.QueueFile(entry);
        }
    }
};

// ---------------------------------------------------------------- deploying

// A deployment whose checks have passed: what "FRONTEND_ADD" announces and
// the files that follow it.
struct ServerConnClient::PreparedDeployment {
    int32_t FrontendID = 0;
    int32_t FrontendVersionID = 0;
    std::string friendly;
    std::vector<std::string> announcement;
    std::shared_ptr<UploadEvent_FrontendUpload> event;
    Transfers transfers;
};

std::optional<std::string> ServerConnClient::TemplateFolder(int32_t FrontendID, int32_t FrontendVersionID,
                                                            int32_t destination, const std::string& custom,
                                                            std::string& why) const {
    const std::optional<std::string> base = DeploymentRecords::BaseFolder(
        destination, Util::AddBackslash(m_CommonAppDataPath) + WorkstationFrontendsFolder,
        Util::AddBackslash(m_ProgramFilesPath) + WorkstationFrontendsFolder, custom);
    if (!base) {
        why = "unknown destination location " + std::to_string(destination);
        return std::nullopt;
    }
    // An empty or relative reported folder leaves the base relative.
    if (!IsSafeBase(*base)) {
        why = "invalid base folder \"" + *base + "\"";
        return std::nullopt;
    }
    // One folder per version below "_template": versions of a frontend
    // never share files on the workstation.
    return Util::AddBackslash(*base) + std::to_string(FrontendID) + "/_template/" + std::to_string(FrontendVersionID) +
           "/";
}

bool ServerConnClient::DeployFrontendVersion(int32_t FrontendVersionID, bool ForceUploadNow) {
    const std::shared_ptr<PreparedDeployment> deployment = PrepareDeployment(FrontendVersionID, ForceUploadNow);
    return deployment && SendDeployment(*deployment);
}

std::shared_ptr<ServerConnClient::PreparedDeployment> ServerConnClient::PrepareDeployment(int32_t FrontendVersionID,
                                                                                          bool ForceUploadNow) {
    try {
        const RepositoryMemo::VersionRow version = RepositoryMemo::Version(FrontendVersionID);
        RequireRow(version.exists, "Unknown frontend version");
        const int32_t FrontendID = version.frontendID;
        const RepositoryMemo::FrontendRow frontend = RepositoryMemo::Frontend(FrontendID);
        RequireRow(frontend.exists, "Unknown frontend");
        const std::string& friendly = version.friendly;

        std::string versionFolder;
        // Told once per version until the version or its files change: every
        // report, CONNECT and round would otherwise log it again.
        auto refuse = [&](const std::string& reason) -> std::shared_ptr<PreparedDeployment> {
            const std::string text = "Cannot deploy frontend version " + friendly + " to workstation: " + reason;
            if (!DeployRefusals::FirstTime(FrontendVersionID, text, versionFolder)) return nullptr;
            Globals::LogMessage(LogPrefix() + text);
            GlobalsServer::AddLogEntry(text, GlobalsServer::LogEntryType::Error, FrontendID, m_WorkstationID, 0);
            return nullptr;
        };

        const int32_t destination = frontend.destination.value_or(-1);
        const std::string& custom = frontend.custom;
        std::string why;
        const std::optional<std::string> folder = TemplateFolder(FrontendID, FrontendVersionID, destination, custom, why);
        if (!folder) return refuse(why);
        const std::string& templateFolder = *folder;

        const std::shared_ptr<const VersionFiles> read = VersionFiles::Of(FrontendID, FrontendVersionID, frontend);
        const VersionFiles& files = *read;
        versionFolder = files.versionFolder;
        if (!files.refusal.empty()) return refuse(files.refusal);

        auto event = std::make_shared<UploadEvent_FrontendUpload>();
        event->FrontendID = FrontendID;
        event->FrontendVersionID = FrontendVersionID;
        event->SourceFilenamePrefix = files.versionFolder;
        event->IsFullUpload = !frontend.onDemand || ForceUploadNow;

        const std::string iconName = Util::GetFilename(frontend.iconFile);
        Transfers transfers = Transfers::Of(files, iconName, templateFolder, *event);
        // A file that cannot be sent would leave the copy incomplete for
        // good: every later report would push the files before it again.
        const std::string unsendable = transfers.FirstUnsendable();
        if (!unsendable.empty()) return refuse("\"" + unsendable + "\" is missing or not a regular file");
        DeployRefusals::Forget(FrontendVersionID);

        event->TotalFileCount = files.allFiles.Count();
        event->FrontendLocation = templateFolder;
        event->DestinationLocation = destination;
        event->CustomDestination = custom;

        auto deployment = std::make_shared<PreparedDeployment>();
        deployment->FrontendID = FrontendID;
        deployment->FrontendVersionID = FrontendVersionID;
        deployment->friendly = friendly;
        deployment->announcement = {std::to_string(FrontendID), std::to_string(FrontendVersionID),
                                    frontend.name, templateFolder, files.mainName,
                                    frontend.allowedAccessVersions, frontend.mdwPath,
                                    version.friendly, iconName, frontend.desktopIconName,
                                    frontend.menuIconName, Globals::DestinationLocationToString(destination),
                                    custom, std::to_string(event->TotalFileCount)};
        deployment->event = std::move(event);
        deployment->transfers = std::move(transfers);
        return deployment;
    } catch (...) {
        Globals::HandleError("ServerConnClient.DeployFrontendVersion", true);
    }
    return nullptr;
}

bool ServerConnClient::SendDeployment(const PreparedDeployment& deployment) {
    try {
        const int32_t FrontendID = deployment.FrontendID;
        const int32_t FrontendVersionID = deployment.FrontendVersionID;
        GlobalsServer::AddLogEntry("Deploying frontend version " + deployment.friendly + " to workstation",
                                   GlobalsServer::LogEntryType::FrontendAdd, FrontendID, m_WorkstationID, 0);
        SendData("", "FRONTEND_ADD", deployment.announcement);
        // Not announced: the link is closing, nothing is recorded or queued.
        if (Closing()) return false;

        // The template is rewritten now: no earlier record of it may serve
        // users until the new copy is complete.
        m_Copies.MarkTemplateRewritten(FrontendVersionID);
        m_Copies.Add(FrontendID, FrontendVersionID, "", deployment.event->TotalFileCount, 0);

        if (deployment.transfers.sources.Count() == 0) {
            OnFrontendUploadStatus(deployment.event, true, true, "");
            return true;
        }
        const std::vector<int32_t> held = HeldBaseVersions(FrontendID, FrontendVersionID);
        deployment.transfers.Queue(*this, deployment.event, [&](const std::string& name) {
            return BasesOf(FrontendID, held, name, deployment.event->DestinationLocation,
                           deployment.event->CustomDestination);
        });
        return true;
    } catch (...) {
        Globals::HandleError("ServerConnClient.DeployFrontendVersion", true);
    }
    return false;
}

std::vector<int32_t> ServerConnClient::HeldBaseVersions(int32_t FrontendID, int32_t FrontendVersionID) const {
    std::vector<int32_t> held;
    m_Copies.ForEach([&](const ReportedCopies::Record& copy) {
        if (copy->Username.empty() && copy->FrontendID == FrontendID && copy->FrontendVersionID != FrontendVersionID &&
            copy->FileCount_Total >= 1 && copy->FileCount_Current == copy->FileCount_Total)
            held.push_back(copy->FrontendVersionID);
    });
    // The newest first: the likeliest to be close to the new version.
    std::sort(held.rbegin(), held.rend());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    if (held.size() > TransferCache::MostBases) held.resize(TransferCache::MostBases);
    return held;
}

std::vector<TransferCache::Base> ServerConnClient::BasesOf(int32_t FrontendID, const std::vector<int32_t>& held,
                                                           const std::string& name, int32_t destination,
                                                           const std::string& custom) const {
    std::vector<TransferCache::Base> bases;
    const RepositoryMemo::FrontendRow frontend = RepositoryMemo::Frontend(FrontendID);
    if (!frontend.exists) return bases;
    for (const int32_t version : held) {
        const RepositoryMemo::VersionRow row = RepositoryMemo::Version(version);
        if (!row.exists || row.frontendID != FrontendID) continue;
        const std::shared_ptr<const VersionFiles> files = VersionFiles::Of(FrontendID, version, frontend);
        TransferCache::Base base;
        base.md5 = files->DigestOf(name);
        base.serverPath = files->versionFolder + name;
        std::string why;
        const std::optional<std::string> folder = TemplateFolder(FrontendID, version, destination, custom, why);
        // Only a file whose digest the repository keeps, and which it still holds, can be made from.
        if (base.md5.empty() || !folder || !IsRegularFile(base.serverPath)) continue;
        base.workstationPath = *folder + name;
        base.label = "version " + row.friendly;
        bases.push_back(std::move(base));
    }
    return bases;
}

int32_t ServerConnClient::GetFrontendVersionFileCount(int32_t FrontendVersionID) {
    try {
        return RepositoryMemo::FileCount(FrontendVersionID, [&] {
            const RepositoryMemo::VersionRow version = RepositoryMemo::Version(FrontendVersionID);
            if (!version.exists) return -1;
            const RepositoryMemo::FrontendRow frontend = RepositoryMemo::Frontend(version.frontendID);
            RequireRow(frontend.exists, "Unknown frontend");
            return VersionFiles::Of(version.frontendID, FrontendVersionID, frontend)->allFiles.Count();
        });
    } catch (...) {
        Globals::HandleError("ServerConnClient.GetFrontendVersionFileCount", true);
    }
    return -1;
}

// ---------------------------------------------------------------- lookups

std::shared_ptr<ServerConnClient_CurFE> ServerConnClient::LocateDeployedFrontend(int32_t FrontendID,
                                                                                 const std::string& Username,
                                                                                 bool OnlyReleased,
                                                                                 bool IgnoreRevoked) const {
    try {
        return m_Copies.Best(FrontendID, Username, OnlyReleased, IgnoreRevoked);
    } catch (...) {
        Globals::HandleError("ServerConnClient.LocateDeployedFrontend", true);
    }
    return nullptr;
}

// ---------------------------------------------------------------- completion

void ServerConnClient::OnFrontendUploadStatus(const std::shared_ptr<UploadEvent_FrontendUpload>& objData,
                                              bool IsLastInBatch, bool Success, const std::string& Filename) {
    try {
        Util::ErrAssert(objData != nullptr, "objData is Nothing");
        if (!objData) RaiseError(91, "ServerConnClient", "Object variable or With block variable not set");
        if (!Success) {
            Globals::LogMessage(LogPrefix() + "Error uploading \"" + Filename + "\" for frontend version #" +
                                std::to_string(objData->FrontendVersionID));
            return;
        }
        if (!Filename.empty())
            SendData("", "FRONTEND_FILE_ADD",
                     {std::to_string(objData->FrontendID), std::to_string(objData->FrontendVersionID), Filename});
        // A closing link records no copy: the workstation may not hold it.
        if (!IsLastInBatch || Closing()) return;

        if (!m_Copies.CompleteTemplate(objData->FrontendID, objData->FrontendVersionID, objData->TotalFileCount,
                                       objData->IsFullUpload ? objData->TotalFileCount : 0))
            Globals::LogMessage("Warning: Existing deployment record not in-memory, creating new record");

        if (objData->Ways.Count() > 0) {
            const std::string how = HowTheVersionWent(*objData);
            const std::string friendly = RepositoryMemo::GetFriendlyVersionNumber(objData->FrontendVersionID);
            if (m_CompressedTransfers)
                GlobalsServer::AddLogEntry("Frontend version " + friendly + " sent to workstation: " + how,
                                           GlobalsServer::LogEntryType::FrontendAdd, objData->FrontendID,
                                           m_WorkstationID, 0);
            TellPanelsOfTransfer("Version " + friendly + " sent: " + how);
        }
        Util::ErrAssert(m_WorkstationID != 0, "Unknown Workstation ID while updating upload status");
        // No row without a workstation: such a link never got this far.
        if (m_WorkstationID == 0) return;
        // The users still get their copies of the version.
        DeploymentRecords(m_WorkstationID)
            .WriteOrLeaveToHeal("ServerConnClient.OnFrontendUploadStatus", [&](DeploymentRecords& records) {
                records.RecordWorkstationCopy(objData->FrontendID, objData->FrontendVersionID,
                                              objData->FrontendLocation, objData->DestinationLocation,
                                              objData->CustomDestination);
            });
        // The helpers' users get their copies of the complete version.
        m_CompletingVersionID = objData->FrontendVersionID;
        m_Children.ForEachHelper([&](const auto& child) {
            if (!Closing()) child->UpdateUserFrontend(objData->FrontendID);
        });
        m_CompletingVersionID = 0;
    } catch (...) {
        m_CompletingVersionID = 0;
        Globals::HandleError("ServerConnClient.OnFrontendUploadStatus");
    }
}

std::string ServerConnClient::HowTheVersionWent(const UploadEvent_FrontendUpload& deployment) {
    std::string ways;
    for (int32_t i = 0; i < deployment.Ways.Count(); ++i) ways += (i ? ", " : "") + deployment.Ways.Item(i);
    const double share = deployment.FileBytes > 0 ? 100.0 * static_cast<double>(deployment.WireBytes) /
                                                        static_cast<double>(deployment.FileBytes)
                                                  : 100.0;
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f", share);
    return ways + "; " + std::to_string(deployment.WireBytes) + " bytes on the wire for " +
           std::to_string(deployment.FileBytes) + " (" + percent + " %)";
}

// ---------------------------------------------------------------- user copies

bool ServerConnClient::AddDeployedFrontendVersion(int32_t FrontendVersionID, const std::string& Username) {
    try {
        const std::shared_ptr<ServerConnClient_CurFE> workstationCopy = LocateDeployedFrontendVersion(FrontendVersionID, "");
        if (!workstationCopy) {
            Globals::LogMessage("Consistency Error: version #" + std::to_string(FrontendVersionID) +
                                " template does not appear to be deployed on workstation #" +
                                std::to_string(m_WorkstationID));
            return false;
        }
        const int32_t FrontendID = workstationCopy->FrontendID;
        const RepositoryMemo::FrontendRow frontend = RepositoryMemo::Frontend(FrontendID);
        if (!frontend.exists) {
            Globals::LogMessage("Consistency Error: cannot locate frontend #" + std::to_string(FrontendID));
            return false;
        }
        const std::shared_ptr<ServerConnClientChild> child = m_Children.FindByUsername(Username);
        if (!child) {
            Globals::LogMessage("Cannot find user " + Username + ", aborting deploy of " +
                                std::to_string(FrontendVersionID));
            return false;
        }
        const int32_t destination = frontend.destination.value_or(0);
        const std::string& custom = frontend.custom;
        if (!DeploymentRecords::BaseFolder(destination, "", "", "").has_value())
            Util::ErrAssert(false, "Unexpected DestinationLocation in AddDeployedFrontendVersion");
        const std::string location = UserCopyLocation(*child, FrontendID, FrontendVersionID, destination, custom);
        DropDeployedFrontendVersion(FrontendVersionID, Username);
        const bool complete = workstationCopy->FileCount_Total >= 1 &&
                              workstationCopy->FileCount_Current == workstationCopy->FileCount_Total;
        GlobalsServer::AddLogEntry(std::string(complete ? "Deploying frontend version " : "Deploying frontend shell ") +
                                       RepositoryMemo::GetFriendlyVersionNumber(FrontendVersionID) + " to user",
                                   GlobalsServer::LogEntryType::FrontendAdd, FrontendID, m_WorkstationID,
                                   RepositoryMemo::GetUserIDFromUsername(Username));
        SendData("", complete ? "FRONTEND_DEPLOY" : "FRONTEND_MAKE_AVAILABLE",
                 {std::to_string(FrontendVersionID), Username, location});
        // Never sent: no record of a copy the workstation will not make.
        if (Closing()) return false;
        // The workstation makes the copy in place of every earlier copy of
        // the frontend for the user (of any version): the records follow,
        // or a roll back to an earlier version would find it still held.
        m_Copies.RemoveFrontend(FrontendID, Username);
        m_Copies.Add(FrontendID, FrontendVersionID, Username, workstationCopy->FileCount_Total,
                     complete ? workstationCopy->FileCount_Current : 0);
        DeploymentRecords(m_WorkstationID)
            .WriteOrLeaveToHeal("ServerConnClient.AddDeployedFrontendVersion", [&](DeploymentRecords& records) {
                records.ForgetUserCopiesOfFrontend(FrontendID, Username);
                records.RecordUserCopy(FrontendID, FrontendVersionID, child->UserID, location, destination, custom);
            });
        return true;
    } catch (...) {
        Globals::HandleError("ServerConnClient.AddDeployedFrontendVersion", true);
    }
    return false;
}

void ServerConnClient::ReconcileRecordWithReport() {
    if (m_WorkstationID == 0) return;
    try {
        int32_t recorded = 0;
        // A user's copy whose user has no process yet (the report comes
        // first) is recorded by a heal once one has connected.
        if (!ReconcileRecord(recorded)) RecordsToHeal::Lost(m_WorkstationID);
        if (recorded > 0)
            Globals::LogMessage(LogPrefix() + "Recorded " + std::to_string(recorded) +
                                (recorded == 1 ? " copy" : " copies") + " the workstation holds, which the record lacked");
    } catch (...) {
        // Left for the next report.
        Globals::HandleError("ServerConnClient.ReconcileRecordWithReport", true);
    }
}

bool ServerConnClient::HealRecord(int32_t& recorded) {
    // Without a whole report the server does not know what the workstation
    // holds: the report's end reconciles the record itself.
    if (m_WorkstationID == 0 || !m_LoggedIn || !m_CopiesReported || Closing()) return true;
    try {
        m_Children.ForEach([](const auto& child) { child->MakeUserRowWhenLost(); });
        return ReconcileRecord(recorded);
    } catch (...) {
        // Reported, not raised: the pass goes on to the other workstations
        // taken to heal, and this one is looked at again next time (raised,
        // the rest of the pass's workstations were dropped from the heal).
        Globals::HandleError("ServerConnClient.HealRecord");
        RecordsToHeal::Lost(m_WorkstationID);
    }
    return true;
}

bool ServerConnClient::ReconcileRecord(int32_t& written) {
    DeploymentRecords records(m_WorkstationID);
    return RecordCopiesNotRecorded(records, records.ForgetCopiesNotHeld(m_Copies.CopiesNamed()), written);
}

bool ServerConnClient::RecordCopiesNotRecorded(DeploymentRecords& records, const CopyNameSet& recorded,
                                               int32_t& written) {
    // The report keeps the workstation's own copies only when they are complete.
    std::vector<ReportedCopies::Record> unrecorded;
    CopyNameSet named;  // a copy held twice gets one row
    // One name for every copy, its room kept: a name of 16 characters or
    // more would otherwise be a block of its own for each copy of each
    // report, whose cost grows with the heap of a large site.
    std::string user;
    m_Copies.ForEach([&](const ReportedCopies::Record& copy) {
        user = copy->Username.str();
        Util::LowerInPlace(user);
        if (!recorded.Contains(copy->FrontendVersionID, user) && named.Insert(copy->FrontendVersionID, user))
            unrecorded.push_back(copy);
    });
    bool complete = true;
    for (const ReportedCopies::Record& copy : unrecorded) {
        const int32_t FrontendID = copy->FrontendID, FrontendVersionID = copy->FrontendVersionID;
        // Only a version of the repository's, of the frontend the report names.
        const RepositoryMemo::VersionRow version = RepositoryMemo::Version(FrontendVersionID);
        if (!version.exists || version.frontendID != FrontendID) continue;
        const RepositoryMemo::FrontendRow frontend = RepositoryMemo::Frontend(FrontendID);
        if (!frontend.exists) continue;
        const int32_t destination = frontend.destination.value_or(-1);
        if (!copy->Username.empty()) {
            const std::string user = copy->Username.str();
            const std::shared_ptr<ServerConnClientChild> child = m_Children.FindByUsername(user);
            // (A user whose row is not known yet is recorded once it is.)
            if (!child || child->UserID == 0) {
                complete = false;
                continue;
            }
            if (!DeploymentRecords::BaseFolder(destination, "", "", "")) continue;
            records.RecordUserCopy(FrontendID, FrontendVersionID, child->UserID,
                                   UserCopyLocation(*child, FrontendID, FrontendVersionID, destination, frontend.custom),
                                   destination, frontend.custom);
            ++written;
            continue;
        }
        std::string why;
        const std::optional<std::string> folder =
            TemplateFolder(FrontendID, FrontendVersionID, destination, frontend.custom, why);
        if (!folder) continue;
        records.RecordWorkstationCopy(FrontendID, FrontendVersionID, *folder, destination, frontend.custom);
        ++written;
    }
    return complete;
}

std::string ServerConnClient::UserCopyLocation(const ServerConnClientChild& child, int32_t FrontendID,
                                               int32_t FrontendVersionID, int32_t destination,
                                               const std::string& custom) const {
    const std::optional<std::string> base =
        DeploymentRecords::BaseFolder(destination, child.LocalAppDataPath, m_ProgramFilesPath, custom);
    // The workstation chooses the user's folder itself; this one is recorded.
    return Util::AddBackslash(base.value_or("")) + std::to_string(child.UserID) + "/" + std::to_string(FrontendID) +
           "/" + std::to_string(FrontendVersionID);
}

void ServerConnClient::DropDeployedFrontendVersion(int32_t FrontendVersionID, const std::string& Username) {
    try {
        const int32_t FrontendID = RepositoryMemo::GetFrontendIDFromVersionID(FrontendVersionID);
        SendData("", "FRONTEND_REMOVE", {std::to_string(FrontendVersionID), Username});
        if (Closing()) return;
        // One entry however many records of the copy were held.
        if (m_Copies.Remove(FrontendVersionID, Username))
            GlobalsServer::AddLogEntry("Removing frontend version " +
                                           RepositoryMemo::GetFriendlyVersionNumber(FrontendVersionID) + " from " +
                                           (Username.empty() ? "workstation" : "user"),
                                       GlobalsServer::LogEntryType::FrontendAdd, FrontendID, m_WorkstationID,
                                       RepositoryMemo::GetUserIDFromUsername(Username));
        DeploymentRecords(m_WorkstationID)
            .WriteOrLeaveToHeal("ServerConnClient.DropDeployedFrontendVersion", [&](DeploymentRecords& records) {
                records.ForgetUserCopiesOfVersion(FrontendVersionID, Username);
            });
    } catch (...) {
        Globals::HandleError("ServerConnClient.DropDeployedFrontendVersion", true);
    }
}
