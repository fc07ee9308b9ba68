/*
 * Drives one transfer from the server's messages: FILE_BEGIN opens the target's folder and settles
 * the position to go on from, each FILE_DATA block moves m_position forward, and reaching m_size
 * leads to Finish or, for an encoded file, to Apply and then Applied. The open descriptors,
 * m_partial and m_encoded hold the state between messages, so a block counts only while m_file is
 * open. Errors raised on the way are caught at the two entry points, IncomingMessage and Applied,
 * and end in Fail.
 */
#include "FileDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "CompressedTransfers.h"
#include "ConfinedPaths.h"
#include "ErrorRecord.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "RuntimeError.h"
#include "UtilMessage.h"
#include "UtilNumbers.h"

namespace {
constexpr const char* kSource = "FileDownload.IncomingMessage";
constexpr const char* kInvalidBegin = "Invalid parameters on FILE_BEGIN";
constexpr mode_t kFileMode = 0644;

// Call it directly after the system call that failed: the code is read first, before the text is
// looked up, so that no other call can replace it.
[[noreturn]] void RaiseErrno() {
    const int32_t code = Win32::LastError();
    RaiseError(code, kSource, Win32::GetErrorString(code));
}

// A size as the server writes it: decimal digits only, within 64 bits.
int64_t ParseSize(const std::string& text) {
    // Eighteen digits is the longest text that cannot overflow: 999999999999999999 is below the
    // 64-bit limit of about 9.2e18, while some numbers of 19 digits are not. A sign, a space or an
    // empty text is a type mismatch, so stoll sees digits only.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
        RuntimeError::Raise(RuntimeError::TypeMismatch, kSource);
    }
    return std::stoll(text);
}

int64_t LengthOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) RaiseErrno();
    return info.st_size;
}
}  // namespace

// With the default Offload the making of an encoded file, its reply and the closing event all
// happen before Apply returns. An owner that sets a real worker gets them later.
FileDownload::FileDownload()
    : TemplateFolders(TemplateFoldersFromDatabase),
      Offload([](std::function<void()> work, std::function<void()> done) {
          work();
          done();
      }),
      m_self(std::make_shared<FileDownload*>(this)) {}

// Whoever still holds the shared pointer reads null from here on, and once m_self is gone the weak
// pointer in Apply's callback no longer locks. Either way a late outcome is dropped.
FileDownload::~FileDownload() { *m_self = nullptr; }

std::string FileDownload::PartialName(const std::string& name) { return "." + name + ".qavpart"; }

std::vector<std::string> FileDownload::TemplateFoldersFromDatabase() {
    std::vector<std::string> folders;
    // Only rows without a Username count as template folders. Locate asks for the list at each
    // path, so a changed table takes effect with the next FILE_BEGIN.
    auto rows = Globals::OpenRecordset("SELECT FrontendLocation FROM DeployedFrontends WHERE Username Is Null");
    for (; !rows->IsEOF(); rows->MoveNext()) folders.push_back(Jet::ToText(rows->Field(0)));
    return folders;
}

void FileDownload::IncomingMessage(const std::string& cmd, const std::string& data) {
    try {
        if (cmd == "FILE_BEGIN") {
            Begin(data);
        } else if (cmd == "FILE_DATA") {
            Receive(data);
        } else {
            // An unknown command is only logged: the server gets no reply and a transfer in
            // progress goes on.
            Globals::LogMessage("Unexpected file transfer message: " + cmd);
        }
    } catch (...) {
        // Whatever Begin or Receive raises, such as a write error on a full disk, becomes a
        // FILE_FAIL reply here instead of passing on to the caller.
        const ErrorRecord record = Globals::CaptureError();
        Globals::ReportError(kSource, record);
        Fail("Error in FileDownload.IncomingMessage: " + Globals::FormatErrorOneLine(record));
    }
}

void FileDownload::Begin(const std::string& data) {
    // Ends whatever was still open without deleting it. As m_folder and m_partial are empty
    // afterwards, a failure before the new target is opened (too few fields, a bad size) removes
    // no file in Fail.
    Close();
    m_encoded.reset();
    const std::vector<std::string> params = Util::SplitParams(data);
    if (params.size() < 3) {
        Globals::LogMessage(kInvalidBegin);
        return Fail(kInvalidBegin);
    }
    // Tested before the plain form, since an encoded announcement has at least three fields too
    // and would otherwise be read as path, size and resume.
    if (AcceptEncoded && EncodedFile::Announced::IsEncoded(params)) return BeginEncoded(params);
    m_path = params[0];
    m_size = ParseSize(params[1]);
    const bool resume = Util::toBool(params[2], false);
    Globals::LogMessage("Incoming file transfer for \"" + m_path + "\" (" + std::to_string(m_size) + " bytes)");
    if (!OpenTarget(m_path)) return;
    // Needs m_name, which OpenTarget has just set.
    m_partial = PartialName(m_name);
    // What an encoded transfer of this file left goes: the file now comes whole.
    EncodedFile::RemoveLeftovers(m_folder.Get(), m_name, "");
    OpenPartial(resume);
    // Nothing is left to ask for when the partial file is already whole, or when the announced
    // size is 0: OpenPartial then makes an empty file at position 0 and it is put in place without
    // any FILE_DATA.
    if (m_position == m_size) return Finish();
    Reply("FILE_BEGIN_OK", {std::to_string(m_position)});
}

void FileDownload::BeginEncoded(const std::vector<std::string>& params) {
    m_path = params[CompressedTransfers::Path];
    std::string why;
    m_encoded = EncodedFile::Announced::Parse(params, why);
    if (!m_encoded) return Fail("Invalid encoded FILE_BEGIN: " + why);
    // From here on m_size and m_position count bytes of the frame; the size of the finished file
    // stays in m_encoded.
    m_size = m_encoded->wireSize;
    Globals::LogMessage("Incoming file transfer for \"" + m_path + "\" (" + std::to_string(m_encoded->size) +
                        " bytes, " + std::to_string(m_size) + " on the wire, " +
                        (m_encoded->IsPatch() ? "a patch from \"" + m_encoded->basePath + "\")" : "compressed)"));
    if (!OpenTarget(m_path)) return;
    if (m_encoded->IsPatch() && !OpenBase(m_encoded->basePath)) return;
    // Set only after the target and the base are open, so that a refused base fails the transfer
    // without removing a frame kept from an earlier attempt.
    m_partial = EncodedFile::FrameName(m_name, m_encoded->wireMD5);
    // A frame of another transfer of this file never continues into this one.
    EncodedFile::RemoveLeftovers(m_folder.Get(), m_name, m_partial);
    OpenPartial(true);
    if (m_position == m_size) return Apply();
    Reply("FILE_BEGIN_OK", {std::to_string(m_position)});
}

int32_t FileDownload::Locate(const std::string& path, bool createFolders, ConfinedPaths::Located& located,
                             std::string& why) {
    std::string root;
    why = "it lies in no template folder of a cached version";
    const ConfinedPaths::Roots roots = ConfinedPaths::FrontendRoots();
    for (const std::string& folder : TemplateFolders()) {
        std::vector<std::string> folderParts;
        std::vector<std::string> pathParts;
        if (!ConfinedPaths::SplitClean(folder, folderParts) || !ConfinedPaths::SplitClean(path, pathParts)) continue;
        // The path must have more parts than the folder, so the template folder itself is no
        // target: with "/srv/fe/v1" (3 parts), "/srv/fe/v1/app.db" (4 parts) may pass.
        if (pathParts.size() > folderParts.size() && ConfinedPaths::IsWithin(folder, path)) {
            if (ConfinedPaths::FindRoot(roots, folder, root)) break;
            why = ConfinedPaths::OutsideRootsReason(roots);
        }
        // A match outside the frontend roots does not end the search, as a later template folder
        // may still hold the path. Clearing keeps the test after the loop true to its meaning:
        // root is set only when the loop was left by its break.
        root.clear();
    }
    if (root.empty()) return ConfinedPaths::Refused;
    // Prepared for the case that OpenParent refuses; for its other codes the callers use the text
    // of the code instead.
    why = "a symbolic link is in the way";
    return ConfinedPaths::OpenParent(root, path, createFolders, located);
}

bool FileDownload::OpenTarget(const std::string& path) {
    ConfinedPaths::Located located;
    std::string why;
    const int32_t rc = Locate(path, true, located, why);
    // The server gets only the general text of the code, while the precise reason goes to the log.
    // Other codes are raised and answered by IncomingMessage.
    if (rc == ConfinedPaths::Refused) {
        Globals::LogMessage("Refused FILE_BEGIN for \"" + path + "\": " + why);
        Fail(Win32::GetErrorString(rc));
        return false;
    }
    if (rc != 0) RaiseError(rc, kSource, Win32::GetErrorString(rc));
    m_folder = std::move(located.Folder);
    m_name = located.Name;
    return true;
}

bool FileDownload::OpenBase(const std::string& path) {
    ConfinedPaths::Located located;
    std::string why;
    // Folders are not created here: looking for a base must leave nothing behind. Each later step
    // runs only while rc is still 0.
    int32_t rc = Locate(path, false, located, why);
    if (rc == 0 && located.Name.empty()) rc = ConfinedPaths::Refused;
    if (rc == 0) rc = ConfinedPaths::OpenEntry(located, O_RDONLY, m_base);
    struct stat info {};
    // The type is read from the open descriptor, so the file judged here is the one the apply
    // reads.
    if (rc == 0 && (::fstat(m_base.Get(), &info) != 0 || !S_ISREG(info.st_mode))) rc = ConfinedPaths::Refused;
    if (rc == 0) return true;
    m_base.Reset();
    if (rc != ConfinedPaths::Refused) why = Win32::GetErrorString(rc);
    Fail("the base file \"" + path + "\" cannot be used: " + why);
    return false;
}

void FileDownload::OpenPartial(bool resume) {
    const std::string& partial = m_partial;
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    if (resume) {
        // Opened without O_CREAT, so that a missing partial file shows as ENOENT and simply means
        // a start from 0. A link under that name fails the open through O_NOFOLLOW and raises.
        m_file.Reset(::openat(m_folder.Get(), partial.c_str(), kFlags));
        if (!m_file.Valid() && errno != ENOENT) RaiseErrno();
    }
    // Valid only when the open for resuming succeeded, because Close emptied m_file at the start
    // of Begin.
    if (m_file.Valid()) {
        const int64_t length = LengthOf(m_file.Get());
        // With 1000 bytes announced, a partial file of 400 goes on at 400, one of 1000 is complete
        // and needs no seek, and one of 1200 falls through to be emptied below.
        if (m_size > length) {
            Globals::LogMessage("Resuming file at position: " + std::to_string(length));
            if (::lseek(m_file.Get(), 0, SEEK_END) < 0) RaiseErrno();
            m_position = length;
            return;
        }
        if (m_size == length) {
            Globals::LogMessage("Already have complete file");
            m_position = length;
            return;
        }
        Globals::LogMessage("Beginning file transfer (overwriting larger local file (" + std::to_string(m_size) +
                            " vs " + std::to_string(length) + "))");
    } else {
        Globals::LogMessage("Beginning file transfer");
    }
    // O_TRUNC empties a partial file that was too large or must not be resumed. The mode applies
    // only when the open creates the file.
    m_file.Reset(::openat(m_folder.Get(), partial.c_str(), kFlags | O_CREAT | O_TRUNC, kFileMode));
    if (!m_file.Valid()) RaiseErrno();
    m_position = 0;
}

void FileDownload::Receive(const std::string& block) {
    // A block that comes before FILE_BEGIN or after the transfer has ended finds no open file.
    if (!m_file.Valid()) RuntimeError::Raise(RuntimeError::ObjectNotSet, kSource);
    // Nothing is written past the announced size, whatever the server sends.
    if (static_cast<int64_t>(block.size()) > m_size - m_position) return Fail("Too much data");
    size_t written = 0;
    // One write may take only part of the block: if 4096 of 8192 bytes go out, the next round
    // starts at byte 4096. An interrupted call is repeated.
    while (written < block.size()) {
        const ssize_t put = ::write(m_file.Get(), block.data() + written, block.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) RaiseErrno();
        written += static_cast<size_t>(put);
    }
    m_position += static_cast<int64_t>(written);
    // An empty block leaves the position as it was and is answered with FILE_MORE for the same
    // place.
    if (m_position == m_size) return m_encoded ? Apply() : Finish();
    Reply("FILE_MORE", {std::to_string(m_position)});
}

// The partial file holds the whole file: it takes the target's place.
void FileDownload::Finish() {
    const std::string& partial = m_partial;
    struct stat info {};
    // Taken before Close while the descriptor is open. The rename keeps device and inode, so they
    // identify the file under its final name, which PushedFiles compares later.
    if (::fstat(m_file.Get(), &info) != 0) RaiseErrno();
    if (::renameat(m_folder.Get(), partial.c_str(), m_folder.Get(), m_name.c_str()) != 0) RaiseErrno();
    m_arrived = {m_path, info.st_dev, info.st_ino};
    Close();
    Reply("FILE_COMPLETE");
    // Copied to a local first: the owner may release this object inside the call, and the member
    // would then be destroyed while it runs. No member may be touched after it.
    const auto complete = Complete;
    if (complete) complete();
}

void FileDownload::Apply() {
    auto inputs = std::make_shared<EncodedFile::Inputs>();
    // The worker gets descriptors of its own, so a Close or the end of this object cannot close
    // them while the file is being made.
    inputs->folder.Reset(::fcntl(m_folder.Get(), F_DUPFD_CLOEXEC, 0));
    inputs->name = m_name;
    // The frame is opened again because m_file is open for writing only.
    inputs->frame.Reset(::openat(m_folder.Get(), m_partial.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!inputs->folder.Valid() || !inputs->frame.Valid()) RaiseErrno();
    if (m_base.Valid()) inputs->base.Reset(::fcntl(m_base.Get(), F_DUPFD_CLOEXEC, 0));
    inputs->announced = *m_encoded;
    // Ends the receiving, while m_folder and m_partial stay for Applied, which removes the frame
    // through them.
    m_file.Reset();
    auto outcome = std::make_shared<EncodedFile::Outcome>();
    const std::weak_ptr<FileDownload*> self = m_self;
    // The work touches only inputs and outcome, not this object. The outcome is filled before done
    // reads it.
    Offload([inputs, outcome] { *outcome = EncodedFile::Apply(*inputs); },
            [self, outcome] {
                const std::shared_ptr<FileDownload*> alive = self.lock();
                if (alive && *alive) (*alive)->Applied(*outcome);
            });
}

// Runs from Offload's callback and not under IncomingMessage's handler, so it needs a handler of
// its own.
void FileDownload::Applied(const EncodedFile::Outcome& outcome) {
    try {
        if (!outcome.why.empty()) {
            Globals::LogMessage("Could not make \"" + m_path + "\" from what the server sent: " + outcome.why +
                                "; the server sends the whole file");
            return Fail(outcome.why);
        }
        // The frame has served: it goes.
        ::unlinkat(m_folder.Get(), m_partial.c_str(), 0);
        m_arrived = {m_path, outcome.device, outcome.inode};
        Close();
        Reply("FILE_COMPLETE");
        const auto complete = Complete;
        if (complete) complete();
    } catch (...) {
        const ErrorRecord record = Globals::CaptureError();
        Globals::ReportError(kSource, record);
        Fail("Error in FileDownload.IncomingMessage: " + Globals::FormatErrorOneLine(record));
    }
}

void FileDownload::Reply(const std::string& command, const std::vector<std::string>& params) {
    if (SendToServer) SendToServer(m_context, command, params);
}

void FileDownload::Fail(const std::string& reason) {
    // A partial file that failed (a full disk above all) would keep its
    // space until the same file came again: it goes, and a later transfer
    // starts from 0.
    if (m_folder.Valid() && !m_partial.empty()) {
        const std::string& partial = m_partial;
        // Must come before Close, which forgets the folder and the name. For an encoded transfer
        // the name is that of the frame.
        if (::unlinkat(m_folder.Get(), partial.c_str(), 0) == 0) {
            Globals::LogMessage("Removed the partial file of \"" + m_path + "\"");
        }
    }
    Close();
    Reply("FILE_FAIL", {reason});
    // Copied for the same reason as in Finish.
    const auto failed = Failed;
    if (failed) failed(reason);
}

// Leaves the partial file on disk, which is what makes a resume possible. Path, sizes and
// m_encoded stay set until the next Begin.
void FileDownload::Close() {
    m_file.Reset();
    m_base.Reset();
    m_folder.Reset();
    m_partial.clear();
}
