// ServerConnClient: the upload queue, the file push of its first entry, and
// the permissions each pushed file gets on the workstation.
//
// One transfer runs at a time per link; the entry being sent stays first in
// the queue until the handling of its end is finished. A failed transfer
// drops the rest of its batch and reports the batch's last entry as failed.
#include "ServerConnClient.h"

#include <fcntl.h>

#include "CompressedTransfers.h"
#include "FileUpload.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "RepositoryMemo.h"
#include "UploadEvent_FrontendUpload.h"
#include "UploadQueueEntry.h"
#include "Util.h"
#include "UtilText.h"

namespace {
// Accounts and masks of the permission commands.
constexpr const char* InternalAdministrators = "QAV-INTERNAL\\Administrators";
constexpr const char* InternalSystem = "QAV-INTERNAL\\SYSTEM";
constexpr const char* InternalEveryone = "QAV-INTERNAL\\Everyone";
constexpr int32_t FullControl = 2032127;  // 0x1F01FF
constexpr int32_t FileRead = 1179785;     // 0x120089
// Holds every bit of FileRead, so a single ACL_ADD with this mask grants reading as well as
// writing.
constexpr int32_t FileReadWrite = 1180063;  // 0x12019F
}  // namespace

void ServerConnClient::ReadCompressedTransfersSetting() {
    s_OffersCompressedTransfers = CompressedTransfers::EnabledOnThisMachine();
}

// Only a transfer that has started can time out: while the cache is still choosing how to send a
// file there is no m_upload, and the answer is false. The time runs from the last reply, or from
// the start when none has come.
bool ServerConnClient::FileTransferTimedOut() const {
    return m_upload && Util::CheckTickCountEx(m_LastUploadReplyTick,
                                              static_cast<int32_t>(Util::ScaledInterval(FileTransferTimeLimit)));
}

void ServerConnClient::IncomingFileTransferMessage(const std::string& cmd, const std::string& params) {
    if (!m_upload) {
        Globals::LogMessage(LogPrefix() + "Incoming file transfer message when no transfers in progress");
        return;
    }
    // Whatever the message says, it counts as a reply and starts the time limit afresh.
    m_LastUploadReplyTick = Util::GetTickCountEx();
    m_upload->IncomingMessage(cmd, params);
}

void ServerConnClient::QueueFile(const std::shared_ptr<UploadQueueEntry>& entry) {
    try {
        Util::ErrAssert(entry != nullptr, "entry is Nothing");
        // The checks below read through entry, so a null one must not get past this line.
        if (!entry) RaiseError(91, "ServerConnClient", "Object variable or With block variable not set");
        if (entry->ACLPermission == UploadQueueEntry::PermissionUserRead ||
            entry->ACLPermission == UploadQueueEntry::PermissionUserOwnsReadWrite)
            Util::ErrAssert(!entry->ACLUsername.empty(), "ACLUsername not specified");
        else if (entry->ACLPermission != UploadQueueEntry::PermissionEveryoneRead &&
                 entry->ACLPermission != UploadQueueEntry::PermissionAdministratorsOnly)
            Util::ErrAssert(false, "Unknown ACLPermission");
        // The entry joins the queue before the attempt to send, because MaybeSendQueuedFile takes
        // its file from the head of the queue. On an idle link with an empty queue that is this
        // very entry; otherwise it waits its turn.
        m_UploadQueue.Add(entry);
        MaybeSendQueuedFile();
    } catch (...) {
        Globals::HandleError("ServerConnClient.QueueFile", true);
    }
}

// Starts the first entry if the link is idle, and leaves it in the queue. It is called after an
// entry is added and again when the handling of a finished or failed one is done, which is what
// keeps the queue moving.
void ServerConnClient::MaybeSendQueuedFile() {
    try {
        if (Closing()) return;
        const std::shared_ptr<UploadQueueEntry> first = m_UploadQueue.First();
        if (!first) return;
        const UploadQueueEntry& entry = *first;
        // m_upload covers a transfer under way, m_Preparing the time before it while the cache
        // makes its choice. Without the second, a file queued in that time would start the same
        // first entry twice.
        if (m_upload || m_Preparing) {
            Globals::LogMessage(LogPrefix() + "Queued " + entry.SourceFilename + " for upload to " +
                                entry.DestinationFilename);
            return;
        }
        // A file without a recorded digest, or whose frame failed, goes whole.
        if (m_CompressedTransfers && entry.FailedWay.empty() && !entry.MD5Hash.empty()) return StartEncodedTransfer(first);
        StartTransfer(entry, TransferCache::Choice{});
    } catch (...) {
        Globals::HandleError("ServerConnClient.MaybeSendQueuedFile");
    }
}

void ServerConnClient::StartEncodedTransfer(const std::shared_ptr<UploadQueueEntry>& entry) {
    // Set before the request: if the answer came within the call and this line ran after it, the
    // flag would stay set and block the queue.
    m_Preparing = true;
    TransferCache::Want want{entry->SourceFilename, entry->MD5Hash, entry->Bases};
    // The answer may come after this handler is gone, so the callback captures the weak reference
    // instead of this, and goes on only if the lock succeeds and the pointer inside is not null.
    // The entry is held by a shared pointer and so outlives its removal from the queue.
    const std::weak_ptr<ServerConnClient*> life = m_Life;
    TransferCache::Current().Request(want, [life, entry](TransferCache::Choice choice) {
        const std::shared_ptr<ServerConnClient*> alive = life.lock();
        if (!alive || !*alive) return;
        ServerConnClient& self = **alive;
        // Cleared before the checks below, so that an early return does not leave the link looking
        // busy.
        self.m_Preparing = false;
        // The queue was emptied meanwhile (the link is closing): nothing goes.
        if (self.Closing() || self.m_UploadQueue.First() != entry) return;
        // The callback can run after MaybeSendQueuedFile has returned, out of reach of its try
        // block, so errors are trapped here under that method's name.
        try {
            self.StartTransfer(*entry, std::move(choice));
        } catch (...) {
            Globals::HandleError("ServerConnClient.MaybeSendQueuedFile");
        }
    });
}

void ServerConnClient::StartTransfer(const UploadQueueEntry& entry, TransferCache::Choice choice) {
    m_upload = new FileUpload();
    // The callbacks are in place before either Init call, so an end reported from within Init
    // would still reach this handler.
    m_upload->GetOwner = [this] { return this; };
    m_upload->Complete = [this] { m_upload_Complete(); };
    m_upload->Failed = [this](const std::string& message) { m_upload_Failed(message); };
    // The start counts as a reply; otherwise the time limit would be measured from the last
    // message of an earlier transfer.
    m_LastUploadReplyTick = Util::GetTickCountEx();
    // How the file is sent is remembered in members, because the completion and failure handlers
    // need it after choice is gone.
    m_UploadEncoded = choice.encoded;
    m_UploadFileBytes = 0;
    if (!choice.encoded) {
        if (!choice.why.empty())
            Globals::LogMessage(LogPrefix() + "Sending " + entry.DestinationFilename + " whole: " + choice.why);
        m_UploadWay = "whole";
        m_upload->Init(FileUploadContext, entry.SourceFilename, entry.DestinationFilename, entry.ShouldResume,
                       entry.MD5Hash);
        return TellPanelsOfSending(entry);
    }
    FileUpload::Encoded encoded;
    encoded.encoding = choice.base ? CompressedTransfers::Patch : CompressedTransfers::Compressed;
    // The upload gets a duplicate descriptor, which does not depend on how long the one in choice
    // stays open. F_DUPFD_CLOEXEC also keeps the duplicate from being inherited by programs
    // started through exec.
    encoded.frame = ::fcntl(choice.frame.Get(), F_DUPFD_CLOEXEC, 0);
    encoded.fileSize = choice.fileSize;
    encoded.fileMD5 = choice.fileMD5;
    encoded.frameMD5 = choice.frameMD5;
    // A base makes the frame a patch: the workstation needs the path of its own copy to apply it
    // to, and that copy's digest. Without a base the frame is the compressed file and both fields
    // stay unset.
    if (choice.base) {
        encoded.basePath = choice.base->workstationPath;
        encoded.baseMD5 = Util::LCase(choice.base->md5);
    }
    encoded.how = choice.base ? "a patch from " + choice.base->label : "compressed";
    m_UploadWay = encoded.how;
    m_UploadFileBytes = choice.fileSize;
    // Kept so that m_upload_Failed can have the cache discard this entry if the source turns out
    // not to match.
    m_UploadEntry = choice.entry;
    m_upload->InitEncoded(FileUploadContext, entry.SourceFilename, entry.DestinationFilename, encoded);
    TellPanelsOfSending(entry);
}

void ServerConnClient::TellPanelsOfSending(const UploadQueueEntry& entry) {
    const auto deployment = std::dynamic_pointer_cast<UploadEvent_FrontendUpload>(entry.EventData);
    // Only frontend deployments are shown to panels. m_upload is null here if the transfer already
    // ended within Init, and then there is no length to report.
    if (!deployment || !m_upload) return;
    // Builds texts such as "whole (10000 bytes)", "compressed (4000 bytes for 10000)" or "as a
    // patch from 1.4 (500 bytes for 10000)". A second attempt reads "whole (10000 bytes) after
    // compressed failed".
    std::string how;
    if (!m_UploadEncoded) how = "whole (" + std::to_string(m_upload->Length()) + " bytes)";
    else
        how = (m_UploadWay == "compressed" ? m_UploadWay : "as " + m_UploadWay) + " (" +
              std::to_string(m_upload->Length()) + " bytes for " + std::to_string(m_UploadFileBytes) + ")";
    if (!entry.FailedWay.empty()) how += " after " + entry.FailedWay + " failed";
    TellPanelsOfTransfer("Version " + RepositoryMemo::GetFriendlyVersionNumber(deployment->FrontendVersionID) +
                         ": sending " + entry.RelativePath + " " + how);
}

// Reads its byte counts from m_upload, so it must run before ReleaseUpload; after that it would
// return without counting.
void ServerConnClient::CountTransfer(const UploadQueueEntry& entry, bool complete) {
    auto deployment = std::dynamic_pointer_cast<UploadEvent_FrontendUpload>(entry.EventData);
    if (!deployment || !m_upload) return;
    // What went over the wire counts, a failed frame's bytes too.
    deployment->WireBytes += m_upload->BytesSent();
    // A failed frame adds to WireBytes only, so a file sent twice is counted once as a file. If a
    // compressed frame fails after 3000 bytes and the 10000 bytes then go whole, WireBytes grows
    // by 13000, FileBytes by 10000, and the way is "whole after compressed failed".
    if (!complete) return;
    deployment->FileBytes += m_UploadEncoded ? m_UploadFileBytes : m_upload->Length();
    deployment->Ways.Add(entry.FailedWay.empty() ? m_UploadWay : m_UploadWay + " after " + entry.FailedWay + " failed",
                         false);
}

void ServerConnClient::ReleaseUpload() {
    if (!m_upload) return;
    m_upload->Release();
    // MaybeSendQueuedFile takes a non-null m_upload as a transfer in progress, so the queue would
    // stand still without this. It also makes a repeated call do nothing.
    m_upload = nullptr;
}

void ServerConnClient::m_upload_Complete() {
    try {
        // The shared pointer keeps the entry alive through the steps below, even if the queue is
        // emptied meanwhile.
        const std::shared_ptr<UploadQueueEntry> entry = m_UploadQueue.First();
        if (entry) CountTransfer(*entry, true);
        ReleaseUpload();
        if (!entry) return;
        Globals::LogMessage(LogPrefix() + "File transfer completed for " + entry->DestinationFilename);
        try {
            // Sent only now that the file is complete on the workstation, and before the entry is
            // reported as processed.
            SetRemoteFilePermissions(entry->DestinationFilename, entry->ACLPermission, entry->ACLUsername);
        } catch (...) {
            // Reported where it happened; the file still counts as sent.
        }
        // The link's close takes the queue with it; nothing is reported.
        if (Closing()) return;
        UploadBatchEntryProcessedCallback(*entry, true);
        // The entry leaves the queue only after it was reported, and before the next start, which
        // would otherwise find it at the head and send it again.
        m_UploadQueue.Remove(entry);
        MaybeSendQueuedFile();
    } catch (...) {
        Globals::HandleError("ServerConnClient.m_upload_Complete");
    }
}

void ServerConnClient::m_upload_Failed(const std::string& strMessage) {
    try {
        const std::shared_ptr<UploadQueueEntry> first = m_UploadQueue.First();
        // First of two paths: a failed frame costs only the attempt, and the same entry is sent
        // again as a whole file. A failed whole file, an empty queue or a closing link takes the
        // path below, which gives up the batch.
        if (m_UploadEncoded && first && !Closing()) {
            // The workstation could not make the file from the frame (or the
            // frame could not be sent): the file goes whole, as before.
            Globals::LogMessage(LogPrefix() + "Encoded transfer of " + first->DestinationFilename +
                                " failed: " + strMessage + "; sending the whole file");
            CountTransfer(*first, false);
            // Asked before ReleaseUpload, which takes away the upload that knows the answer.
            // Discarding the cached entry keeps it from being used for later transfers.
            if (m_upload && m_upload->SourceMismatched()) TransferCache::Current().Discard(m_UploadEntry);
            // A non-empty FailedWay makes MaybeSendQueuedFile choose the whole file, so an entry
            // gets at most one encoded attempt and the retry cannot loop. It is copied here
            // because the next start overwrites m_UploadWay.
            first->FailedWay = m_UploadWay;
            ReleaseUpload();
            m_UploadEncoded = false;
            MaybeSendQueuedFile();
            return;
        }
        Globals::LogMessage(LogPrefix() + "File transfer failed: " + strMessage);
        // Panels hear of the file that actually failed, which has to happen while it is still
        // known; the batch report below names the last entry instead.
        if (first) TellPanelsOfFailure(*first, strMessage);
        ReleaseUpload();
        // In a batch of A, B and C, a failure of A leaves C at the head of the queue. C is then
        // reported as failed in place of the whole batch, so one failure gives one report that
        // carries the last-in-batch mark.
        for (const auto& dropped : m_UploadQueue.DropBatchUpToItsLast())
            Globals::LogMessage(LogPrefix() + "Not sending " + dropped->SourceFilename + " due to above failure");
        const std::shared_ptr<UploadQueueEntry> last = m_UploadQueue.First();
        if (!last) {
            Globals::LogMessage(LogPrefix() + "Warning: incoming file transfer batch transfer");
            return;
        }
        if (Closing()) return;
        UploadBatchEntryProcessedCallback(*last, false);
        // With the last entry gone nothing of the failed batch remains, and the next call goes on
        // with whatever was queued behind it.
        m_UploadQueue.Remove(last);
        MaybeSendQueuedFile();
    } catch (...) {
        Globals::HandleError("ServerConnClient.m_upload_Failed");
    }
}

void ServerConnClient::TellPanelsOfFailure(const UploadQueueEntry& entry, const std::string& message) {
    const auto deployment = std::dynamic_pointer_cast<UploadEvent_FrontendUpload>(entry.EventData);
    if (!deployment) return;
    TellPanelsOfTransfer("Version " + RepositoryMemo::GetFriendlyVersionNumber(deployment->FrontendVersionID) +
                         ": sending " + entry.RelativePath + " failed: " + message);
}

void ServerConnClient::UploadBatchEntryProcessedCallback(const UploadQueueEntry& entry, bool success) {
    try {
        if (!entry.EventData) {
            Util::ErrAssert(false, "Unrecognised event data type in UploadBatchEntryProcessedCallback");
            return;
        }
        auto deployment = std::dynamic_pointer_cast<UploadEvent_FrontendUpload>(entry.EventData);
        if (!deployment) {
            Util::ErrAssert(false, "Unrecognized event data object in UploadBatchEntryProcessedCallback");
            return;
        }
        // After a failure the path handed on is that of the batch's last entry, which need not be
        // the file that failed.
        OnFrontendUploadStatus(deployment, entry.IsLastInBatch, success, entry.RelativePath);
    } catch (...) {
        Globals::HandleError("ServerConnClient.UploadBatchEntryProcessedCallback");
    }
}

// Replaces the file's access list by a series of commands: set the owner, clear the list, grant
// the two administrative accounts, then add at most one entry that depends on ACLPermission. The
// order matters, since clearing after a grant would take that grant away.
void ServerConnClient::SetRemoteFilePermissions(const std::string& RemoteFilename, int32_t ACLPermission,
                                                const std::string& ACLUsername) {
    try {
        // Workstations outside the NT family keep no access lists.
        if (!m_IsWinNT) return;
        if (ACLPermission != UploadQueueEntry::PermissionEveryoneRead &&
            ACLPermission != UploadQueueEntry::PermissionAdministratorsOnly)
            Util::ErrAssert(!ACLUsername.empty(), "Username not specified in SetRemoteFilePermissions");
        // The user becomes owner only with PermissionUserOwnsReadWrite; with the other
        // permissions, PermissionUserRead among them, the file belongs to the administrators.
        const std::string owner =
            ACLPermission == UploadQueueEntry::PermissionUserOwnsReadWrite ? ACLUsername : InternalAdministrators;
        SendData("", "ACL_OWNER", {RemoteFilename, owner});
        SendData("", "ACL_REMOVE_ALL", {RemoteFilename, "1"});
        // These two grants are made whatever the permission, so the system and administrators keep
        // full control even of a file the user owns.
        SendData("", "ACL_ADD", {RemoteFilename, InternalSystem, std::to_string(FullControl)});
        SendData("", "ACL_ADD", {RemoteFilename, InternalAdministrators, std::to_string(FullControl)});
        switch (ACLPermission) {
            case UploadQueueEntry::PermissionEveryoneRead:
                SendData("", "ACL_ADD", {RemoteFilename, InternalEveryone, std::to_string(FileRead)});
                break;
            // Nothing to add: the two grants above are already the whole list.
            case UploadQueueEntry::PermissionAdministratorsOnly: break;
            case UploadQueueEntry::PermissionUserRead:
                SendData("", "ACL_ADD", {RemoteFilename, ACLUsername, std::to_string(FileRead)});
                break;
            case UploadQueueEntry::PermissionUserOwnsReadWrite:
                SendData("", "ACL_ADD", {RemoteFilename, ACLUsername, std::to_string(FileReadWrite)});
                break;
            // By now the list has been cleared and the two grants sent, so an unknown value adds
            // no access for any other account.
            default: Util::ErrAssert(false, "Unknown ACLPermssion in SetRemoteFilePermissions");
        }
    } catch (...) {
        Globals::HandleError("ServerConnClient.SetRemoteFilePermissions", true);
    }
}
