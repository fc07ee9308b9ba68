#include "FileUpload.h"

#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsState.h"
#include "MessageRoom.h"
#include "ServerConn.h"
#include "Util.h"

namespace {
const std::string Q(1, '"');

// The pause between two blocks of one transfer, scaled like every interval
// and rounded up to whole milliseconds, so that it is never shorter.
int PauseMs() { return std::max(1, static_cast<int>(std::ceil(FileUpload::PaceMs * Util::TimeScale() - 1e-9))); }

// The rooms file blocks are read into, for every transfer of the process:
// a block is read, sent and hashed within one call, so one room serves them
// all (a transfer reached again inside that call gets a room of its own).
MessageRoom& BlockRooms() {
    static MessageRoom rooms;
    return rooms;
}

// A position as the workstation writes it: a whole decimal number.
std::optional<int64_t> ParsePosition(const std::string& text) {
    const std::optional<double> number = Util::ParseNumber(text);
    if (!number || *number != std::floor(*number) || *number < 0 || *number > 9.0e15) return std::nullopt;
    return static_cast<int64_t>(*number);
}
}  // namespace

FileUpload::FileUpload() : m_pace(std::chrono::milliseconds(PauseMs())) {
    m_paceTimer = new QTimer(this);
    m_paceTimer->setSingleShot(true);
    m_paceTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_paceTimer, &QTimer::timeout, this, [this] { PauseOver(); });
}

FileUpload::~FileUpload() = default;

ServerConn* FileUpload::Owner() {
    ServerConn* owner = GetOwner ? GetOwner() : nullptr;
    Util::ErrAssert(owner != nullptr, "Owner Is Nothing");
    if (!owner) RaiseError(91, "FileUpload", "Object variable or With block variable not set");
    return owner;
}

void FileUpload::Init(const std::string& context, const std::string& LocalSourceFilename,
                      const std::string& RemoteDestinationFilename, bool ShouldResume,
                      const std::string& ExpectedMD5) {
    try {
        m_context = context;
        m_source = LocalSourceFilename;
        m_destination = RemoteDestinationFilename;
        m_resume = ShouldResume;
        // Only a regular file is pushed: a FIFO would block the service, a
        // symbolic link could lead anywhere on the server.
        m_file.OpenRegularFileForReading(m_source);
        Opened(ExpectedMD5);
        ServerConn* owner = Owner();
        owner->SendData(m_context, "FILE_BEGIN",
                        {m_destination, std::to_string(m_length), m_resume ? "1" : "0"});
        Globals::LogMessage(owner->LogPrefix() + "Initiating file transfer: " + Q + m_source + Q + " to " + Q +
                            m_destination + Q + " (" + std::to_string(m_length) + " bytes, " +
                            (m_resume ? "resume ok" : "no resume") + ")");
    } catch (...) {
        FailInit("FileUpload.Init");
    }
}

void FileUpload::InitEncoded(const std::string& context, const std::string& LocalSourceFilename,
                             const std::string& RemoteDestinationFilename, const Encoded& encoded) {
    try {
        m_context = context;
        m_source = LocalSourceFilename;
        m_destination = RemoteDestinationFilename;
        m_resume = true;
        m_frame = true;
        m_file.AdoptRegularFile(encoded.frame, m_source);
        Opened(encoded.frameMD5);
        ServerConn* owner = Owner();
        owner->SendData(m_context, "FILE_BEGIN",
                        {m_destination, std::to_string(encoded.fileSize), "1", encoded.encoding,
                         std::to_string(m_length), encoded.fileMD5, encoded.frameMD5, encoded.basePath,
                         encoded.baseMD5});
        Globals::LogMessage(owner->LogPrefix() + "Initiating file transfer: " + Q + m_source + Q + " to " + Q +
                            m_destination + Q + " (" + std::to_string(encoded.fileSize) + " bytes, resume ok, " +
                            encoded.how + ", " + std::to_string(m_length) + " bytes on the wire)");
    } catch (...) {
        FailInit("FileUpload.InitEncoded");
    }
}

void FileUpload::Opened(const std::string& ExpectedMD5) {
    m_expectedMD5 = ExpectedMD5;
    m_length = m_file.Length();
    if (!m_expectedMD5.empty()) {
        struct stat info {};
        if (::fstat(m_file.Handle(), &info) == 0) m_identity = IdentityOf(info);
        m_sharedDigest = SharedFileDigest::For(m_identity);
    }
}

void FileUpload::FailInit(const char* source) {
    const ErrorRecord record = Globals::CaptureError();
    Globals::ReportError(source, record);
    const std::string reason = record.Description;
    QTimer::singleShot(0, this, [this, reason] { RaiseFailed(reason); });
}

void FileUpload::IncomingMessage(const std::string& cmd, const std::string& params) {
    try {
        if (m_done) return;
        if (cmd == "FILE_BEGIN_OK") {
            OnBeginOk(params);
        } else if (cmd == "FILE_MORE") {
            OnMore(params);
        } else if (cmd == "FILE_COMPLETE") {
            OnComplete();
        } else if (cmd == "FILE_FAIL") {
            OnFail(params);
        } else {
            Globals::LogMessage(Globals::Role() + "Unexpected file transfer message: " + cmd);
        }
    } catch (...) {
        Globals::HandleError("FileUpload.IncomingMessage", true);
    }
}

void FileUpload::OnBeginOk(const std::string& params) {
    if (params.empty()) return Refuse("Invalid FILE_BEGIN_OK");
    const int32_t position = Util::toLongViaCurrency(Util::SplitParams(params)[0], -1);
    if (position < 0 || position >= m_length) return Refuse("Invalid position for FILE_BEGIN_OK");
    if (m_expectedMD5.empty()) {
        m_file.Position(position);
        m_position = position;
    } else {
        // The bytes the workstation already holds count for the digest too.
        MessageRoom::Lease room = BlockRooms().Take();
        if (!ReadBytes(position, Read::Hash, room.Message())) return;
    }
    SendAnotherBlock();
}

void FileUpload::OnMore(const std::string& params) {
    // A workstation always reports where it stands; any other position is a
    // stale or foreign reply, and continuing would corrupt the file.
    const std::vector<std::string> fields = Util::SplitParams(params);
    const std::optional<int64_t> reported = ParsePosition(fields.empty() ? std::string() : fields[0]);
    if (!reported || *reported != m_position) return Refuse("Invalid position for FILE_MORE");
    ScheduleNextBlock();
}

void FileUpload::OnComplete() {
    if (!HashRest()) return;
    if (!ReadBytesMatch())
        return RaiseFailed("MD5 mismatch for " + Q + m_source + Q + ": expected " + m_expectedMD5 + ", sent " +
                           m_digest.HexDigest());
    RaiseComplete();
}

void FileUpload::OnFail(const std::string& params) {
    const std::vector<std::string> fields = Util::SplitParams(params);
    // Only a frame sent whole can be judged, and with no read beyond what was sent.
    if (m_frame && m_sharedDigest && m_hashed == m_length) (void)ReadBytesMatch();
    RaiseFailed(fields.empty() ? params : fields[0]);
}

bool FileUpload::ReadBytesMatch() {
    if (m_expectedMD5.empty()) return true;
    m_digest.Finish();
    if (Util::LCase(m_digest.HexDigest()) == Util::LCase(m_expectedMD5)) return true;
    m_sourceMismatched = true;
    return false;
}

void FileUpload::Refuse(const std::string& reason) {
    Owner()->SendData(m_context, "ERROR", {reason});
    RaiseFailed(reason);
}

void FileUpload::ScheduleNextBlock() {
    // The next block's slot has come: go on at once. Otherwise the pause
    // timer sends the block when it comes.
    m_answerWaiting = true;
    PauseOver();
}

void FileUpload::PauseOver() {
    // A timer may end a little before its slot (it counts whole milliseconds).
    if (!m_answerWaiting || WaitForSlot()) return;
    m_answerWaiting = false;
    SendAnotherBlock();
}

bool FileUpload::WaitForSlot() {
    const PaceSchedule::Clock::duration wait = m_pace.WaitFrom(PaceSchedule::Clock::now());
    if (wait <= PaceSchedule::Clock::duration::zero()) return false;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    m_paceTimer->start(static_cast<int>(std::max<int64_t>(1, ms)));
    return true;
}

void FileUpload::SendAnotherBlock() {
    try {
        if (m_done || !m_file.FileOpen()) return;
        // At the end of the file the block is empty: the workstation answers
        // it, as any block, with where it stands, and the transfer ends.
        const int64_t n = std::min<int64_t>(m_length - m_position, BlockSize);
        if (n < 0) return;
        // The room keeps its size from the block before: a read into it
        // writes over its bytes (emptied first, it was zeroed for each
        // block). Only the empty block at the end reads nothing into it.
        MessageRoom::Lease room = BlockRooms().Take();
        std::string& block = room.Message();
        if (n == 0) block.clear();
        if (!ReadBytes(n, Read::Block, block)) return;
        ServerConn* owner = Owner();
        // The slot is taken as the block is handed over: hand-overs are then
        // paced, the time the send itself takes included.
        m_pace.HandedOver(PaceSchedule::Clock::now());
        owner->SendDataEx(m_context, "FILE_DATA", block);
        m_bytesSent += n;
        // Hashed once the block is on its way: the pause runs meanwhile.
        Hash(block);
    } catch (...) {
        const ErrorRecord record = Globals::CaptureError();
        Globals::ReportError("FileUpload.SendAnotherBlock", record);
        RaiseFailed(record.Description);
    }
}

bool FileUpload::ReadBytes(int64_t count, Read read, std::string& room) {
    while (count > 0) {
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, BlockSize));
        int32_t got = 0;
        try {
            got = m_file.ReadString(room, chunk);
        } catch (...) {
            const ErrorRecord record = Globals::CaptureError();
            Globals::ReportError("FileUpload.SendAnotherBlock", record);
            RaiseFailed(record.Description);
            return false;
        }
        if (!SourceUnchanged()) return false;
        if (got < chunk) {
            // The source shrank since the transfer was announced.
            m_sourceMismatched = true;
            RaiseFailed("Unexpected end of " + Q + m_source + Q + " at byte " +
                        std::to_string(m_position + (got > 0 ? got : 0)) + " of " + std::to_string(m_length));
            return false;
        }
        // Bytes for a block are hashed after it has been sent.
        if (read == Read::Hash) Hash(room);
        m_position += got;
        count -= got;
    }
    return true;
}

bool FileUpload::SourceUnchanged() {
    if (!m_sharedDigest) return true;
    struct stat info {};
    if (::fstat(m_file.Handle(), &info) == 0 && IdentityOf(info) == m_identity) return true;
    // Another file now: the shared states of the old one do not describe what was read.
    m_sourceMismatched = true;
    RaiseFailed("Source file " + Q + m_source + Q + " changed during the transfer");
    return false;
}

SharedFileDigest::Identity FileUpload::IdentityOf(const struct stat& info) const {
    SharedFileDigest::Identity identity = SharedFileDigest::Identity::Of(info);
    // A frame of the transfer cache is never written once it has its name:
    // its times change when another transfer marks it as used (its
    // modification time) or when it is evicted (an unlink: its change time),
    // and its bytes stay. Transfers of the same frame share its digests
    // whichever of them marked it last.
    if (m_frame) identity.modified = identity.changed = 0;
    return identity;
}

void FileUpload::Hash(std::string_view bytes) {
    if (!m_sharedDigest) return;
    m_sharedDigest->Advance(m_digest, m_hashed, bytes);
    m_hashed += static_cast<int64_t>(bytes.size());
}

bool FileUpload::HashRest() {
    if (m_expectedMD5.empty()) return true;
    MessageRoom::Lease room = BlockRooms().Take();
    return ReadBytes(m_length - m_position, Read::Hash, room.Message());
}

void FileUpload::RaiseComplete() {
    if (m_done) return;
    m_done = true;
    m_paceTimer->stop();
    if (Complete) Complete();
}

void FileUpload::RaiseFailed(const std::string& message) {
    if (m_done) return;
    m_done = true;
    m_paceTimer->stop();
    if (Failed) Failed(message);
}

void FileUpload::Release() {
    m_done = true;
    m_paceTimer->stop();
    // The shared digests go before the file: none outlives the file it
    // describes (a frame's identity has no times, and its inode is free again
    // once the last transfer closes it).
    m_sharedDigest.reset();
    m_file.Reset();
    deleteLater();
}
