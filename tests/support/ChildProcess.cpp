/*
 * Starts programs with posix_spawnp and an argument vector, takes their output through pipes and
 * collects their exit codes. Both runners follow one order: make the pipes, spawn, close the
 * parent's copies of the child's ends, read to end of file, and only then wait for the child.
 * RunChild throws when it cannot start the program, while RunChildWithInput returns a result whose
 * exit code is still -1. The remaining helpers build a command line and find the test program's
 * own folder.
 */
#include "support/ChildProcess.h"

#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
// The pointers borrow the strings' storage, so argv must stay alive and unchanged until the spawn
// call returns. The closing null is how exec finds the end of the list.
std::vector<char*> ArgvOf(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

pid_t Spawn(const std::vector<std::string>& argv, int outputFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate made by dup2 does not inherit close-on-exec, so the child keeps its standard
    // output although the pipe's own descriptors close. A negative outputFd leaves the parent's
    // standard output in place.
    if (outputFd >= 0) posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    auto pointers = ArgvOf(argv);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// The exit code of a child, -1 when it did not exit normally.
int WaitChild(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv) {
    int pipeFds[2];
    // Close-on-exec: the child's standard output is its only end, so a
    // program it leaves running with other streams does not hold the output open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = Spawn(argv, pipeFds[1]);
    ::close(pipeFds[1]);
    ChildResult result;
    char buffer[4096];
    // read returns 0 only once no process holds the write end, which is why the parent's own copy
    // had to be closed first.
    ssize_t got;
    while ((got = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0) result.Output.append(buffer, static_cast<size_t>(got));
    ::close(pipeFds[0]);
    // Waiting comes after the reading: a child blocked on a full pipe would never exit.
    result.ExitCode = WaitChild(pid);
    return result;
}

ChildStreams RunChildWithInput(const std::vector<std::string>& argv, const std::string& input) {
    ChildStreams result;
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return result;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return result;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        for (const int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    auto pointers = ArgvOf(argv);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned == 0 && !input.empty()) {
        const ssize_t written = ::write(in[1], input.data(), input.size());
        (void)written;
    }
    ::close(in[1]);
    // Both streams at once, so that neither fills up while the other is read.
    pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&result.Stdout, &result.Stderr};
    int open = 2;
    while (spawned == 0 && open > 0) {
        if (::poll(streams, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // An ended pipe may report only POLLHUP, so any event leads to a read, not just
            // POLLIN.
            if (streams[i].fd < 0 || !streams[i].revents) continue;
            char buffer[4096];
            const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, static_cast<size_t>(got));
            } else {
                // poll skips negative descriptors, so a finished stream no longer wakes the loop
                // while the other goes on.
                streams[i].fd = -1;
                --open;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    if (spawned == 0) result.ExitCode = WaitChild(pid);
    return result;
}

std::vector<std::string> AsNobody(std::vector<std::string> argv) {
    std::vector<std::string> full{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

std::string TestProgramFolder() {
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) return ".";
    std::string self(buffer, static_cast<size_t>(length));
    // "/build/tests/soak" gives "/build/tests", without a trailing slash.
    return self.substr(0, self.rfind('/'));
}
