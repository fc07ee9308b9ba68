#include "RemoteWorkstation.h"

#include "ClientSwitchOutcome.h"
#include "GlobalsLog.h"
#include "RemoteErrors.h"

namespace {
constexpr const char* DeploymentFolder = "opt/access-tessaly/";
constexpr const char* ClientProgramName = "QAVClient";

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    const auto last = text.find_last_not_of(' ');
    text.resize(last == std::string::npos ? 0 : last + 1);
    return text;
}
}  // namespace

RemoteWorkstation::RemoteWorkstation(std::string computer, std::unique_ptr<RemoteShell> shell,
                                     const std::string& password)
    : m_computer(std::move(computer)),
      m_shell(std::move(shell)),
      m_privileged(*m_shell, password, [](const std::string& text) { Globals::LogMessage(text); }) {}

std::string RemoteWorkstation::DeploymentDirectory() {
    if (m_privileged.Prepare() != 0) return {};
    return m_privileged.MachineRoot() + DeploymentFolder;
}

std::string RemoteWorkstation::ClientProgram() {
    const std::string folder = DeploymentDirectory();
    return folder.empty() ? folder : folder + ClientProgramName;
}

int32_t RemoteWorkstation::RunClientSwitch(const std::string& switchName, const std::vector<std::string>& arguments) {
    m_lastClientOutput.clear();
    const std::string program = ClientProgram();
    if (program.empty()) return RemoteErrors::ConnectionAborted;
    RemoteFileInfo info;
    const int32_t found = m_shell->Stat(program, info);
    if (found == RemoteErrors::FileNotFound) return ClientSwitchOutcome::ServiceNotInstalled;
    if (found != 0) return found;
    CommandResult result;
    std::vector<std::string> argv{program, switchName};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const int32_t ran = m_privileged.Run(argv, result);
    if (ran != 0) return ran;
    m_lastClientOutput = OneLine(result.Stderr + result.Stdout);
    const int32_t code = ClientSwitchOutcome::CodeOf(result);
    if (code == ClientSwitchOutcome::ProcessTerminatedUnexpectedly) {
        Globals::LogMessage(std::string(ClientProgramName) + " " + switchName + " on " + m_computer +
                            " ended with exit status " + std::to_string(result.ExitStatus) + ": " +
                            m_lastClientOutput);
    }
    return code;
}
