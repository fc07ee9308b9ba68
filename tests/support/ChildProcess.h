#pragma once
// Running a program as a child process (argv vector, no shell) for tests.

#include <string>
#include <sys/types.h>
#include <vector>

struct ChildResult {
    int ExitCode = -1;   // -1 when the child did not exit normally
    std::string Output;  // what it wrote to standard output
};

// Runs argv to its end and returns its exit code and standard output.
ChildResult RunChild(const std::vector<std::string>& argv);
// Starts argv and returns its pid; WaitChild returns its exit code (-1 when it did not exit normally).
pid_t StartChild(const std::vector<std::string>& argv);
int WaitChild(pid_t pid);
// The argv prefix that runs a child as the unprivileged user nobody (uid and gid 65534, no groups).
std::vector<std::string> AsNobody(std::vector<std::string> argv);
// The folder of the running test program (helper programs are built beside it).
std::string TestProgramFolder();
