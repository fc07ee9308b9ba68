/*
 * Starts a program with posix_spawn and keeps its pid and, once reaped, its exit code. WaitExit
 * collects the status; Running calls it with a zero wait, and the destructor kills and reaps only
 * when no status was collected.
 */
#include "TestProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

TestProcess::TestProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) {
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into argStore, which must not grow from here on.
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // A name given in env drops the inherited entry, so the given value is the one that
        // counts.
        if (!env.count(name)) envStore.push_back(entry);
    }
    for (const auto& [name, value] : env) envStore.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
}

TestProcess::~TestProcess() {
    if (m_pid > 0 && !m_exit) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

bool TestProcess::Running() { return m_pid > 0 && !WaitExit(std::chrono::milliseconds(0)); }

std::optional<int> TestProcess::WaitExit(std::chrono::milliseconds timeout) {
    if (m_exit || m_pid <= 0) return m_exit;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    // A pidfd turns readable when the process ends, so poll sleeps no longer than needed.
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(timeout.count()));
        close(pidfd);
    }
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        // SIGKILL gives 128 + 9 = 137. Once stored, the pid is not signalled again, since the
        // system may reuse it.
        m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return m_exit;
}
