/*
 * Finds the installed client on one connected computer, runs a switch of it as root and turns the
 * outcome into a Windows code. Both kinds of run start in FindClient, which prepares the road to
 * root, builds the program's path and asks the connection for the file; a code other than 0 ends
 * the run there. RunAsRoot then runs the command, keeps what it wrote in m_lastClientOutput and
 * lets ClientSwitchOutcome judge the result.
 */
#include "RemoteWorkstation.h"

#include "ClientSwitchOutcome.h"
#include "GlobalsLog.h"
#include "Places.h"
#include "RemoteErrors.h"
#include "StagedCopy.h"
#include "TargetVariables.h"

namespace {
constexpr const char* DeploymentFolder = Places::ProgramsBelowRoot;
constexpr const char* ClientProgramName = "QAVClient";

// $1 the client, $2 its switch, $3 the staged file, $4 its size, $5 its
// digest: the client is given root's own copy, which goes when it ends.
constexpr const char* StagedSwitchScript = R"(set -u
own=$(mktemp -d) || exit 70
trap 'rm -rf -- "$own"' EXIT
take_staged "$3" "$4" "$5" "$own/staged" || { printf 'Error taking the staged file: Access is denied.\n' >&2; exit 1; }
"$1" "$2" "$own/staged"
)";

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    // "failed\r\n" has by now become "failed" and two spaces; the last other character is at 5, so
    // the text is cut to 6. Text of blanks alone becomes "".
    const auto last = text.find_last_not_of(' ');
    text.resize(last == std::string::npos ? 0 : last + 1);
    return text;
}
}  // namespace

RemoteWorkstation::RemoteWorkstation(std::string computer, std::unique_ptr<RemoteShell> shell,
                                     const std::string& password)
    : m_computer(std::move(computer)),
      m_shell(std::move(shell)),
      m_privileged(*m_shell, password, [](const std::string& text) { Globals::LogMessage(text); },
                   TargetVariables::For(m_computer)) {}

std::string RemoteWorkstation::DeploymentDirectory() {
    // MachineRoot is read only after Prepare has answered 0. The folder is appended without a
    // separator, so the root has to bring its own "/".
    if (m_privileged.Prepare() != 0) return {};
    return m_privileged.MachineRoot() + DeploymentFolder;
}

std::string RemoteWorkstation::ClientProgram() {
    const std::string folder = DeploymentDirectory();
    // An empty folder stays empty; with the name appended it would pass for a relative path and
    // get by FindClient's check.
    return folder.empty() ? folder : folder + ClientProgramName;
}

// 0 and the client's path; 1060 when the folder holds none, or the connection's code.
int32_t RemoteWorkstation::FindClient(std::string& program) {
    // Cleared before anything can fail, so that an early return leaves no text of an earlier run.
    m_lastClientOutput.clear();
    program = ClientProgram();
    if (program.empty()) return RemoteErrors::ConnectionAborted;
    RemoteFileInfo info;
    const int32_t found = m_shell->Stat(program, info);
    if (found == RemoteErrors::FileNotFound) return ClientSwitchOutcome::ServiceNotInstalled;
    return found;
}

int32_t RemoteWorkstation::RunClientSwitch(const std::string& switchName, const std::vector<std::string>& arguments) {
    std::string program;
    if (const int32_t found = FindClient(program); found != 0) return found;
    std::vector<std::string> argv{program, switchName};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunAsRoot(switchName, argv);
}

int32_t RemoteWorkstation::RunClientSwitchOnStagedFile(const std::string& switchName, const std::string& staged,
                                                       uint64_t size, const std::string& md5) {
    std::string program;
    if (const int32_t found = FindClient(program); found != 0) return found;
    // bash -c takes the first word after the script as $0, so "take-staged" fills that place and
    // program becomes $1, as the script counts them. The function's text comes first because the
    // script calls it.
    return RunAsRoot(switchName, {"/bin/bash", "-c", std::string(StagedCopy::ShellFunction) + StagedSwitchScript,
                                  "take-staged", program, switchName, staged, std::to_string(size), md5});
}

int32_t RemoteWorkstation::RunAsRoot(const std::string& switchName, const std::vector<std::string>& argv) {
    CommandResult result;
    const int32_t ran = m_privileged.Run(argv, result);
    if (ran != 0) return ran;
    m_lastClientOutput = OneLine(result.Stderr + result.Stdout);
    const int32_t code = ClientSwitchOutcome::CodeOf(result);
    // Other codes go to the caller without a log line; this one alone says too little, so the exit
    // status and the output are logged with it.
    if (code == ClientSwitchOutcome::ProcessTerminatedUnexpectedly) {
        Globals::LogMessage(std::string(ClientProgramName) + " " + switchName + " on " + m_computer +
                            " ended with exit status " + std::to_string(result.ExitStatus) + ": " +
                            m_lastClientOutput);
    }
    return code;
}
