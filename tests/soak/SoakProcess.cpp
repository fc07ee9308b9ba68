/*
 * Starts a program with posix_spawn, watches it and reaps it. The constructor prepares arguments,
 * environment and descriptors and leaves the pid at -1 on failure. WaitExit is the one place that
 * records an exit code; Signal and the destructor test that record before they signal the pid,
 * since a reaped pid may belong to another process. RunToEnd wraps this for programs that are
 * simply run to their end.
 */
#include "SoakProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

SoakProcess::SoakProcess(const std::vector<std::string>& argv, const Environment& env, const std::string& outputFile,
                         bool withPipes) {
    std::vector<std::string> args = argv, vars;
    for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
    // posix_spawn wants null-terminated arrays of mutable strings. These point into args and vars,
    // which must stay unchanged until the call.
    std::vector<char*> argp, envp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    int toChild[2] = {-1, -1}, fromChild[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other programs started meanwhile; the dup2 actions
    // below give the child plain copies as 0 and 1.
    if (withPipes && (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = outputFile.empty() ? "/dev/null" : outputFile;
    if (withPipes) {
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    // File actions run in the order they were added, so closing 3 and up has to come after the
    // pipe ends are duplicated.
    posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Nothing else of the soak's (its log, its figures, what its own caller
    // left open) goes on into the site's programs and what they start.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Its own process group: a kill of the program reaches what it started
    // in the foreground (nsenter's child) as well.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawn(&m_pid, argp[0], &actions, &attributes, argp.data(), envp.data()) != 0) m_pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies. If the writing end of its output stayed open here, a reader
    // would not see the output end.
    if (withPipes) {
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_input = toChild[1];
        m_output = fromChild[0];
    }
}

SoakProcess::~SoakProcess() {
    if (m_input >= 0) ::close(m_input);
    if (m_output >= 0) ::close(m_output);
    if (m_pid > 0 && !m_exit) {
        ::kill(-m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

bool SoakProcess::Running() { return m_pid > 0 && !WaitExit(std::chrono::milliseconds(0)); }

std::optional<int> SoakProcess::WaitExit(std::chrono::milliseconds timeout) {
    if (m_exit || m_pid <= 0) return m_exit;
    // A pidfd becomes readable when the process ends, which allows a wait with a time limit and no
    // SIGCHLD handler.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(timeout.count()));
        ::close(pidfd);
    }
    int status = 0;
    // Reaps without blocking. A program killed by signal 9 is recorded as 137.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_exit;
}

void SoakProcess::Signal(int signal) const {
    if (m_pid > 0 && !m_exit) ::kill(m_pid, signal);
}

SoakProcess::Environment SoakProcess::Inherited(const Environment& over) {
    Environment vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        // Splits at the first equals sign: A=b=c gives A the value b=c.
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : over) {
        if (value.empty()) vars.erase(name);
        else vars[name] = value;
    }
    return vars;
}

int RunToEnd(const std::vector<std::string>& argv, const SoakProcess::Environment& env, const std::string& outputFile,
             std::chrono::milliseconds timeout) {
    SoakProcess process(argv, env, outputFile);
    if (!process.Started()) return -1;
    const std::optional<int> code = process.WaitExit(timeout);
    // After a timeout, the destructor of process kills the group on return.
    return code ? *code : -1;
}
