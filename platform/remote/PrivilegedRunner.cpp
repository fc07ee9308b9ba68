#include "PrivilegedRunner.h"

#include <cstdio>
#include <random>

#include "RemoteErrors.h"

namespace {
constexpr const char* EnvProgram = "/usr/bin/env";
// By their full paths: a program of the login's own PATH (a "sudo" that keeps
// the password, an "id" that says 0) never runs.
constexpr const char* SudoProgram = "/usr/bin/sudo";
constexpr const char* IdProgram = "/usr/bin/id";
constexpr const char* VariablePrefix = "TESSALY_";

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A machine root every privileged step may prefix its paths with: absolute,
// without "." or ".." steps (which would lead out of it) and without control
// characters. Empty stands for "/".
bool IsUsableMachineRoot(const std::string& root) {
    if (root.empty()) return true;
    if (root.front() != '/') return false;
    for (const char c : root)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    size_t start = 1;
    while (start <= root.size()) {
        size_t end = root.find('/', start);
        if (end == std::string::npos) end = root.size();
        const std::string step = root.substr(start, end - start);
        if (step == "." || step == "..") return false;
        start = end + 1;
    }
    return true;
}

// The text for the log, a control character shown as "?" so that it can
// neither end the line nor move the cursor.
std::string Printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

// Tells the helper's input from a password sudo left unread: not secret, only unguessable by chance.
std::string SessionMarker() {
    std::random_device random;
    std::string marker = "tessaly-session-";
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", random());
        marker += part;
    }
    return marker;
}

}  // namespace

PrivilegedRunner::PrivilegedRunner(RemoteShell& shell, std::string password, std::function<void(const std::string&)> log,
                                   std::map<std::string, std::string> variables)
    : m_shell(shell), m_password(std::move(password)), m_log(std::move(log)), m_variables(std::move(variables)) {}

PrivilegedRunner::~PrivilegedRunner() {
    m_session.End();
    // Not left behind in freed memory.
    volatile char* bytes = m_password.data();
    for (size_t i = 0; i < m_password.size(); ++i) bytes[i] = 0;
}

void PrivilegedRunner::Log(const std::string& text) const {
    if (m_log) m_log(text);
}

int32_t PrivilegedRunner::Prepare() {
    if (m_prepared) return 0;
    if (const auto root = m_variables.find("TESSALY_ROOT");
        root != m_variables.end() && !IsUsableMachineRoot(root->second)) {
        Log("The workstation's TESSALY_ROOT \"" + Printable(root->second) + "\" is no absolute path of plain steps");
        m_variables.erase(root);
        m_refused = true;
    }
    if (m_refused) return RemoteErrors::InvalidParameter;
    CommandResult who;
    if (const int32_t ran = m_shell.Execute({IdProgram, "-u"}, "", who); ran != 0) return ran;
    m_isRoot = who.ExitStatus == 0 && Trimmed(who.Stdout) == "0";
    m_prepared = true;
    return 0;
}

std::string PrivilegedRunner::MachineRoot() const {
    const auto found = m_variables.find("TESSALY_ROOT");
    std::string root = found == m_variables.end() || found->second.empty() ? "/" : found->second;
    if (root.back() != '/') root += '/';
    return root;
}

std::vector<std::string> PrivilegedRunner::CommandLineFor(const std::vector<std::string>& argv) const {
    return CommandLineFor(argv, true);
}

std::vector<std::string> PrivilegedRunner::CommandLineFor(const std::vector<std::string>& argv, bool withPassword) const {
    std::vector<std::string> line;
    if (!m_isRoot && withPassword) line = {SudoProgram, "-k", "-S", "-p", "", "--"};
    else if (!m_isRoot) line = {SudoProgram, "-k", "-n", "--"};
    line.push_back(EnvProgram);
    for (const auto& [name, value] : m_variables) {
        if (name == "TESSALY_AUTO_ANSWER" || name.rfind(VariablePrefix, 0) != 0) continue;
        line.push_back(name + "=" + value);
    }
    line.push_back("TESSALY_AUTO_ANSWER=1");
    line.insert(line.end(), argv.begin(), argv.end());
    return line;
}

// sudo ends with 1 and says why when it does not run the program; its other
// remarks (a host name it cannot resolve, say) may stand beside a program's
// own failure and do not count.
bool PrivilegedRunner::SudoRefused(const CommandResult& result) const {
    static const char* const refusals[] = {
        "Sorry, try again.",          "incorrect password attempt", "no password was provided",
        "is not in the sudoers file", "is not allowed to execute",  "a password is required",
        "a terminal is required",     "account validation failure",
    };
    if (result.ExitStatus != 1) return false;
    for (const char* refusal : refusals)
        if (result.Stderr.find(refusal) != std::string::npos) return true;
    return false;
}

int32_t PrivilegedRunner::Run(const std::vector<std::string>& argv, CommandResult& result) {
    if (const int32_t prepared = Prepare(); prepared != 0) return prepared;
    if (m_isRoot) return m_shell.Execute(CommandLineFor(argv), "", result);
    if (const int32_t started = StartSession(argv.front()); started != 0) {
        result = m_sessionRefusal;
        return started;
    }
    if (m_session.IsReady()) return m_session.Run(argv, result);
    return RunOnItsOwn(argv, result);
}

int32_t PrivilegedRunner::StartSession(const std::string& firstProgram) {
    if (m_sudoRefused) return RemoteErrors::AccessDenied;
    if (m_sessionTried) return 0;
    m_sessionTried = true;
    const std::string marker = SessionMarker();
    CommandResult ended;
    // First without the password: behind a sudoers rule that asks for none
    // it never leaves this program.
    RootSession::Outcome outcome =
        m_session.Start(m_shell, CommandLineFor(RootSession::HelperCommand(marker), false), "", marker, ended);
    if (outcome == RootSession::Outcome::Ended && ended.ExitStatus == 1 &&
        ended.Stderr.find("a password is required") != std::string::npos)
        outcome = m_session.Start(m_shell, CommandLineFor(RootSession::HelperCommand(marker), true), m_password, marker,
                                  ended);
    if (outcome == RootSession::Outcome::Ended && SudoRefused(ended)) {
        Log("sudo refused to run " + firstProgram + ": " + Trimmed(ended.Stderr));
        m_sessionRefusal = ended;
        m_sudoRefused = true;
        return RemoteErrors::AccessDenied;
    }
    if (outcome == RootSession::Outcome::Ended)
        Log("The root helper did not start (" + Trimmed(ended.Stderr) + "); programs run as root one by one");
    return 0;
}

int32_t PrivilegedRunner::RunOnItsOwn(const std::vector<std::string>& argv, CommandResult& result) {
    const int32_t ran = m_shell.Execute(CommandLineFor(argv), m_password + "\n", result);
    if (ran != 0) return ran;
    if (SudoRefused(result)) {
        Log("sudo refused to run " + argv.front() + ": " + Trimmed(result.Stderr));
        return RemoteErrors::AccessDenied;
    }
    return 0;
}

int32_t PrivilegedRunner::Probe() {
    if (const int32_t prepared = Prepare(); prepared != 0) return prepared;
    // The helper's first answer already told that it runs as root.
    if (!m_isRoot && StartSession("/bin/true") == 0 && m_session.IsReady()) return 0;
    CommandResult result;
    const int32_t ran = Run({"/bin/true"}, result);
    if (ran != 0) return ran;
    if (result.ExitStatus == 0) return 0;
    Log("Unable to become root: " + Trimmed(result.Stderr));
    return RemoteErrors::AccessDenied;
}
