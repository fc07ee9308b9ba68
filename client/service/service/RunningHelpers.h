#pragma once
// The per-user helpers that run this program in users' sessions, as the
// machine's process table shows them: a process whose executable is the
// program (also when the file has since been replaced or deleted) and whose
// command line is the helper's. When the client's service is removed they
// are told to end, as a session's end tells them (SIGTERM), since the program
// they run goes with it.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace RunningHelpers {
// The helpers running program (an absolute path), by pid.
std::vector<pid_t> Find(const std::string& program);
// Tells each helper of program to end and waits for them, at most waitMs;
// one that is still there then (stopped, or stuck) is killed. Each is
// logged. Returns how many were told.
size_t EndAll(const std::string& program, int64_t waitMs);
}  // namespace RunningHelpers
