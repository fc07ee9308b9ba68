#pragma once
// Starting programs. A program is always started from an argument vector,
// never through a shell, so nothing in an argument is interpreted. Failures
// come back as Windows error codes (2 file not found, 5 access denied, 193 not
// an executable ...), which is what the callers log and show.
//
// Does not own the started process beyond what SpawnResult hands back.

#include <cstdint>
#include <string>
#include <vector>

namespace ShellProcess {
struct SpawnResult {
    int32_t Error = 0;       // Windows error code, 0 on success
    int32_t ProcessId = 0;   // pid of the started program
    int32_t ThreadId = 0;    // its main thread (the pid on Linux)
    int ProcessHandle = -1;  // with keepHandle: a pidfd the caller closes, else -1
};

// Starts argv[0] (looked up on PATH when it holds no "/") with argv, in the
// caller's environment and current folder, and does not wait for it.
// keepHandle false: the program is detached (reparented, never left as a
// zombie of the caller). keepHandle true: it stays a child of the caller, who
// reaps it (waitpid) and closes ProcessHandle.
SpawnResult Spawn(const std::vector<std::string>& argv, bool keepHandle = false);

// The full path that Spawn would start for name; empty when there is none.
std::string FindProgram(const std::string& name);

// Windows error code for an errno value.
int32_t WindowsErrorFromErrno(int err);
}  // namespace ShellProcess
