#include "RemoteStagingFolder.h"

#include "GlobalsLog.h"

namespace {
constexpr int32_t WriteFault = 29;  // the system cannot write to the specified device

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
}  // namespace

RemoteStagingFolder::RemoteStagingFolder(RemoteShell& shell) : m_shell(shell) {}

RemoteStagingFolder::~RemoteStagingFolder() { Remove(); }

int32_t RemoteStagingFolder::Create() {
    CommandResult result;
    const int32_t ran = m_shell.Execute({"mktemp", "-d"}, {}, result);
    if (ran != 0) return ran;
    const std::string path = FirstLine(result.Stdout);
    if (result.ExitStatus != 0 || path.empty() || path.front() != '/') {
        Globals::LogMessage("Unable to make a staging folder: " + FirstLine(result.Stderr));
        return WriteFault;
    }
    m_path = path + "/";
    return 0;
}

int32_t RemoteStagingFolder::Upload(const std::string& localPath, const std::string& stagedName, uint32_t mode) {
    return m_shell.Upload(localPath, m_path + stagedName, mode);
}

void RemoteStagingFolder::Remove() {
    if (m_path.empty()) return;
    CommandResult result;
    // The folder and its files are the login's own: no privilege is needed.
    m_shell.Execute({"rm", "-rf", "--", m_path}, {}, result);
    m_path.clear();
}
