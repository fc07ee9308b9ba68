#pragma once
// What /proc tells of a process: its parent, its state, its command line,
// the environment it started with. Each read fails (nullopt) once the process
// is gone.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace ProcFiles {
// The pids of every process running now (those that end meanwhile may be listed).
std::vector<pid_t> EveryProcess();
// The pids of the processes running a program of the folder (their executable is in it).
std::vector<pid_t> RunningFrom(const std::string& folder);
std::optional<pid_t> ParentOf(pid_t pid);
// The program's name and its first arguments, blank-separated.
std::optional<std::string> CommandOf(pid_t pid);
// When the process started, in nanoseconds of the boot clock (to the kernel's tick).
std::optional<long long> StartOf(pid_t pid);
// The state letter of /proc/<pid>/stat: R running, S sleeping, D in an
// uninterruptible wait, T stopped, t held by a tracer, Z ended but not reaped.
std::optional<char> StateOf(pid_t pid);
// The short name the kernel keeps (comm).
std::optional<std::string> NameOf(pid_t pid);
// The NUL-separated environment the process started with ("" for a zombie).
std::optional<std::string> EnvironmentOf(pid_t pid);
// The value of name in such an environment; nullopt when it is not there.
std::optional<std::string> ValueIn(const std::string& environment, const std::string& name);
// A memory figure of /proc/<pid>/status in KiB: "VmRSS" (resident now), "VmHWM" (its peak).
std::optional<long> MemoryKiB(pid_t pid, const std::string& field);
}  // namespace ProcFiles
