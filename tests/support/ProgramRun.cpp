/*
 * Gives a test a private root folder with its own copy of the programs, its own ports and session
 * folders, and runs programs there. Waited-for runs meet in one spawning routine that collects
 * output through files in the root, while background starts go through TestProcess; both take
 * their variables from the same layering of the test's environment, the machine's values and the
 * caller's. Services are recognised by the exclusive lock on their pid file, which finding,
 * stopping and clean-up rely on. The functions at the end take log texts apart.
 */
#include "support/ProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/FileText.h"
#include "support/FreePort.h"
#include "support/MachineRootPlaces.h"
#include "support/ProcFiles.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {
// The folder gets "/" and a name appended later, and RunningFrom matches on folder + "/": a slash
// left at the end would double and match no executable. A lone "/" stays.
std::string WithoutSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}
}  // namespace

// The root is declared first, so it exists before the members that take its path and is destroyed
// after them; the guard's last look therefore comes before the root goes. The local port is drawn
// again until it differs from the server port.
ProgramMachine::ProgramMachine(ProgramFolder folder)
    : m_guard(m_root.Path()),
      m_binDir(folder == ProgramFolder::Installed ? WithoutSlash(MachineRootPlaces::InstalledPrograms(m_root.Path()))
                                                  : m_root / "bin"),
      m_logDir(folder == ProgramFolder::Installed ? WithoutSlash(MachineRootPlaces::Logs(m_root.Path())) : m_binDir),
      m_serverPort(FreeTcpUdpPort()),
      m_localPort(FreeTcpUdpPort()) {
    while (m_localPort == m_serverPort) m_localPort = FreeTcpUdpPort();
    const char* bin = std::getenv("TESSALY_BIN_DIR");
    if (bin == nullptr) throw std::runtime_error("TESSALY_BIN_DIR is not set");
    fs::create_directories(BinDir());
    for (const auto& entry : fs::directory_iterator(bin)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        // A log left in the build's folder would otherwise show up as one written on this machine.
        if (name.size() > 4 && name.substr(name.size() - 4) == ".log") continue;
        const fs::path target = fs::path(BinDir()) / name;
        std::error_code linkError;
        // A hard link, unlike a symbolic one, lets /proc/<pid>/exe name the path in this folder,
        // by which running programs are found. Linking fails across file systems, hence the copy.
        fs::create_hard_link(entry.path(), target, linkError);
        if (linkError) fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
    }
    // The mode of run is set apart because create_directories leaves it to the umask, and a
    // session's runtime folder is to be open to its owner alone.
    for (const char* folder : {"home", "home/.config", "home/.local/share", "home/.local/state", "home/.cache", "run"})
        fs::create_directories(m_root / folder);
    ::chmod((m_root / "run").c_str(), 0700);
}

namespace {
// Ends what still runs from the folder: asked first, then killed.
void EndProcessesRunningFrom(const std::string& folder) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        // Listed anew for each signal, so SIGKILL goes to what is still there after the first
        // wait, including processes started meanwhile. With 5 s for each round this takes about 10
        // s at most.
        const std::vector<pid_t> pids = ProcFiles::RunningFrom(folder);
        if (pids.empty()) return;
        for (const pid_t pid : pids) ::kill(pid, signal);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // An ended child of this test is a zombie until its owner reaps it:
        // it has no executable any more and counts as gone.
        while (!ProcFiles::RunningFrom(folder).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
}  // namespace

// Services with a pid file get their stop code first, so that they can end in order; signals
// follow for whatever else runs from the folder.
ProgramMachine::~ProgramMachine() {
    const fs::path run = fs::path(Root()) / "run/access-tessaly";
    std::error_code error;
    if (fs::is_directory(run, error)) {
        for (const auto& entry : fs::directory_iterator(run, error))
            if (entry.path().extension() == ".pid") StopService(entry.path().stem().string());
    }
    // Nothing the test started outlives it: programs it restarted, detached
    // children, services started for it by another manager.
    EndProcessesRunningFrom(BinDir());
}

namespace {
// True while a service holds the pid file's exclusive lock; pid gets the
// number in the file (0 while the service rewrites it).
bool ServiceLocked(const std::string& pidFile, int& pid) {
    pid = 0;
    const int fd = ::open(pidFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A shared lock is refused while another holds the exclusive one, and two callers that look at
    // the same time do not take each other for the service. LOCK_NB makes the refusal immediate.
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    if (locked) {
        char text[32] = {};
        if (::pread(fd, text, sizeof(text) - 1, 0) > 0) pid = std::atoi(text);
    }
    ::close(fd);  // releases a shared lock taken above
    return locked;
}
}  // namespace

int ProgramMachine::ServicePid(const std::string& service) const {
    const std::string pidFile = Root() + "/run/access-tessaly/" + service + ".pid";
    // A locked file without a number yet is read again every millisecond, for about 0.2 s in all.
    // An unlocked or absent file ends the search at once, even if an old number is still in it.
    for (int attempt = 0; attempt < 200; ++attempt) {
        int pid = 0;
        if (!ServiceLocked(pidFile, pid)) return 0;
        if (pid > 0) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

bool ProgramMachine::StopService(const std::string& service) const {
    const std::string pidFile = Root() + "/run/access-tessaly/" + service + ".pid";
    const int pid = ServicePid(service);
    // A service that is not running counts as stopped, so stopping twice is harmless.
    if (pid <= 0) return true;
    // The stop control code (1, little-endian) as the service manager sends it.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = Root() + "/run/access-tessaly/" + service + ".ctl";
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    const unsigned char code[4] = {1, 0, 0, 0};
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int ignored = 0;
    // The end is seen by the lock, which the kernel drops with the holder's last descriptor for
    // it. This works for services that are not children of the test, where waitpid could not be
    // used. Once the code has been accepted, the loop just waits.
    while (ServiceLocked(pidFile, ignored) && std::chrono::steady_clock::now() < deadline) {
        // Until the service has opened its control socket the code cannot be sent.
        if (!sent && fd >= 0)
            sent = ::sendto(fd, code, sizeof(code), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 4;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd >= 0) ::close(fd);
    // False also for a service that ended before the code could be sent: it did not end on the
    // stop.
    if (!ServiceLocked(pidFile, ignored)) return sent;
    ::kill(pid, SIGKILL);
    // Waits for the lock to go, so that a caller may start the service again afterwards; the
    // result is false either way, as the stop code did not end it.
    const auto killed = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ServiceLocked(pidFile, ignored) && std::chrono::steady_clock::now() < killed)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return false;
}

std::string ProgramMachine::Log(const std::string& program) const {
    const std::string path = m_logDir + "/" + program + ".log";
    return fs::exists(path) ? ReadFileText(path) : std::string();
}

std::map<std::string, std::string> ProgramMachine::Environment(const std::map<std::string, std::string>& env) const {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The first "=" splits, so a value may hold more of them: "A=b=c" gives A the value "b=c".
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Set after the inherited variables and before the caller's, so the machine's values win over
    // the test's own environment and env wins over both.
    vars["TESSALY_ROOT"] = Root();
    for (const auto& [name, value] : SessionFolders(m_root / "home", m_root / "run")) vars[name] = value;
    vars["QT_QPA_PLATFORM"] = "offscreen";
    vars["TESSALY_AUTO_ANSWER"] = "1";
    vars["TESSALY_SERVER_PORT"] = std::to_string(m_serverPort);
    vars["TESSALY_LOCAL_PORT"] = std::to_string(m_localPort);
    for (const auto& [name, value] : env) {
        if (value.empty())
            vars.erase(name);
        else
            vars[name] = value;
    }
    return vars;
}

std::unique_ptr<TestProcess> ProgramMachine::Start(const std::string& program, const std::vector<std::string>& args,
                                                   const std::map<std::string, std::string>& env) const {
    std::vector<std::string> argv{BinDir() + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    return StartCommand(argv, env);
}

std::unique_ptr<TestProcess> ProgramMachine::StartCommand(const std::vector<std::string>& argv,
                                                          const std::map<std::string, std::string>& env) const {
    // TestProcess keeps variables of the test's own environment that the map
    // does not name: a removed one is named with an empty value.
    std::map<std::string, std::string> vars = Environment(env);
    // Environment has already erased these names. With {"TESSALY_AUTO_ANSWER", ""} the variable is
    // missing from vars here and comes back with an empty value.
    for (const auto& [name, value] : env)
        if (value.empty()) vars[name] = "";
    // argv must hold at least the program's path.
    return std::make_unique<TestProcess>(argv.at(0), std::vector<std::string>(argv.begin() + 1, argv.end()), vars);
}

ProgramResult ProgramMachine::Run(const std::string& program, const std::vector<std::string>& args,
                                  const std::map<std::string, std::string>& env) const {
    return RunFrom("/dev/null", program, args, env);
}

ProgramResult ProgramMachine::RunWithInput(const std::string& program, const std::vector<std::string>& args,
                                           const std::string& input,
                                           const std::map<std::string, std::string>& env) const {
    // A file needs no writer while the program runs and ends by itself. Its name, like those of
    // the output files, is fixed within the root, so runs on one machine must not overlap.
    const std::string in = m_root / "stdin.txt";
    WriteFileText(in, input);
    return RunFrom(in, program, args, env);
}

ProgramResult ProgramMachine::RunFrom(const std::string& input, const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env) const {
    const std::map<std::string, std::string> vars = Environment(env);
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : vars) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken once envStrings is complete: growing the vector would move the strings
    // and leave earlier pointers dangling. The same holds for argStrings below.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    const std::string path = BinDir() + "/" + program;
    std::vector<std::string> argStrings{path};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    const std::string out = m_root / "stdout.txt";
    const std::string err = m_root / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files because the parent reads nothing until the program has ended; a full
    // pipe would block both. O_TRUNC drops what an earlier run wrote.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + path);
    int status = 0;
    pid_t waited = -1;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Reaped by someone else (a SIGCHLD handler of the code under test): its end is unknown.
    if (waited < 0) throw std::runtime_error("the end of " + path + " could not be waited for");
    ProgramResult result;
    // As a shell reports it: exit code 3 gives 3, death by SIGKILL (9) gives 137.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.Stdout = ReadFileText(out);
    result.Stderr = ReadFileText(err);
    return result;
}

void ClaimClientServicePidFile(const std::string& root) {
    fs::create_directories(root + "/run/access-tessaly");
    // No lock is taken on the file, so ServicePid answers 0 for this service and StopService
    // returns without signalling pid 1.
    WriteFileText(root + "/run/access-tessaly/QAVClient.pid", "1\n");
}

std::vector<std::string> LogLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Steps over the CR LF. For "a\r\nb" start goes 0, 3, 6 and the lines are "a" and "b"; a
        // closing CR LF adds no empty line, while blank lines in between are kept.
        start = end + 2;
    }
    return lines;
}

std::string LogMessageOf(const std::string& line) {
    // The first "] " ends the prefix, so later ones stay in the message: "[T R 5] got [x] now"
    // gives "got [x] now".
    const size_t close = line.find("] ");
    return close == std::string::npos ? std::string() : line.substr(close + 2);
}

std::vector<std::string> LogMessages(const std::string& text) {
    std::vector<std::string> messages;
    // Tested here because LogMessageOf returns "" both for a line without a prefix and for an
    // empty message; the latter is kept.
    for (const auto& line : LogLines(text))
        if (line.find("] ") != std::string::npos) messages.push_back(LogMessageOf(line));
    return messages;
}

std::string LogTagOf(const std::string& line) {
    const size_t open = line.find('[');
    const size_t close = line.find(']');
    // Both brackets are part of the tag; a line lacking either gives "".
    return open == std::string::npos || close == std::string::npos ? std::string()
                                                                    : line.substr(open, close - open + 1);
}

std::map<std::string, std::string> SessionFolders(const std::string& home, const std::string& runtime) {
    return {{"HOME", home},
            {"XDG_CONFIG_HOME", home + "/.config"},
            {"XDG_DATA_HOME", home + "/.local/share"},
            {"XDG_STATE_HOME", home + "/.local/state"},
            {"XDG_CACHE_HOME", home + "/.cache"},
            {"XDG_RUNTIME_DIR", runtime}};
}
