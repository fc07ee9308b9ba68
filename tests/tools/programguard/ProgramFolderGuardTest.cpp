// A program that went to the background from a guarded folder, as a service
// does, ends with the test process that guards the folder, however that
// process ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ProcFiles.h"
#include "support/ProgramFolderGuard.h"
#include "support/TempDir.h"
#include "support/TestProcess.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts program in the background of its own session (setsid forks it off
// and returns), as a service leaves its starter.
bool StartInTheBackground(const std::string& program) {
    const char* argv[] = {"setsid", "--fork", program.c_str(), "600", nullptr};
    pid_t starter = -1;
    if (::posix_spawnp(&starter, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    int status = 0;
    while (::waitpid(starter, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ProgramFolderGuard, WhatRunsFromTheFolderEndsWithTheProcessThatGuardsIt) {
    const struct {
        const char* name;
        bool killed;  // else the process ends as usual, its guard's destructor run
    } cases[] = {{"killed, no destructor run", true}, {"ended as usual", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir folder;
        const std::string program = folder / "background";
        fs::copy_file("/bin/sleep", program);
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const pid_t guarded = ::fork();
        ASSERT_GE(guarded, 0);
        if (guarded == 0) {
            bool started = false;
            {
                const ProgramFolderGuard guard(folder.Path());
                started = guard.Watching() && StartInTheBackground(program);
                if (::write(ready[1], started ? "y" : "n", 1) != 1 || !started) ::_exit(1);
                if (c.killed) ::pause();
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        char answer = 0;
        const bool told = ::read(ready[0], &answer, 1) == 1;
        ::close(ready[0]);
        if (c.killed) ::kill(guarded, SIGKILL);
        int status = 0;
        while (::waitpid(guarded, &status, 0) < 0 && errno == EINTR) {
        }
        ASSERT_TRUE(told && answer == 'y') << "the guard or the program did not start";
        if (c.killed) {
            EXPECT_TRUE(WaitUntil([&] { return ProcFiles::RunningFrom(folder.Path()).empty(); }, 20s));
        } else {
            // The guard's destructor waited for its end.
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_TRUE(ProcFiles::RunningFrom(folder.Path()).empty());
        }
        // Nothing of a failed case outlives it.
        for (const pid_t pid : ProcFiles::RunningFrom(folder.Path())) ::kill(pid, SIGKILL);
    }
}
}  // namespace
