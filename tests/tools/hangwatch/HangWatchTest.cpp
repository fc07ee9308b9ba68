#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/SanitizerSlowdown.h"
#include "support/TempDir.h"

extern char** environ;

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- Run by the copies only (see RunCopy).

// Each keeps a frame of its own, so that its name is on the stack.
[[gnu::noinline]] void ReadsAPipeNoOneWritesTo(int fd) {
    char byte;
    while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    asm volatile("");
}

[[gnu::noinline]] void WaitsForAChildThatNeverEnds(pid_t child) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    asm volatile("");
}

// A test process that waits for its child, which waits on a pipe that only
// the test holds open: both ends once the test is killed.
TEST(HangingOnPurpose, DISABLED_WaitsForItsChild) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(fds[1]);
        ReadsAPipeNoOneWritesTo(fds[0]);
        ::_exit(0);
    }
    WaitsForAChildThatNeverEnds(child);
}

TEST(HangingOnPurpose, DISABLED_EndsAtOnce) {}

// ---- The watch seen from outside.

struct CopyRun {
    pid_t pid = -1;
    std::string output;
    Clock::duration stacksAfter{};  // when the stacks were complete
    int exitCode = -1;              // -1 when it had to be killed
};

constexpr char kStacksEnd[] = "==== End of the stacks of pid ";

// Runs a copy of this program with only the named test, told a time-out of
// timeoutSeconds, under the launcher's command line (none, or one that
// changes the user). Its output is read until it ends or has shown its
// stacks; a copy still running then is killed.
CopyRun RunCopy(const std::vector<std::string>& launcher, const std::string& test, int timeoutSeconds) {
    CopyRun run;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return run;
    std::vector<std::string> argv = launcher;
    for (const std::string& arg : {TestProgramFolder() + "/test_hang_watch", std::string("--gtest_also_run_disabled_tests"),
                                   "--gtest_filter=" + test})
        argv.push_back(arg);
    std::vector<std::string> env{"TESSALY_TEST_TIMEOUT=" + std::to_string(timeoutSeconds)};
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind("TESSALY_TEST_TIMEOUT=", 0) != 0) env.push_back(*e);
    }
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    const auto started = Clock::now();
    const int spawned = ::posix_spawnp(&run.pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return run;
    }
    // The stacks come before the time-out; the bound leaves gdb room on a loaded machine.
    const auto bound = started + std::chrono::seconds(timeoutSeconds) + 30s * kSanitizerSlowdown;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bound - Clock::now());
        pollfd output{fds[0], POLLIN, 0};
        if (left <= 0ms || ::poll(&output, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        run.output.append(buffer, static_cast<size_t>(got));
        if (run.output.find(kStacksEnd) != std::string::npos && run.output.back() == '\n') {
            run.stacksAfter = Clock::now() - started;
            break;
        }
    }
    ::close(fds[0]);
    // A copy that closed its output is ending; one that showed its stacks hangs on.
    if (run.stacksAfter == Clock::duration{}) {
        const int ended = static_cast<int>(::syscall(SYS_pidfd_open, run.pid, 0));
        pollfd end{ended, POLLIN, 0};
        ::poll(&end, 1, 10000);
        ::close(ended);
    }
    int status = 0;
    if (::waitpid(run.pid, &status, WNOHANG) == 0) {
        ::kill(run.pid, SIGKILL);
        ::waitpid(run.pid, &status, 0);
        // Killed, the copy left its folders behind.
        RemoveTempDirsOf(run.pid);
    } else if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

// The users a hanging test may run as: the one who runs the suite, and,
// when that is root, an unprivileged one.
std::vector<std::pair<std::string, std::vector<std::string>>> Users() {
    std::vector<std::pair<std::string, std::vector<std::string>>> users{{"the suite's user", {}}};
    if (::geteuid() == 0) users.push_back({"nobody", AsNobody({})});
    return users;
}

TEST(HangWatch, AHangingTestShowsWhereEachOfItsProcessesWaitsBeforeItsTimeOut) {
    const int timeout = 20 * kSanitizerSlowdown;
    for (const auto& [user, launcher] : Users()) {
        SCOPED_TRACE(user);
        const CopyRun run = RunCopy(launcher, "HangingOnPurpose.DISABLED_WaitsForItsChild", timeout);
        ASSERT_GT(run.pid, 0);
        EXPECT_NE(run.output.find(kStacksEnd + std::to_string(run.pid) + ".\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("before its time-out (" + std::to_string(timeout) + ".0 s)"), std::string::npos);
        // The test's own thread, and its child's.
        EXPECT_NE(run.output.find("WaitsForAChildThatNeverEnds"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("ReadsAPipeNoOneWritesTo"), std::string::npos) << run.output;
        EXPECT_LT(run.stacksAfter, std::chrono::seconds(timeout));
        EXPECT_EQ(run.exitCode, -1) << "the copy should have hung";
    }
}

TEST(HangWatch, ATestThatEndsInTimeShowsNothingAndIsNotHeldUp) {
    const auto started = Clock::now();
    const CopyRun run = RunCopy({}, "HangingOnPurpose.DISABLED_EndsAtOnce", 60);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("before its time-out"), std::string::npos) << run.output;
    EXPECT_LT(Clock::now() - started, 30s * kSanitizerSlowdown);
}

}  // namespace
