#include "RemoteStagingFolder.h"

#include <cstdio>
#include <random>

#include "GlobalsLog.h"
#include "RemoteErrors.h"

namespace {
constexpr int32_t WriteFault = 29;  // the system cannot write to the specified device

constexpr const char* TempFolder = "/tmp/";
constexpr const char* RandomPart = "XXXXXXXXXX";
constexpr size_t LongestShownAnswer = 200;
// Names tried when the connection makes the folder itself (another already
// there under a name is simply not taken).
constexpr int NamesTried = 3;

// A name no one can guess, as mktemp's own would be.
std::string NewFolderName() {
    std::random_device random;
    std::string name = RemoteStagingFolder::NamePrefix;
    for (int i = 0; i < 3; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", random());
        name += part;
    }
    return name;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The one line mktemp must answer: a new folder directly in /tmp whose name
// is the staging prefix and then letters, digits and ".", "_", "-" only.
// Anything else (a folder elsewhere, "/tmp" itself, "..", blanks, a second
// line, another name) is not the folder asked for: no file may be uploaded
// there, nor may it be removed.
std::string StagingFolderIn(const std::string& answer) {
    std::string path = answer;
    if (!path.empty() && path.back() == '\n') path.pop_back();
    const std::string prefix = std::string(TempFolder) + RemoteStagingFolder::NamePrefix;
    if (path.rfind(prefix, 0) != 0 || path.size() == prefix.size()) return {};
    for (const char c : path.substr(prefix.size())) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        if (!plain) return {};
    }
    return path;
}

// The answer as the log may show it: on one line and not too long.
std::string Shown(const std::string& answer) {
    std::string shown;
    for (const char c : answer.substr(0, LongestShownAnswer)) {
        if (c == '\n') shown += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) shown += '?';
        else shown += c;
    }
    return answer.size() > LongestShownAnswer ? shown + "..." : shown;
}
}  // namespace

RemoteStagingFolder::RemoteStagingFolder(RemoteShell& shell) : m_shell(shell) {}

RemoteStagingFolder::~RemoteStagingFolder() { Remove(); }

// Made over the connection itself where it can (SFTP: no program started on
// the workstation), else by mktemp; private to the login either way.
int32_t RemoteStagingFolder::Create() {
    for (int i = 0; i < NamesTried; ++i) {
        const std::string path = TempFolder + NewFolderName();
        const int32_t made = m_shell.MakeFolder(path, 0700);
        if (made == 0) {
            m_path = path + "/";
            m_madeHere = true;
            return 0;
        }
        if (made == RemoteErrors::NotSupported) break;
    }
    return CreateWithMktemp();
}

int32_t RemoteStagingFolder::CreateWithMktemp() {
    CommandResult result;
    // In /tmp whatever TMPDIR the login has, so that the answer can be checked.
    const int32_t ran =
        m_shell.Execute({"mktemp", "-d", "-p", "/tmp", std::string(NamePrefix) + RandomPart}, {}, result);
    if (ran != 0) return ran;
    if (result.ExitStatus != 0) {
        Globals::LogMessage("Unable to make a staging folder: " + Shown(FirstLine(result.Stderr)));
        return WriteFault;
    }
    const std::string path = StagingFolderIn(result.Stdout);
    if (path.empty()) {
        Globals::LogMessage("Unable to make a staging folder: mktemp answered \"" + Shown(result.Stdout) +
                            "\", which is no new folder in /tmp");
        return WriteFault;
    }
    m_path = path + "/";
    return 0;
}

int32_t RemoteStagingFolder::Upload(const std::string& localPath, const std::string& stagedName, uint32_t mode) {
    if (m_path.empty()) return WriteFault;  // never to a path relative to the login's home
    m_staged.push_back(stagedName);
    return m_shell.Upload(localPath, m_path + stagedName, mode);
}

int32_t RemoteStagingFolder::UploadOpenFile(int localFd, const std::string& stagedName, uint32_t mode) {
    if (m_path.empty()) return WriteFault;
    m_staged.push_back(stagedName);
    return m_shell.UploadOpenFile(localFd, m_path + stagedName, mode);
}

// The files this object put there, one by one over the connection, then the
// folder; anything else found there (or a connection that cannot) leaves it
// to rm. The folder and its files are the login's own: no privilege is needed.
void RemoteStagingFolder::Remove() {
    if (m_path.empty()) return;
    bool removed = m_madeHere;
    for (const std::string& name : m_staged) {
        if (!removed) break;
        const int32_t code = m_shell.RemoveFile(m_path + name);
        removed = code == 0 || code == RemoteErrors::FileNotFound;
    }
    if (removed) removed = m_shell.RemoveFolder(m_path) == 0;
    if (!removed) {
        CommandResult result;
        m_shell.Execute({"rm", "-rf", "--", m_path}, {}, result);
    }
    m_path.clear();
    m_staged.clear();
    m_madeHere = false;
}

std::string RemoteStagingFolder::LeftoversScript() {
    // The login's own folders directly in /tmp with the staging name; find
    // does not follow links, and no other user can rename an entry of the
    // login's in /tmp (its sticky bit), so what is found is what rm removes.
    return "find /tmp -mindepth 1 -maxdepth 1 -type d -uid \"$(id -u)\" -name \"" + std::string(NamePrefix) +
           "*\" -exec rm -rf -- {} + 2>/dev/null";
}

