#pragma once
// Room "upload": the file push. One file's transfer (this file), the MD5
// states transfers of one file share (SharedFileDigest), and the queue of
// files waiting for a workstation (UploadQueue, its entries and the
// deployment event they report to). Uses the link room.
//
// One file pushed from the server to a workstation over the server link: a
// stop-and-wait exchange in one context. The server announces the file
// ("FILE_BEGIN"), the workstation says where to start ("FILE_BEGIN_OK"), and
// the server sends one block per answer ("FILE_DATA", at most BlockSize
// bytes) until the workstation reports the file complete or failed.
//
// Blocks are paced per link: the next block goes out once the workstation has
// answered and its slot in the transfer's PaceSchedule (PaceMs apart, scaled)
// has come; an answer that comes before the slot starts a timer of this object
// for the rest of the pause, so other links and messages are served meanwhile.
//
// With an expected digest the bytes are hashed as they are read (those before
// the workstation's start position too; transfers of the same unchanged file
// share the work, see SharedFileDigest); at "FILE_COMPLETE" the transfer
// fails when the file's bytes do not match it, and at any read when the file
// has changed since the transfer began. A frame the workstation received
// whole and failed is checked against its digest the same way, so that the
// owner knows a spoilt frame from a failure of the workstation's own.
//
// Owns its source file and timers; keeps no reference to its owner, which it
// asks for through GetOwner whenever it sends or logs. Complete and Failed
// come at most once, never inside Init (a failed start is posted). The owner
// releases the object with Release (from inside an event too): nothing is
// raised afterwards and the object goes once the event loop runs again.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <QObject>

#include "File.h"
#include "Md5Digest.h"
#include "PaceSchedule.h"
#include "SharedFileDigest.h"

class QTimer;
class ServerConn;

class FileUpload : public QObject {
public:
    static constexpr int32_t BlockSize = 65536;
    static constexpr int32_t PaceMs = 15;

    FileUpload();
    ~FileUpload() override;

    // Events.
    std::function<ServerConn*()> GetOwner;
    std::function<void()> Complete;
    std::function<void(const std::string& strMessage)> Failed;

    void Init(const std::string& context, const std::string& LocalSourceFilename,
              const std::string& RemoteDestinationFilename, bool ShouldResume, const std::string& ExpectedMD5 = {});
    // The file as a frame of the transfer cache (see CompressedTransfers):
    // an encoded "FILE_BEGIN" with resume, then the frame's bytes as any
    // file's, checked against the frame's digest as they are sent.
    struct Encoded {
        std::string encoding;
        int frame = -1;  // taken over: closed with the transfer
        int64_t fileSize = 0;
        std::string fileMD5, frameMD5;
        std::string basePath, baseMD5;  // the workstation's base of a patch
        std::string how;                // for the log ("a patch from version 1.2")
    };
    void InitEncoded(const std::string& context, const std::string& LocalSourceFilename,
                     const std::string& RemoteDestinationFilename, const Encoded& encoded);
    void IncomingMessage(const std::string& cmd, const std::string& params);

    // Stops the transfer for good and lets the object go later.
    void Release();

    int64_t BytesSent() const { return m_bytesSent; }
    // The bytes read were not those of the expected digest (or the source
    // changed or shrank as it was read): a frame that failed so is spoilt.
    bool SourceMismatched() const { return m_sourceMismatched; }
    // The bytes of what is sent (the file, or its frame).
    int64_t Length() const { return m_length; }

private:
    ServerConn* Owner();
    // Takes the source now open in m_file: its length, the digest's shares.
    void Opened(const std::string& ExpectedMD5);
    // A start that failed is posted: the owner hears of it once the call that queued the file has returned.
    void FailInit(const char* source);
    void SendAnotherBlock();
    void ScheduleNextBlock();
    void PauseOver();
    // Starts the pause timer for what is left until the next slot; false when it has come.
    bool WaitForSlot();
    void OnBeginOk(const std::string& params);
    void OnMore(const std::string& params);
    void OnComplete();
    // The workstation failed a frame it received whole: whether the server
    // sent the bytes of the frame's digest is judged by the server's own
    // digest of them, never by the workstation's word.
    void OnFail(const std::string& params);
    // Whether every byte read matches the expected digest.
    bool ReadBytesMatch();
    void Refuse(const std::string& reason);
    void RaiseComplete();
    void RaiseFailed(const std::string& message);
    // Reads count bytes at the file's position, in reads of at most
    // BlockSize into room, each hashed at once unless it is the block to
    // send (hashed once it is on its way); a short read is a failure.
    // The room is one of the process's (BlockRooms): a transfer holds no
    // block between two, and thousands of transfers under way hold none.
    enum class Read { Block, Hash };
    bool ReadBytes(int64_t count, Read read, std::string& room);
    // Hashes the bytes not read so far, up to the file's length.
    bool HashRest();
    void Hash(std::string_view bytes);
    // False (and the transfer failed) when the hashed source is no longer
    // the file it was when the transfer began.
    bool SourceUnchanged();
    // The source's identity for that check and for its shared digests.
    SharedFileDigest::Identity IdentityOf(const struct stat& info) const;

    std::string m_context;
    std::string m_source;
    std::string m_destination;
    bool m_resume = false;
    bool m_frame = false;  // the source is a frame of the transfer cache
    std::string m_expectedMD5;
    File m_file;
    int64_t m_length = 0;
    int64_t m_position = 0;  // the next byte to read, and the position the workstation must report
    int64_t m_bytesSent = 0;
    Md5Digest m_digest;
    int64_t m_hashed = 0;  // bytes in m_digest
    SharedFileDigest::Identity m_identity;
    std::shared_ptr<SharedFileDigest> m_sharedDigest;  // only when a digest is expected
    bool m_done = false;
    bool m_sourceMismatched = false;
    PaceSchedule m_pace;
    bool m_answerWaiting = false;  // the workstation asked for the next block during the pause
    QTimer* m_paceTimer = nullptr;
};
