// ServerConnClient: the upload queue, the file push of its first entry, and
// the permissions each pushed file gets on the workstation.
//
// One transfer runs at a time per link; the entry being sent stays first in
// the queue until the handling of its end is finished. A failed transfer
// drops the rest of its batch and reports the batch's last entry as failed.
#include "ServerConnClient.h"

#include "FileUpload.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "UploadEvent_FrontendUpload.h"
#include "UploadQueueEntry.h"
#include "Util.h"

namespace {
// Accounts and masks of the permission commands.
constexpr const char* InternalAdministrators = "QAV-INTERNAL\\Administrators";
constexpr const char* InternalSystem = "QAV-INTERNAL\\SYSTEM";
constexpr const char* InternalEveryone = "QAV-INTERNAL\\Everyone";
constexpr int32_t FullControl = 2032127;  // 0x1F01FF
constexpr int32_t FileRead = 1179785;     // 0x120089
constexpr int32_t FileReadWrite = 1180063;  // 0x12019F
}  // namespace

bool ServerConnClient::FileTransferTimedOut() const {
    return m_upload && Util::CheckTickCountEx(m_LastUploadReplyTick,
                                              static_cast<int32_t>(Util::ScaledInterval(FileTransferTimeLimit)));
}

void ServerConnClient::IncomingFileTransferMessage(const std::string& cmd, const std::string& params) {
    if (!m_upload) {
        Globals::LogMessage(LogPrefix() + "Incoming file transfer message when no transfers in progress");
        return;
    }
    m_LastUploadReplyTick = Util::GetTickCountEx();
    m_upload->IncomingMessage(cmd, params);
}

void ServerConnClient::QueueFile(const std::shared_ptr<UploadQueueEntry>& entry) {
    try {
        Util::ErrAssert(entry != nullptr, "entry is Nothing");
        if (!entry) RaiseError(91, "ServerConnClient", "Object variable or With block variable not set");
        if (entry->ACLPermission == UploadQueueEntry::PermissionUserRead ||
            entry->ACLPermission == UploadQueueEntry::PermissionUserOwnsReadWrite)
            Util::ErrAssert(!entry->ACLUsername.empty(), "ACLUsername not specified");
        else if (entry->ACLPermission != UploadQueueEntry::PermissionEveryoneRead &&
                 entry->ACLPermission != UploadQueueEntry::PermissionAdministratorsOnly)
            Util::ErrAssert(false, "Unknown ACLPermission");
        m_UploadQueue.Add(entry);
        MaybeSendQueuedFile();
    } catch (...) {
        Globals::HandleError("ServerConnClient.QueueFile", true);
    }
}

void ServerConnClient::MaybeSendQueuedFile() {
    try {
        if (Closing()) return;
        const std::shared_ptr<UploadQueueEntry> first = m_UploadQueue.First();
        if (!first) return;
        const UploadQueueEntry& entry = *first;
        if (m_upload) {
            Globals::LogMessage(LogPrefix() + "Queued " + entry.SourceFilename + " for upload to " +
                                entry.DestinationFilename);
            return;
        }
        m_upload = new FileUpload();
        m_upload->GetOwner = [this] { return this; };
        m_upload->Complete = [this] { m_upload_Complete(); };
        m_upload->Failed = [this](const std::string& message) { m_upload_Failed(message); };
        m_LastUploadReplyTick = Util::GetTickCountEx();
        m_upload->Init(FileUploadContext, entry.SourceFilename, entry.DestinationFilename, entry.ShouldResume,
                       entry.MD5Hash);
    } catch (...) {
        Globals::HandleError("ServerConnClient.MaybeSendQueuedFile");
    }
}

void ServerConnClient::ReleaseUpload() {
    if (!m_upload) return;
    m_upload->Release();
    m_upload = nullptr;
}

void ServerConnClient::m_upload_Complete() {
    try {
        ReleaseUpload();
        const std::shared_ptr<UploadQueueEntry> entry = m_UploadQueue.First();
        if (!entry) return;
        Globals::LogMessage(LogPrefix() + "File transfer completed for " + entry->DestinationFilename);
        try {
            SetRemoteFilePermissions(entry->DestinationFilename, entry->ACLPermission, entry->ACLUsername);
        } catch (...) {
            // Reported where it happened; the file still counts as sent.
        }
        // The link's close takes the queue with it; nothing is reported.
        if (Closing()) return;
        UploadBatchEntryProcessedCallback(*entry, true);
        m_UploadQueue.Remove(entry);
        MaybeSendQueuedFile();
    } catch (...) {
        Globals::HandleError("ServerConnClient.m_upload_Complete");
    }
}

void ServerConnClient::m_upload_Failed(const std::string& strMessage) {
    try {
        Globals::LogMessage(LogPrefix() + "File transfer failed: " + strMessage);
        ReleaseUpload();
        for (const auto& dropped : m_UploadQueue.DropBatchUpToItsLast())
            Globals::LogMessage(LogPrefix() + "Not sending " + dropped->SourceFilename + " due to above failure");
        const std::shared_ptr<UploadQueueEntry> last = m_UploadQueue.First();
        if (!last) {
            Globals::LogMessage(LogPrefix() + "Warning: incoming file transfer batch transfer");
            return;
        }
        if (Closing()) return;
        UploadBatchEntryProcessedCallback(*last, false);
        m_UploadQueue.Remove(last);
        MaybeSendQueuedFile();
    } catch (...) {
        Globals::HandleError("ServerConnClient.m_upload_Failed");
    }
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
        OnFrontendUploadStatus(deployment, entry.IsLastInBatch, success, entry.RelativePath);
    } catch (...) {
        Globals::HandleError("ServerConnClient.UploadBatchEntryProcessedCallback");
    }
}

void ServerConnClient::SetRemoteFilePermissions(const std::string& RemoteFilename, int32_t ACLPermission,
                                                const std::string& ACLUsername) {
    try {
        // Workstations outside the NT family keep no access lists.
        if (!m_IsWinNT) return;
        if (ACLPermission != UploadQueueEntry::PermissionEveryoneRead &&
            ACLPermission != UploadQueueEntry::PermissionAdministratorsOnly)
            Util::ErrAssert(!ACLUsername.empty(), "Username not specified in SetRemoteFilePermissions");
        const std::string owner =
            ACLPermission == UploadQueueEntry::PermissionUserOwnsReadWrite ? ACLUsername : InternalAdministrators;
        SendData("", "ACL_OWNER", {RemoteFilename, owner});
        SendData("", "ACL_REMOVE_ALL", {RemoteFilename, "1"});
        SendData("", "ACL_ADD", {RemoteFilename, InternalSystem, std::to_string(FullControl)});
        SendData("", "ACL_ADD", {RemoteFilename, InternalAdministrators, std::to_string(FullControl)});
        switch (ACLPermission) {
            case UploadQueueEntry::PermissionEveryoneRead:
                SendData("", "ACL_ADD", {RemoteFilename, InternalEveryone, std::to_string(FileRead)});
                break;
            case UploadQueueEntry::PermissionAdministratorsOnly: break;
            case UploadQueueEntry::PermissionUserRead:
                SendData("", "ACL_ADD", {RemoteFilename, ACLUsername, std::to_string(FileRead)});
                break;
            case UploadQueueEntry::PermissionUserOwnsReadWrite:
                SendData("", "ACL_ADD", {RemoteFilename, ACLUsername, std::to_string(FileReadWrite)});
                break;
            default: Util::ErrAssert(false, "Unknown ACLPermssion in SetRemoteFilePermissions");
        }
    } catch (...) {
        Globals::HandleError("ServerConnClient.SetRemoteFilePermissions", true);
    }
}
