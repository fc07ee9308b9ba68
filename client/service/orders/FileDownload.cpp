#include "FileDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

[[noreturn]] void RaiseErrno() {
    const int32_t code = Win32::LastError();
    RaiseError(code, kSource, Win32::GetErrorString(code));
}

// A size as the server writes it: decimal digits only, within 64 bits.
int64_t ParseSize(const std::string& text) {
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

FileDownload::FileDownload() : TemplateFolders(TemplateFoldersFromDatabase) {}

std::string FileDownload::PartialName(const std::string& name) { return "." + name + ".qavpart"; }

std::vector<std::string> FileDownload::TemplateFoldersFromDatabase() {
    std::vector<std::string> folders;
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
            Globals::LogMessage("Unexpected file transfer message: " + cmd);
        }
    } catch (...) {
        const ErrorRecord record = Globals::CaptureError();
        Globals::ReportError(kSource, record);
        Fail("Error in FileDownload.IncomingMessage: " + Globals::FormatErrorOneLine(record));
    }
}

void FileDownload::Begin(const std::string& data) {
    Close();
    const std::vector<std::string> params = Util::SplitParams(data);
    if (params.size() < 3) {
        Globals::LogMessage(kInvalidBegin);
        return Fail(kInvalidBegin);
    }
    m_path = params[0];
    m_size = ParseSize(params[1]);
    const bool resume = Util::toBool(params[2], false);
    Globals::LogMessage("Incoming file transfer for \"" + m_path + "\" (" + std::to_string(m_size) + " bytes)");
    if (!OpenTarget(m_path)) return;
    OpenPartial(resume);
    if (m_position == m_size) return Finish();
    Reply("FILE_BEGIN_OK", {std::to_string(m_position)});
}

bool FileDownload::OpenTarget(const std::string& path) {
    std::string root;
    std::string why = "it lies in no template folder of a cached version";
    const ConfinedPaths::Roots roots = ConfinedPaths::FrontendRoots();
    for (const std::string& folder : TemplateFolders()) {
        std::vector<std::string> folderParts;
        std::vector<std::string> pathParts;
        if (!ConfinedPaths::SplitClean(folder, folderParts) || !ConfinedPaths::SplitClean(path, pathParts)) continue;
        if (pathParts.size() > folderParts.size() && ConfinedPaths::IsWithin(folder, path)) {
            if (ConfinedPaths::FindRoot(roots, folder, root)) break;
            why = ConfinedPaths::OutsideRootsReason(roots);
        }
        root.clear();
    }
    ConfinedPaths::Located located;
    int32_t rc = ConfinedPaths::Refused;
    if (!root.empty()) {
        rc = ConfinedPaths::OpenParent(root, path, true, located);
        why = "a symbolic link is in the way";
    }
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

// Opens the partial file at the position the transfer goes on from.
void FileDownload::OpenPartial(bool resume) {
    const std::string partial = PartialName(m_name);
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    if (resume) {
        m_file.Reset(::openat(m_folder.Get(), partial.c_str(), kFlags));
        if (!m_file.Valid() && errno != ENOENT) RaiseErrno();
    }
    if (m_file.Valid()) {
        const int64_t length = LengthOf(m_file.Get());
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
    m_file.Reset(::openat(m_folder.Get(), partial.c_str(), kFlags | O_CREAT | O_TRUNC, kFileMode));
    if (!m_file.Valid()) RaiseErrno();
    m_position = 0;
}

void FileDownload::Receive(const std::string& block) {
    if (!m_file.Valid()) RuntimeError::Raise(RuntimeError::ObjectNotSet, kSource);
    size_t written = 0;
    while (written < block.size()) {
        const ssize_t put = ::write(m_file.Get(), block.data() + written, block.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) RaiseErrno();
        written += static_cast<size_t>(put);
    }
    m_position += static_cast<int64_t>(written);
    if (m_position == m_size) return Finish();
    if (m_position < m_size) return Reply("FILE_MORE", {std::to_string(m_position)});
    Fail("Too much data");
}

// The partial file holds the whole file: it takes the target's place.
void FileDownload::Finish() {
    const std::string partial = PartialName(m_name);
    struct stat info {};
    if (::fstat(m_file.Get(), &info) != 0) RaiseErrno();
    if (::renameat(m_folder.Get(), partial.c_str(), m_folder.Get(), m_name.c_str()) != 0) RaiseErrno();
    m_arrived = {m_path, info.st_dev, info.st_ino};
    Close();
    Reply("FILE_COMPLETE");
    const auto complete = Complete;
    if (complete) complete();
}

void FileDownload::Reply(const std::string& command, const std::vector<std::string>& params) {
    if (SendToServer) SendToServer(m_context, command, params);
}

void FileDownload::Fail(const std::string& reason) {
    // A partial file that failed (a full disk above all) would keep its
    // space until the same file came again: it goes, and a later transfer
    // starts from 0.
    if (m_folder.Valid() && !m_name.empty()) {
        const std::string partial = PartialName(m_name);
        if (::unlinkat(m_folder.Get(), partial.c_str(), 0) == 0) {
            Globals::LogMessage("Removed the partial file of \"" + m_path + "\"");
        }
    }
    Close();
    Reply("FILE_FAIL", {reason});
    const auto failed = Failed;
    if (failed) failed(reason);
}

void FileDownload::Close() {
    m_file.Reset();
    m_folder.Reset();
}
