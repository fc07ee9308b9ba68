#include "support/ProgramFolderGuard.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {
// $1: the folder. Its standard input is the test's pipe; its standard output
// the pipe whose close tells the test that the guard has ended. A process
// whose folder was removed meanwhile reads "<path> (deleted)", which still
// matches; an ended child not yet reaped has no executable and counts as gone.
constexpr const char* kScript = R"sh(cat > /dev/null
running() { find /proc/[0-9]*/exe -maxdepth 0 -lname "$1/*" 2>/dev/null | cut -d/ -f3; }
for signal in TERM KILL; do
    pids=$(running "$1")
    [ -n "$pids" ] || exit 0
    kill -s "$signal" $pids 2>/dev/null
    tries=0
    while [ "$tries" -lt 50 ] && [ -n "$(running "$1")" ]; do sleep 0.1; tries=$((tries + 1)); done
done)sh";

void CloseAll(std::initializer_list<int> fds) {
    for (const int fd : fds)
        if (fd >= 0) ::close(fd);
}
}  // namespace

ProgramFolderGuard::ProgramFolderGuard(const std::string& folder) {
    int test[2], guard[2];
    if (::pipe2(test, O_CLOEXEC) != 0) return;
    if (::pipe2(guard, O_CLOEXEC) != 0) {
        CloseAll({test[0], test[1]});
        return;
    }
    // setsid --fork: the guard leaves the test's tree and session at once.
    const char* argv[] = {"setsid", "--fork", "/bin/sh", "-c", kScript, "sh", folder.c_str(), nullptr};
    // Nothing of what the test set in its own environment (a preloaded
    // library) reaches the guard; the run's names do, so that the run's
    // check can tell whose it is.
    std::vector<std::string> variables = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    for (const char* name : {"TESSALY_TEST_RUN", "TESSALY_TEST_PROCESS"})
        if (const char* value = std::getenv(name)) variables.push_back(std::string(name) + "=" + value);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, test[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, guard[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The test's descriptors stay with the test: the guard holding a pipe
    // open could keep a waiting end of it from seeing the close.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t starter = -1;
    const int spawned = ::posix_spawnp(&starter, argv[0], &actions, nullptr, const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    CloseAll({test[0], guard[1]});
    if (spawned != 0) {
        CloseAll({test[1], guard[0]});
        return;
    }
    // setsid returns once the guard is forked off.
    while (::waitpid(starter, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_testEnd = test[1];
    m_guardEnd = guard[0];
}

ProgramFolderGuard::~ProgramFolderGuard() {
    if (m_testEnd < 0) return;
    ::close(m_testEnd);
    // Its look takes a moment; ending what it found takes at most 10 s (5 s
    // after each signal), waited for with room to spare.
    constexpr int kEndMs = 15000;
    pollfd ended{m_guardEnd, POLLIN, 0};
    while (::poll(&ended, 1, kEndMs) < 0 && errno == EINTR) {
    }
    ::close(m_guardEnd);
}
