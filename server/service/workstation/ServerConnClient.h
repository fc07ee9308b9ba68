#pragma once
// Room "workstation": the handler of a workstation's link (this file: login,
// dispatch, version history; its upload side in ServerConnClientUpload.cpp),
// the owners of its lists (ReportedCopies, WorkstationChildren), its user
// processes (ServerConnClientChild, their RunningFrontends) and their running
// instances (ServerConnClientChildFE). Uses the access, link, upload and
// repository rooms.
//
// The service's handler of one workstation connection: the challenge it
// issues in its "HELLO", the workstation's "LOGIN" and its check, the
// Workstations row a login writes, the notices that tell control panels
// about the workstation, and the dispatch of the workstation's messages.
//
// The slot of the service's TCP server is the only strong holder of the
// handler; the user-side processes attached through the workstation (its
// children) reach it only through its weak self-reference (the records of
// its reported versions do not reach it at all). Teardown, which the service form runs before the
// slot lets go of the handler, ends the children (each its running
// instances first), then announces the workstation's end.
//
// Its lists are held by owners that change only through their own members:
// the copies the workstation holds (ReportedCopies), its user-side processes
// (WorkstationChildren) and the files waiting to be pushed (UploadQueue); the
// repository's rows of the copies are written through DeploymentRecords. The
// handler's files reach an entry by its key or walk a snapshot, never hold
// a position in a list while they send.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "JetValue.h"
#include "LongVector.h"
#include "ReportedCopies.h"
#include "ServerConn.h"
#include "TransferCache.h"
#include "UploadQueue.h"
#include "WeakEventReference.h"
#include "WorkstationChildren.h"

namespace Jet {
class Recordset;
}
class FileUpload;
class ServerConnClientChild;
class UploadEvent_FrontendUpload;
class UploadQueueEntry;

class CopyNameSet;
class DeploymentRecords;

class ServerConnClient : public ServerConn {
public:
    // Lengths of the login's token parts and of the workstation's identity.
    static constexpr size_t ChallengeLength = 16;
    static constexpr size_t CheckValueLength = 16;
    static constexpr size_t SaltLength = 16;
    static constexpr size_t UUIDLength = 38;
    static constexpr size_t LoginFieldCount = 11;

    ServerConnClient();
    ~ServerConnClient() override;

    // ServerConn
    void Init(int32_t ClientID, const std::string& RemoteVersion) override;
    void IncomingMessage(const std::string& context, const std::string& cmd, const std::string& params) override;
    bool LoggedIn() const override { return m_LoggedIn; }
    void Teardown() override;
    // True once the link's close is on its way or done: the handler sends
    // nothing more and every procedure stops at its next step, leaving no
    // row or notice for what was never sent.
    bool Closing() const;
    // True once control panels were told of the workstation: its end is
    // announced only then, so that no panel sees an end without its start.
    bool Announced() const { return m_Announced; }

    int32_t ClientID() const { return m_ClientID; }
    std::string LogPrefix() const override;
    int64_t LastHeardTick() const { return m_LastHeardTick; }
    const std::string& InstallLocation() const { return m_InstallLocation; }
    int32_t WorkstationID() const { return m_WorkstationID; }
    const std::string& WorkstationUUID() const { return m_WorkstationUUID; }
    const std::string& ComputerName() const { return m_ComputerName; }
    const std::string& Challenge() const { return m_Challenge; }

    // What the workstation holds, as the server knows it.
    const ReportedCopies& Copies() const { return m_Copies; }
    // The repository's rows of what the workstation holds are written again
    // from what the server knows (after a write or a commit of them failed:
    // RecordsToHeal). False when a copy is left unrecorded until its user's
    // process connects (its folder lies in the user's profile). The copies
    // it recorded are added to recorded (the caller tells them, once a pass).
    bool HealRecord(int32_t& recorded);
    // A new user's key whose row the commit of its pass took back: every
    // process of the workstation that holds it lets it go (the repository
    // gives the key to the next new user), and the records are healed, the
    // user's row made again first.
    void ForgetUserKey(int32_t UserID);

    void SendDataEx(const std::string& context, const std::string& cmd, const std::string& params) override;
    void SendData(const std::string& context, const std::string& cmd,
                  const std::vector<std::string>& params) override;

    // The workstation's LastConnected and each child's LastTimeSeen.
    void UpdateTimestamp();
    void SetLastUserID(int32_t userID);
    // The workstation's UUID as the repository literal of a GUID value.
    std::string UUIDInJetFormat() const;

    // 6 fields: connection id, WorkstationID, UUID, computer name, domain
    // name, connection method.
    std::string WorkstationConnectMessage() const;
    // 3 fields: connection id, WorkstationID, UUID.
    std::string WorkstationDisconnectMessage() const;
    // 3 fields: connection id, WorkstationID, and how the push to the
    // workstation goes (the file being sent and how, or how the last
    // version went); the control panels hear it as "WORKSTATION_TRANSFER".
    std::string WorkstationTransferMessage() const;
    // Whether there is anything to say of a push to the workstation yet.
    bool HasTransferNews() const { return !m_TransferText.empty(); }

    // The user-side processes attached through this workstation: by
    // ChildID (none when no child has it) or as a snapshot in the
    // children map's order.
    int32_t ChildrenCount() const { return m_Children.Count(); }
    std::shared_ptr<ServerConnClientChild> ChildByID(int32_t ChildID) const { return m_Children.Find(ChildID); }
    std::vector<std::shared_ptr<ServerConnClientChild>> Children() const { return m_Children.All(); }

    // "FRONTEND_VERSION_HISTORY_BEGIN", one "FRONTEND_VERSION_HISTORY_ENTRY"
    // per version of the frontend in id order, "FRONTEND_VERSION_HISTORY_END",
    // all in the request's context; the end is always sent.
    void SendFrontendVersionHistory(const std::string& context, int32_t FrontendID);

    // A repository change: the whole workstation and every user process are
    // evaluated again, whatever the frontend. Errors go to the caller.
    void UpdatedFrontend(int32_t FrontendID);

    // True for "{" + 36 hexadecimal digits and dashes + "}".
    static bool ValidWorkstationUUID(const std::string& uuid);

    // What the workstation reported at login.
    bool IsWinNT() const { return m_IsWinNT; }
    const std::string& ProgramFilesPath() const { return m_ProgramFilesPath; }
    const std::string& CommonAppDataPath() const { return m_CommonAppDataPath; }

    // ---- deploying versions (ServerConnClientDeploy.cpp)
    // Announces the version ("FRONTEND_ADD"), records the workstation's copy
    // and queues its files. A deployment whose names or folders cannot be
    // joined safely, or whose files are not all regular files, is refused:
    // logged, one activity entry of type Error, nothing sent; false then.
    // The same refusal of a version is logged once, until the version or
    // its files change (DeployRefusals).
    bool DeployFrontendVersion(int32_t FrontendVersionID, bool ForceUploadNow);
    // The two halves of it: the checks (none when refused, the refusal
    // logged as above), then the announcement, the record and the queue
    // (false when the link closed meanwhile).
    struct Transfers;
    struct PreparedDeployment;
    std::shared_ptr<PreparedDeployment> PrepareDeployment(int32_t FrontendVersionID, bool ForceUploadNow);
    bool SendDeployment(const PreparedDeployment& deployment);
    // The folder of the workstation's own copy of the version (below
    // "_template"), for the frontend's destination; none, with why set, when
    // the destination is unknown or its base folder unsafe.
    std::optional<std::string> TemplateFolder(int32_t FrontendID, int32_t FrontendVersionID, int32_t destination,
                                              const std::string& custom, std::string& why) const;
    bool IsFrontendVersionUploading(int32_t FrontendVersionID) const {
        return m_UploadQueue.HoldsVersion(FrontendVersionID);
    }
    // Uploading, and not the version whose last file is being completed now.
    bool IsFrontendVersionArriving(int32_t FrontendVersionID) const {
        return FrontendVersionID != m_CompletingVersionID && IsFrontendVersionUploading(FrontendVersionID);
    }
    std::shared_ptr<ServerConnClient_CurFE> LocateDeployedFrontendVersion(int32_t FrontendVersionID,
                                                                          const std::string& Username) const {
        return m_Copies.Find(FrontendVersionID, Username);
    }
    std::shared_ptr<ServerConnClient_CurFE> LocateDeployedFrontend(int32_t FrontendID, const std::string& Username,
                                                                   bool OnlyReleased, bool IgnoreRevoked) const;
    // The versions of the frontend the workstation holds whole (its own
    // complete copies), the newest first, at most TransferCache::MostBases.
    std::vector<int32_t> HeldBaseVersions(int32_t FrontendID, int32_t FrontendVersionID) const;
    // The file of that name in each of the held versions, as a base a patch may be made from.
    std::vector<TransferCache::Base> BasesOf(int32_t FrontendID, const std::vector<int32_t>& held,
                                             const std::string& name, int32_t destination,
                                             const std::string& custom) const;
    // The version's count of distinct files; -1 when the version is gone.
    int32_t GetFrontendVersionFileCount(int32_t FrontendVersionID);
    // ---- per-user deployment records (ServerConnClientDeploy.cpp)
    // Makes a user's copy from the workstation's copy of the version; false
    // when it stopped on one of its log lines (no copy, no frontend row, no
    // process of that user) and sent nothing. Errors go to the caller.
    bool AddDeployedFrontendVersion(int32_t FrontendVersionID, const std::string& Username);
    // Removes a copy (the workstation's own for an empty user name) here and
    // on the workstation. Errors go to the caller.
    void DropDeployedFrontendVersion(int32_t FrontendVersionID, const std::string& Username);

    // ---- the distribution decision (ServerConnClientDecision.cpp)
    // What the workstation and the user copies it holds must lose or
    // receive. Errors go to the caller.
    void UpdateWorkstationFrontendList();
    // Every helper's user list (every user process's after a round that
    // waited for the report); errors are reported here.
    void UpdateAllUsersFrontendList();

    // ---- the wait for the workstation's report (ServerConnClientReportWait.cpp)
    // The context of the workstation's "PING" that promises its report of
    // copies: the report is taken once the answer has come, and names what
    // the orders given before the answer made.
    static constexpr const char* ReportPingContext = "report";
    // How long (scaled) a report promised or begun is waited for.
    static constexpr int32_t ReportTimeLimit = 60000;
    // From the answer to a "report" PING until that report ends, the
    // server's own orders to the workstation wait: a round's decision and
    // the push's replies (whose completion records the last file and makes
    // the users' copies). Given meanwhile, they crossed the report: its end,
    // taking the older list for what the workstation holds, ordered them
    // again or forgot what they recorded. A round waits for any report
    // under way too (and for the first one).
    bool OrdersWaitForReport() const { return !m_CopiesReported || m_ReportPromised; }
    // A report promised or begun has not ended within ReportTimeLimit.
    bool ReportOverdue() const;
    // The wait for an overdue report ends, and the log says why: a report
    // begun and not ended left the server knowing part of what the
    // workstation holds, and the link is closed (the workstation reports
    // again at its next login); a report promised and never begun left the
    // server's list as it was, and what waited for it goes out.
    void EndOverdueReport();

    // How the files of a version went (a patch from which version,
    // compressed, whole) and their bytes on the wire against their size.
    static std::string HowTheVersionWent(const UploadEvent_FrontendUpload& deployment);
    // Tells every control panel how the push to the workstation goes.
    void TellPanelsOfTransfer(const std::string& text);
    // One processed upload entry of a deployed version.
    void OnFrontendUploadStatus(const std::shared_ptr<UploadEvent_FrontendUpload>& objData, bool IsLastInBatch,
                                bool Success, const std::string& Filename);

    // ---- upload queue and file push (ServerConnClientUpload.cpp)
    // Every file transfer message of the link has this context.
    static constexpr const char* FileUploadContext = "FILE_UPLOAD";
    // Without a reply of the workstation in the transfer for this long
    // (scaled), the link is closed.
    static constexpr int32_t FileTransferTimeLimit = 600000;
    void QueueFile(const std::shared_ptr<UploadQueueEntry>& entry);
    void SetRemoteFilePermissions(const std::string& RemoteFilename, int32_t ACLPermission,
                                  const std::string& ACLUsername);
    int32_t UploadQueueCount() const { return m_UploadQueue.Count(); }
    bool FileTransferTimedOut() const;
    // Both ends announced compressed transfers at the login.
    bool SpeaksCompressedTransfers() const { return m_CompressedTransfers; }
    // This server's setting, as read at the service's start.
    static bool OffersCompressedTransfers() { return s_OffersCompressedTransfers; }
    static void ReadCompressedTransfersSetting();

private:
    // The closing work of Teardown, inside its transaction.
    void TeardownChildrenAndLink();
    void HandleLogin(const std::vector<std::string>& fields);
    void OnLogin();
    void OnLogout();
    // The login's rows; m_WorkstationID stays 0 when they could not be written.
    void WriteLoginRows();
    // "LOGIN_OK" and the panels' notice, once the login's rows committed;
    // the link closes when they did not.
    void AnswerLogin(bool committed);
    // The workstation's row, read once (by its UUID) and written once with
    // every column a login writes; sets m_WorkstationID.
    void UpdateWorkstationRecord();
    void UpdateChildrenTimestamps();
    void AddReportedFrontend(const std::vector<std::string>& fields);
    // At the end of the report: the record follows what the workstation
    // holds, both ways (a copy's row can be lost: the repository's disk full
    // when the copy completed, the service killed between the two).
    void ReconcileRecordWithReport();
    // The record made what the server knows the workstation holds, both
    // ways; false as HealRecord, the copies recorded added to written. Errors
    // to the caller.
    bool ReconcileRecord(int32_t& written);
    // The copies held that recorded (version, user in lower case; "" for
    // the workstation's own) lacks: the workstation's own complete copies,
    // and the users' copies whose user has a process connected; false when
    // a user's copy waits for its user's process.
    bool RecordCopiesNotRecorded(DeploymentRecords& records, const CopyNameSet& recorded, int32_t& written);
    // Where the user's copy of the version lies on the workstation, in the
    // folder the frontend's destination names.
    std::string UserCopyLocation(const ServerConnClientChild& child, int32_t FrontendID, int32_t FrontendVersionID,
                                 int32_t destination, const std::string& custom) const;
    // The user-side processes and their running instances.
    void HandleConnect(const std::vector<std::string>& fields);
    void HandleDisconnect(const std::vector<std::string>& fields);
    void HandleFrontendStart(const std::string& cmd, const std::vector<std::string>& fields);
    void HandleFrontendEnd(const std::string& cmd, const std::vector<std::string>& fields);
    // The child under ChildID leaves the map and ends.
    void DetachChild(int32_t ChildID);
    void SendVersionHistoryEntries(const std::string& context, int32_t FrontendID);
    void LogUnhandled(const std::string& cmd);

    // Passes of the decision: user copies of frontends no longer allowed
    // go; user copies to make again (but not of versions being sent).
    void RemoveDisallowedUserCopies();
    void RefreshUserCopies(const LongVector& deploying);
    // A user copy the decision has the workstation make again.
    static bool UserCopyNeedsRefresh(const ServerConnClient_CurFE& copy);
    // A user's start request ("START_FRONTEND"): one answer, or an error for the dispatch.
    void MaybeStartFrontend(const std::string& context, int32_t helperChildID, int32_t FrontendID,
                            const std::string& title, int32_t askingChildID);
    void UploadBatchEntryProcessedCallback(const UploadQueueEntry& entry, bool success);
    void MaybeSendQueuedFile();
    // The queue's first entry goes as its frame (when the cache has one) or whole.
    void StartEncodedTransfer(const std::shared_ptr<UploadQueueEntry>& entry);
    void StartTransfer(const UploadQueueEntry& entry, TransferCache::Choice choice);
    // The control panels hear of the entry's file as it starts, or as it fails.
    void TellPanelsOfSending(const UploadQueueEntry& entry);
    void TellPanelsOfFailure(const UploadQueueEntry& entry, const std::string& message);
    // Adds what the entry's transfer cost to its deployment's account: its
    // bytes on the wire, and once complete the file's size and how it went.
    void CountTransfer(const UploadQueueEntry& entry, bool complete);
    void IncomingFileTransferMessage(const std::string& cmd, const std::string& params);
    // The dispatch of one message (IncomingMessage's, and the held transfer
    // messages' when the report has ended); an error closes the link.
    void Dispatch(const std::string& context, const std::string& cmd, const std::string& params);
    void DispatchFailed(const std::string& context, const std::string& cmd, const std::string& params);
    // A transfer message waits while a report is promised, and behind
    // those that wait; they are handled in order once it has ended.
    void TakeFileTransferMessage(const std::string& cmd, const std::string& params);
    void ReleaseHeldTransferMessages();
    void m_upload_Complete();
    void m_upload_Failed(const std::string& strMessage);
    void ReleaseUpload();

    int32_t m_ClientID = -1;
    bool m_LoggedIn = false;
    int64_t m_LastHeardTick = 0;
    std::string m_Challenge;
    // The token of the accepted "LOGIN": "LOGIN_OK" proves over it that this
    // server holds the site's keys.
    std::string m_LoginToken;
    std::string m_ClientVersion;
    int32_t m_WorkstationID = 0;
    std::string m_WorkstationUUID;
    std::string m_ComputerName;
    std::string m_DomainName;
    std::string m_InstallLocation;
    bool m_IsWinNT = false;
    std::string m_OSString;
    LongVector m_InstalledAccessVersions;
    std::string m_ProgramFilesPath;
    std::string m_CommonAppDataPath;
    std::string m_ConnectionMethod;
    Jet::Date m_LoginTime;  // empty before the login
    bool m_TornDown = false;
    bool m_Announced = false;
    bool m_LoginAnswerWaits = false;  // for the pass's commit
    // Whether m_Copies holds the workstation's whole report (none has come
    // yet, or one is under way: the record is left to its end).
    bool m_CopiesReported = false;
    // A round of repository changes came while a report was awaited: the
    // report's end decides for every user process, windows' too.
    bool m_RoundWaitsForReport = false;
    // A "report" PING was answered, and its report has not ended.
    bool m_ReportPromised = false;
    // When a report was promised or begun that has not ended (0: none).
    int64_t m_ReportAwaitedSince = 0;
    // The push's replies that came while a report was promised, in order;
    // and whether they are being handled (a send may let the loop run).
    std::deque<std::pair<std::string, std::string>> m_HeldTransferMessages;
    bool m_ReleasingTransferMessages = false;
    std::shared_ptr<WeakEventReference> m_SelfReference;  // before the owners that hand it on
    WeakEventReference::Connection m_SelfReferenceEvents;
    ReportedCopies m_Copies;
    WorkstationChildren m_Children;
    UploadQueue m_UploadQueue;
    FileUpload* m_upload = nullptr;  // the transfer of the queue's first entry; goes by Release
    bool m_CompressedTransfers = false;
    static inline bool s_OffersCompressedTransfers = false;
    std::string m_TransferText;  // the last word to the control panels on the push
    // The first entry waits for its frame from the transfer cache.
    bool m_Preparing = false;
    // The running transfer sends a frame, and how it was chosen (for the log and the account).
    bool m_UploadEncoded = false;
    std::string m_UploadWay;
    int64_t m_UploadFileBytes = 0;
    TransferCache::Kept m_UploadEntry;  // the cache's entry an encoded transfer reads
    // Reaches the handler from a completion of the transfer cache only while it lives.
    std::shared_ptr<ServerConnClient*> m_Life = std::make_shared<ServerConnClient*>(this);
    int64_t m_LastUploadReplyTick = 0;
    int32_t m_CompletingVersionID = 0;  // while its users get their copies
};
