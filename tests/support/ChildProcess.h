#pragma once
// Running a program to its end as a child process (argv vector, no shell) for
// tests; TestProcess starts one to wait for with a deadline.

#include <string>
#include <sys/types.h>
#include <vector>

struct ChildResult {
    int ExitCode = -1;   // -1 when the child did not exit normally
    std::string Output;  // what it wrote to standard output
};

// Runs argv to its end and returns its exit code and standard output.
ChildResult RunChild(const std::vector<std::string>& argv);

struct ChildStreams {
    int ExitCode = -1;  // -1 when the child could not start or did not exit normally
    std::string Stdout;
    std::string Stderr;
};
// Runs argv to its end (argv[0] a path or a name PATH finds) with input on
// its standard input, then closed; both output streams are kept apart.
ChildStreams RunChildWithInput(const std::vector<std::string>& argv, const std::string& input);
// The argv prefix that runs a child as the unprivileged user nobody (uid and gid 65534, no groups).
std::vector<std::string> AsNobody(std::vector<std::string> argv);
// The folder of the running test program (helper programs are built beside it).
std::string TestProgramFolder();
