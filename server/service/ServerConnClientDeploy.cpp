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

#include "GlobalsChecksum.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsServerActivityLog.h"
#include "GlobalsServerRepository.h"
#include "GlobalsServerRules.h"
#include "RepositoryMemo.h"
#include "ServerConnClientChild.h"
#include "StringVector.h"
#include "UploadEvent_FrontendUpload.h"
#include "UploadQueueEntry.h"
#include "Util.h"

namespace {
// It has no leading slash because it is appended to a reported folder that AddBackslash has
// already ended with a separator. Destinations 1 and 2 use it, while a custom destination is taken
// as it stands.
constexpr const char* WorkstationFrontendsFolder = "Access Tessaly/Client/Frontends";

// Looks at the path one step at a time between slashes, so only a whole step of two dots counts:
// "a/../b" and ".." give true, "a..b" and "..x" give false.
bool HasParentStep(const std::string& path) {
    size_t start = 0;
    // The bound includes path.size() because a path such as "a/" leaves start at 2, its own
    // length. The last step is then empty, find returns npos and the loop ends by the break.
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return false;
}

// A name joined below a folder: relative and never climbing out of it.
bool IsSafeRelativeName(const std::string& name) {
    // An empty name is refused here. An empty icon or main file name is a legal setting, so
    // ReadVersionFiles tests for emptiness before it asks; a row with an empty Filename gets no
    // such exception.
    return !name.empty() && name.front() != '/' && !HasParentStep(name);
}

// A folder names are joined to: absolute and without "..".
bool IsSafeBase(const std::string& folder) { return !folder.empty() && folder.front() == '/' && !HasParentStep(folder); }

// lstat looks at the entry itself and does not follow it, so a symbolic link is not a regular file
// even when its target is one. A missing path and a folder give false as well.
bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string Text(const std::shared_ptr<Jet::Recordset>& rs, const char* field) { return Jet::ToText(rs->Field(field)); }

// The id is the one parameter bound, so sql must hold exactly one placeholder. The recordset comes
// back open on its first row, and the callers read the fields straight from there.
std::shared_ptr<Jet::Recordset> OpenRow(const std::string& sql, int32_t id, const std::string& unknownText) {
    auto rs = Globals::OpenRecordset(sql, {int64_t{id}});
    Util::ErrAssert(!rs->IsEOF(), unknownText);
    return rs;
}

// The files of one version as the repository describes them: what a
// deployment sends (all of it, or only the icon) and what it counts.
struct VersionFiles {
    // Ends with a separator, since file names are appended to it directly.
    std::string versionFolder;
    std::string iconFile;  // full server path when it exists, else empty
    // Filled in even when the file does not exist; the workstation is told this name in
    // FRONTEND_ADD either way.
    std::string mainName;
    bool mainExists = false;
    struct Further {
        std::string name;
        std::string md5;
    };
    // The main file may have a row here too. That row then supplies its digest, and the file
    // itself is still counted and sent once.
    std::vector<Further> further;  // rows of FrontendVersionFiles in the order returned
    std::string refusal;           // why the names cannot be sent, empty when they can
    StringVector allFiles;         // distinct files, case ignored

    // Takes the first row whose name matches with case ignored, so "App.accdb" finds the digest
    // stored for "APP.ACCDB". A file without a row gets an empty digest.
    std::string DigestOf(const std::string& name) const {
        for (const auto& f : further)
            if (Util::LCase(f.name) == Util::LCase(name)) return f.md5;
        return {};
    }
};

// Serves both the deployment and GetFrontendVersionFileCount, so the total announced to a
// workstation and the total it is later checked against follow the same counting. frontend must
// stand on the row of FrontendID. With the repository at "/repo", version 42 of frontend 7 is read
// from "/repo/7/42/".
VersionFiles ReadVersionFiles(int32_t FrontendID, int32_t FrontendVersionID,
                              const std::shared_ptr<Jet::Recordset>& frontend) {
    VersionFiles files;
    files.versionFolder = Util::AddBackslash(Util::AddBackslash(RepositoryMemo::RepositoryPath()) +
                                             std::to_string(FrontendID) + "/" + std::to_string(FrontendVersionID));
    const std::string icon = Text(frontend, "IconFile");
    // The icon is stored as a full server path, but only its last part is joined to the folder on
    // the workstation, so only that part has to pass the name check.
    const std::string iconName = Util::GetFilename(icon);
    // A refused name does not stop the reading: the remaining files are still counted, and a later
    // bad name replaces this text. Only DeployFrontendVersion acts on refusal; the file count does
    // not look at it.
    if (!iconName.empty() && !IsSafeRelativeName(iconName)) files.refusal = "invalid icon file name " + iconName;
    if (Util::FileExists(icon)) {
        files.iconFile = icon;
        // Files are compared by full path with case ignored, so one that is named twice counts
        // once. An icon outside the version folder, main file "App.accdb" and rows "APP.ACCDB" and
        // "lib.dll" make 3 files, not 4.
        files.allFiles.Add(icon, false, CompareMode::Text);
    }
    files.mainName = Text(frontend, "SourceFilename");
    if (!files.mainName.empty() && !IsSafeRelativeName(files.mainName))
        files.refusal = "invalid file name " + files.mainName;
    else if (Util::FileExists(files.versionFolder + files.mainName)) {
        files.mainExists = true;
        files.allFiles.Add(files.versionFolder + files.mainName, false, CompareMode::Text);
    }
    auto rows = Globals::OpenRecordset("SELECT Filename, MD5Hash FROM FrontendVersionFiles WHERE FrontendVersionID = ?",
                                       {int64_t{FrontendVersionID}});
    for (; !rows->IsEOF(); rows->MoveNext()) {
        Util::ErrAssert(!Jet::IsNull(rows->Field("Filename")), "FrontendVersionFiles.Filename is Null");
        const std::string name = Jet::ToText(rows->Field("Filename"));
        if (!IsSafeRelativeName(name)) files.refusal = "invalid file name " + name;
        files.further.push_back({name, Jet::ToText(rows->Field("MD5Hash"))});
        // Counted without a look at the disk, unlike the icon and the main file, which count only
        // when they exist. A listed file that is missing therefore stays part of the total, and a
        // full deployment is refused because of it.
        files.allFiles.Add(files.versionFolder + name, false, CompareMode::Text);
    }
    rows->Close();
    return files;
}

// What one deployment sends, in the order icon, main file, further files.
struct Transfers {
    // Parallel lists: index i in each of them, and in digests, describes the same transfer. Add
    // fills all four together, and the queueing loop reads them back by that index.
    StringVector sources, destinations, relativeNames;
    std::vector<std::string> digests;

    void Add(const std::string& source, const std::string& destination, const std::string& relative,
             const std::string& digest) {
        sources.Add(source);
        destinations.Add(destination);
        relativeNames.Add(relative);
        digests.push_back(digest);
    }
};
}  // namespace

// ---------------------------------------------------------------- deploying

bool ServerConnClient::DeployFrontendVersion(int32_t FrontendVersionID, bool ForceUploadNow) {
    // Everything that can refuse the deployment is checked first. Only then is the version
    // announced with FRONTEND_ADD, the earlier records reset, a new record added and the files
    // queued, so a refusal leaves the workstation and the records as they were. True means the
    // files are queued, not that they have arrived; OnFrontendUploadStatus finishes the work. A
    // refusal or an exception gives false.
    try {
        auto version = OpenRow("SELECT * FROM FrontendVersions WHERE FrontendVersionID = ?", FrontendVersionID,
                               "Unknown frontend version");
        const int32_t FrontendID = static_cast<int32_t>(Jet::ToLong(version->Field("FrontendID")));
        auto frontend =
            OpenRow("SELECT * FROM Frontends WHERE FrontendID = ?", FrontendID, "Unknown frontend");
        const std::string friendly = GlobalsServer::GetFriendlyVersionNumber(FrontendVersionID);

        // Writes the reason to the log and to the activity log and gives false, so that a check
        // can end the method with a single return.
        auto refuse = [&](const std::string& reason) {
            const std::string text = "Cannot deploy frontend version " + friendly + " to workstation: " + reason;
            Globals::LogMessage(LogPrefix() + text);
            GlobalsServer::AddLogEntry(text, GlobalsServer::LogEntryType::Error, FrontendID, m_WorkstationID, 0);
            return false;
        };

        const Jet::Value destinationValue = frontend->Field("DestinationLocation");
        // A Null destination becomes -1, which no case below matches, so it is refused like any
        // other unknown number.
        const int32_t destination = Jet::IsNull(destinationValue) ? -1 : static_cast<int32_t>(Jet::ToLong(destinationValue));
        const std::string custom = Text(frontend, "CustomDestinationLocation");
        std::string base;
        // With common data folder "/data", destination 1 gives "/data/Access
        // Tessaly/Client/Frontends", and version 42 of frontend 7 then goes to "7/_template/42/"
        // below that.
        switch (destination) {
            case 1: base = Util::AddBackslash(m_CommonAppDataPath) + WorkstationFrontendsFolder; break;
            case 2: base = Util::AddBackslash(m_ProgramFilesPath) + WorkstationFrontendsFolder; break;
            case 3: base = custom; break;
            default: return refuse("unknown destination location " + std::to_string(destination));
        }
        // An empty or relative reported folder leaves the base relative.
        if (!IsSafeBase(base)) return refuse("invalid base folder \"" + base + "\"");
        // One folder per version below "_template": versions of a frontend
        // never share files on the workstation.
        const std::string templateFolder = Util::AddBackslash(base) + std::to_string(FrontendID) + "/_template/" +
                                           std::to_string(FrontendVersionID) + "/";

        const VersionFiles files = ReadVersionFiles(FrontendID, FrontendVersionID, frontend);
        if (!files.refusal.empty()) return refuse(files.refusal);

        // A frontend that is not on demand is always sent whole. An on-demand one is sent whole
        // only when forced; otherwise just its icon goes out and the workstation holds a shell of
        // the version.
        const bool full = !Jet::ToBool(frontend->Field("OnDemandUpdate")) || ForceUploadNow;
        // One event is shared by all queue entries of this deployment. It carries what the
        // completion needs for the record and the database row, and IsFrontendVersionUploading
        // recognises the version by it while entries are queued.
        auto event = std::make_shared<UploadEvent_FrontendUpload>();
        event->FrontendID = FrontendID;
        event->FrontendVersionID = FrontendVersionID;
        event->SourceFilenamePrefix = files.versionFolder;
        event->IsFullUpload = full;

        Transfers transfers;
        const std::string iconName = Util::GetFilename(Text(frontend, "IconFile"));
        // The icon goes out even when the rest is held back, and it has no digest to send along.
        if (!files.iconFile.empty()) transfers.Add(files.iconFile, templateFolder + iconName, iconName, {});
        if (files.mainExists && full)
            transfers.Add(files.versionFolder + files.mainName, templateFolder + files.mainName, files.mainName,
                          files.DigestOf(files.mainName));
        for (const auto& further : files.further) {
            // The main file was added just above and may be listed again as a row; without this
            // test it would be sent twice.
            if (transfers.sources.Contains(files.versionFolder + further.name)) continue;
            if (!full) continue;
            transfers.Add(files.versionFolder + further.name, templateFolder + further.name, further.name,
                          further.md5);
            // Collects only the further files that are really sent; the icon and the main file are
            // not in this list.
            event->vecFilenames.Add(further.name);
        }
        // A file that cannot be sent would leave the copy incomplete for
        // good: every later report would push the files before it again.
        for (int32_t i = 0; i < transfers.sources.Count(); ++i)
            if (!IsRegularFile(transfers.sources.Item(i)))
                return refuse("\"" + transfers.sources.Item(i) + "\" is missing or not a regular file");

        // The size of a complete copy, not the number of files sent now. For an icon, a main file
        // and two further files it is 4, even when an on-demand deployment queues only the icon.
        event->TotalFileCount = files.allFiles.Count();
        event->FrontendLocation = templateFolder;
        event->DestinationLocation = destination;
        event->CustomDestination = custom;

        GlobalsServer::AddLogEntry("Deploying frontend version " + friendly + " to workstation",
                                   GlobalsServer::LogEntryType::FrontendAdd, FrontendID, m_WorkstationID, 0);
        // The values are told apart by position alone, so their order must not change. The message
        // goes out before the first file is queued, giving the workstation the folder and the
        // total ahead of the files.
        SendData("", "FRONTEND_ADD",
                 {std::to_string(FrontendID), std::to_string(FrontendVersionID), Text(frontend, "FrontendName"),
                  templateFolder, files.mainName, Text(frontend, "AllowedAccessVersions"), Text(frontend, "MDWPath"),
                  Text(version, "FriendlyVersionNumber"), iconName, Text(frontend, "DesktopIconName"),
                  Text(frontend, "MenuIconName"), Globals::DestinationLocationToString(destination), custom,
                  std::to_string(event->TotalFileCount)});

        // The template is rewritten now: no earlier record of it may serve
        // users until the new copy is complete.
        for (const auto& record : m_DeployedFrontends)
            if (record->FrontendVersionID == FrontendVersionID && record->Username.empty())
                record->FileCount_Current = 0;
        // The record exists before any file has arrived. LocateDeployedFrontend can therefore find
        // a released version that is still on its way, and the next evaluation does not treat the
        // frontend as lacking on this workstation.
        auto record = std::make_shared<ServerConnClient_CurFE>();
        record->ParentReference = m_SelfReference;
        record->FrontendID = FrontendID;
        record->FrontendVersionID = FrontendVersionID;
        record->FileCount_Total = event->TotalFileCount;
        m_DeployedFrontends.push_back(record);

        // Without files no queue entry could carry the end of the batch, so the completion is
        // called directly. This happens for an on-demand frontend without an icon file. The empty
        // file name keeps FRONTEND_FILE_ADD from being sent.
        if (transfers.sources.Count() == 0) {
            OnFrontendUploadStatus(event, true, true, "");
            return true;
        }
        for (int32_t i = 0; i < transfers.sources.Count(); ++i) {
            auto entry = std::make_shared<UploadQueueEntry>();
            entry->SourceFilename = transfers.sources.Item(i);
            entry->DestinationFilename = transfers.destinations.Item(i);
            entry->RelativePath = transfers.relativeNames.Item(i);
            entry->ACLPermission = UploadQueueEntry::PermissionAdministratorsOnly;
            entry->EventData = event;
            // The completion waits for this flag: of three files, only the one at index 2 carries
            // it.
            entry->IsLastInBatch = i == transfers.sources.Count() - 1;
            entry->MD5Hash = transfers.digests[static_cast<size_t>(i)];
            QueueFile(entry);
        }
        return true;
    } catch (...) {
        Globals::HandleError("ServerConnClient.DeployFrontendVersion", true);
    }
    return false;
}

// Gives the number of files in a complete copy, or -1 when the version is unknown or the reading
// failed. UpdateWorkstationFrontendList relies on -1 being distinct from a real count, since it
// must not overwrite a record's total with it.
int32_t ServerConnClient::GetFrontendVersionFileCount(int32_t FrontendVersionID) {
    try {
        return RepositoryMemo::FileCount(FrontendVersionID, [&] {
            const RepositoryMemo::VersionRow version = RepositoryMemo::Version(FrontendVersionID);
            if (!version.exists) return -1;
            auto frontend =
                OpenRow("SELECT * FROM Frontends WHERE FrontendID = ?", version.frontendID, "Unknown frontend");
            // Only the count is used, so a version whose names would be refused for sending still
            // has one.
            return ReadVersionFiles(version.frontendID, FrontendVersionID, frontend).allFiles.Count();
        });
    } catch (...) {
        Globals::HandleError("ServerConnClient.GetFrontendVersionFileCount", true);
    }
    return -1;
}

// ---------------------------------------------------------------- lookups

bool ServerConnClient::IsFrontendVersionUploading(int32_t FrontendVersionID) const {
    // A version counts as uploading while at least one of its entries is in the queue. Entries
    // whose event is of another type, or missing, make the cast give null and are passed over.
    for (const auto& entry : m_UploadQueue) {
        auto deployment = std::dynamic_pointer_cast<UploadEvent_FrontendUpload>(entry->EventData);
        if (deployment && deployment->FrontendVersionID == FrontendVersionID) return true;
    }
    return false;
}

std::shared_ptr<ServerConnClient_CurFE> ServerConnClient::LocateDeployedFrontendVersion(
    int32_t FrontendVersionID, const std::string& Username) const {
    // An empty Username stands for the workstation's own copy. The name must match exactly, and
    // the first matching record is returned.
    for (const auto& record : m_DeployedFrontends)
        if (record->FrontendVersionID == FrontendVersionID && record->Username == Username) return record;
    return nullptr;
}

std::shared_ptr<ServerConnClient_CurFE> ServerConnClient::LocateDeployedFrontend(int32_t FrontendID,
                                                                                 const std::string& Username,
                                                                                 bool OnlyReleased,
                                                                                 bool IgnoreRevoked) const {
    try {
        // Finds the held copy with the highest version number that passes the filters. If 40 is
        // released and 42 is released but revoked, the result is 40 with IgnoreRevoked and 42
        // without it. Null means that no copy qualifies or that the lookup failed.
        std::shared_ptr<ServerConnClient_CurFE> best;
        for (const auto& record : m_DeployedFrontends) {
            if (record->FrontendID != FrontendID || record->Username != Username) continue;
            // Tested before the filters to spare a version lookup that could not change the
            // result. As best is set only after the filters, a rejected 42 does not hide an
            // acceptable 40.
            if (best && record->FrontendVersionID <= best->FrontendVersionID) continue;
            if (OnlyReleased || IgnoreRevoked) {
                const RepositoryMemo::VersionRow version = RepositoryMemo::Version(record->FrontendVersionID);
                // A version the repository does not know is passed over only when a filter is
                // asked for; without filters the held record alone decides.
                if (!version.exists) continue;
                if (OnlyReleased && !version.released) continue;
                if (IgnoreRevoked && version.revoked) continue;
            }
            best = record;
        }
        return best;
    } catch (...) {
        Globals::HandleError("ServerConnClient.LocateDeployedFrontend", true);
    }
    return nullptr;
}

// ---------------------------------------------------------------- completion

void ServerConnClient::OnFrontendUploadStatus(const std::shared_ptr<UploadEvent_FrontendUpload>& objData,
                                              bool IsLastInBatch, bool Success, const std::string& Filename) {
    // Reports one file at a time. Each file that arrived is passed on to the workstation, and the
    // one marked last also completes the version: first the record in memory, then the database
    // row, then the copies of the helpers' users.
    try {
        Util::ErrAssert(objData != nullptr, "objData is Nothing");
        if (!objData) RaiseError(91, "ServerConnClient", "Object variable or With block variable not set");
        // For a failed file nothing below happens. If it is the last one, the record keeps the
        // count of 0 that DeployFrontendVersion gave it, and no row is written.
        if (!Success) {
            Globals::LogMessage(LogPrefix() + "Error uploading \"" + Filename + "\" for frontend version #" +
                                std::to_string(objData->FrontendVersionID));
            return;
        }
        if (!Filename.empty())
            SendData("", "FRONTEND_FILE_ADD",
                     {std::to_string(objData->FrontendID), std::to_string(objData->FrontendVersionID), Filename});
        if (!IsLastInBatch) return;

        std::shared_ptr<ServerConnClient_CurFE> record = LocateDeployedFrontendVersion(objData->FrontendVersionID, "");
        // All fields that matter are set below, so a new record ends up the same as one made by
        // DeployFrontendVersion.
        if (!record) {
            Globals::LogMessage("Warning: Existing deployment record not in-memory, creating new record");
            record = std::make_shared<ServerConnClient_CurFE>();
            record->ParentReference = m_SelfReference;
            m_DeployedFrontends.push_back(record);
        }
        record->FileCount_Total = objData->TotalFileCount;
        // After a full upload of 4 files the record says 4 of 4. After an icon-only upload it says
        // 0 of 4, which is how AddDeployedFrontendVersion tells a shell from a complete version.
        record->FileCount_Current = objData->IsFullUpload ? objData->TotalFileCount : 0;
        record->FrontendID = objData->FrontendID;
        record->FrontendVersionID = objData->FrontendVersionID;
        record->Username.clear();

        Util::ErrAssert(m_WorkstationID != 0, "Unknown Workstation ID while updating upload status");
        // No row without a workstation: such a link never got this far.
        if (m_WorkstationID == 0) return;
        // Deleting before inserting leaves one row for this version however often it is sent
        // again. The test for Null limits this to the workstation's own row and spares the rows of
        // its users.
        Globals::ExecuteSQL(
            "DELETE FROM DeployedFrontends WHERE FrontendVersionID = ? AND WorkstationID = ? AND UserID Is Null",
            {int64_t{objData->FrontendVersionID}, int64_t{m_WorkstationID}});
        Globals::ExecuteSQL(
            "INSERT INTO DeployedFrontends (FrontendID, FrontendVersionID, WorkstationID, UserID, DateInstalled, "
            "FrontendLocation, DestinationLocation, CustomDestinationLocation) VALUES (?, ?, ?, NULL, ?, ?, ?, ?)",
            {int64_t{objData->FrontendID}, int64_t{objData->FrontendVersionID}, int64_t{m_WorkstationID}, Jet::Now(),
             objData->FrontendLocation, int64_t{objData->DestinationLocation},
             objData->CustomDestination.empty() ? Jet::Value(Jet::Null{}) : Jet::Value(objData->CustomDestination)});
        // The helpers' users get their copies of the complete version.
        m_CompletingVersionID = objData->FrontendVersionID;
        // This must come after the record is updated, because AddDeployedFrontendVersion reads its
        // counts to choose between a complete copy and a shell. m_CompletingVersionID is set for
        // just the length of this loop.
        for (int32_t i = 0; i < m_Children.Count(); ++i) {
            auto child = ChildByIndex(i);
            if (child && child->ChildType == ServerConnClientChild::TypeHelper)
                child->UpdateUserFrontend(objData->FrontendID);
        }
        m_CompletingVersionID = 0;
    } catch (...) {
        // An exception from a child's update skips the reset above; without this one the version
        // would stay marked as completing.
        m_CompletingVersionID = 0;
        Globals::HandleError("ServerConnClient.OnFrontendUploadStatus");
    }
}

// ---------------------------------------------------------------- user copies

bool ServerConnClient::AddDeployedFrontendVersion(int32_t FrontendVersionID, const std::string& Username) {
    // Gives a user a copy of a version the workstation already holds. It needs the workstation's
    // record, the frontend's row and a child logged under this user name; if one is missing it
    // returns false before anything is sent or changed.
    try {
        const std::shared_ptr<ServerConnClient_CurFE> workstationCopy = LocateDeployedFrontendVersion(FrontendVersionID, "");
        if (!workstationCopy) {
            Globals::LogMessage("Consistency Error: version #" + std::to_string(FrontendVersionID) +
                                " template does not appear to be deployed on workstation #" +
                                std::to_string(m_WorkstationID));
            return false;
        }
        const int32_t FrontendID = workstationCopy->FrontendID;
        auto frontend = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = ?", {int64_t{FrontendID}});
        if (frontend->IsEOF()) {
            Globals::LogMessage("Consistency Error: cannot locate frontend #" + std::to_string(FrontendID));
            return false;
        }
        std::shared_ptr<ServerConnClientChild> child;
        // Stops at the first child with this name. That child supplies the user's number and local
        // data folder for the recorded location and the database row.
        for (int32_t i = 0; i < m_Children.Count() && !child; ++i) {
            auto candidate = ChildByIndex(i);
            if (candidate && candidate->Username == Username) child = candidate;
        }
        if (!child) {
            Globals::LogMessage("Cannot find user " + Username + ", aborting deploy of " +
                                std::to_string(FrontendVersionID));
            return false;
        }
        const int32_t destination = static_cast<int32_t>(Jet::ToLong(frontend->Field("DestinationLocation")));
        const std::string custom = Text(frontend, "CustomDestinationLocation");
        frontend->Close();
        std::string base;
        // Destination 1 means the user's own local data folder here, whereas the template of the
        // same frontend lies under the workstation's common data folder.
        switch (destination) {
            case 1: base = child->LocalAppDataPath; break;
            case 2: base = m_ProgramFilesPath; break;
            case 3: base = custom; break;
            default: Util::ErrAssert(false, "Unexpected DestinationLocation in AddDeployedFrontendVersion");
        }
        // The workstation chooses the user's folder itself; this one is recorded.
        const std::string location = Util::AddBackslash(base) + std::to_string(child->UserID) + "/" +
                                     std::to_string(FrontendID) + "/" + std::to_string(FrontendVersionID);
        // Clears an earlier copy of the same version for this user. It has to run before the new
        // record and row are added, since it would remove those as well.
        DropDeployedFrontendVersion(FrontendVersionID, Username);
        // The first test keeps 0 of 0 from passing as complete. A template at 4 of 4 is complete,
        // while 0 of 4 and 2 of 4 are treated as shells.
        const bool complete = workstationCopy->FileCount_Total >= 1 &&
                              workstationCopy->FileCount_Current == workstationCopy->FileCount_Total;
        GlobalsServer::AddLogEntry(std::string(complete ? "Deploying frontend version " : "Deploying frontend shell ") +
                                       GlobalsServer::GetFriendlyVersionNumber(FrontendVersionID) + " to user",
                                   GlobalsServer::LogEntryType::FrontendAdd, FrontendID, m_WorkstationID,
                                   GlobalsServer::GetUserIDFromUsername(Username));
        SendData("", complete ? "FRONTEND_DEPLOY" : "FRONTEND_MAKE_AVAILABLE",
                 {std::to_string(FrontendVersionID), Username, location});
        auto record = std::make_shared<ServerConnClient_CurFE>();
        record->ParentReference = m_SelfReference;
        record->FrontendID = FrontendID;
        record->FrontendVersionID = FrontendVersionID;
        record->Username = Username;
        // A shell is recorded with 0 files even if the template holds some.
        // UpdateWorkstationFrontendList then decides by the on-demand and required settings
        // whether to make the copy again, not by comparing counts.
        record->FileCount_Current = complete ? workstationCopy->FileCount_Current : 0;
        record->FileCount_Total = workstationCopy->FileCount_Total;
        m_DeployedFrontends.push_back(record);
        // No row without a workstation: such a link never got this far.
        if (m_WorkstationID != 0)
            Globals::ExecuteSQL(
                "INSERT INTO DeployedFrontends (FrontendID, FrontendVersionID, WorkstationID, UserID, DateInstalled, "
                "FrontendLocation, DestinationLocation, CustomDestinationLocation) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {int64_t{FrontendID}, int64_t{FrontendVersionID}, int64_t{m_WorkstationID}, int64_t{child->UserID},
                 Jet::Now(), location, int64_t{destination},
                 custom.empty() ? Jet::Value(Jet::Null{}) : Jet::Value(custom)});
        return true;
    } catch (...) {
        Globals::HandleError("ServerConnClient.AddDeployedFrontendVersion", true);
    }
    return false;
}

void ServerConnClient::DropDeployedFrontendVersion(int32_t FrontendVersionID, const std::string& Username) {
    try {
        const int32_t FrontendID = GlobalsServer::GetFrontendIDFromVersionID(FrontendVersionID);
        // Sent whether or not a record is held, so the workstation is told to remove the copy even
        // when the server does not know of it.
        SendData("", "FRONTEND_REMOVE", {std::to_string(FrontendVersionID), Username});
        bool logged = false;
        // Runs backwards so that erasing an entry does not move those still to be visited.
        for (size_t i = m_DeployedFrontends.size(); i-- > 0;) {
            const auto& record = m_DeployedFrontends[i];
            if (record->FrontendVersionID != FrontendVersionID || record->Username != Username) continue;
            // Only a copy whose counts agree is logged, and only once per call even if several
            // records match. Removing a shell at 0 of 4 leaves no entry in the activity log.
            if (record->FileCount_Current == record->FileCount_Total && !logged) {
                GlobalsServer::AddLogEntry("Removing frontend version " +
                                               GlobalsServer::GetFriendlyVersionNumber(FrontendVersionID) + " from " +
                                               (Username.empty() ? "workstation" : "user"),
                                           GlobalsServer::LogEntryType::FrontendAdd, FrontendID, m_WorkstationID,
                                           GlobalsServer::GetUserIDFromUsername(Username));
                logged = true;
            }
            // record refers to the vector's own element, so it must not be used after this erase.
            m_DeployedFrontends.erase(m_DeployedFrontends.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // This workstation's rows only: the user's copies elsewhere stay.
        Globals::ExecuteSQL(
            "DELETE FROM DeployedFrontends WHERE FrontendVersionID = ? AND WorkstationID = ? AND UserID IN "
            "(SELECT UserID FROM Users WHERE WindowsUsername = ?)",
            {int64_t{FrontendVersionID}, int64_t{m_WorkstationID}, Username});
    } catch (...) {
        Globals::HandleError("ServerConnClient.DropDeployedFrontendVersion", true);
    }
}
