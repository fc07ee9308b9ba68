#pragma once
// Tells whose a process is: this run's (and which of its tests it works
// for), another run's or the machine's, or nobody's that can still be told
// (it is gone). A process belongs to the run named by TESSALY_TEST_RUN in the
// environment it started with, or in that of its nearest ancestor that has
// one (a program started with an emptied environment, through sudo or an ssh
// session, belongs to its parent's run); a process of no run is the
// machine's. Its test is the nearest test process on the way up, or the one
// named by TESSALY_TEST_PROCESS (a program that outlived its parent). A
// process that has ended is followed to its parent through the ProcessTree.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "ProcessTree.h"
#include "RunProcesses.h"

struct Writer {
    enum class Run { This, Other, Gone };
    Run Of = Run::Gone;
    std::string Test;     // this run's test, when it could be named
    std::string Command;  // the writer's program and first arguments ("" once it ended)
};

class ProcessOwner {
public:
    ProcessOwner(std::string runFolder, RunProcesses& processes, const ProcessTree& tree)
        : m_run(std::move(runFolder)), m_processes(processes), m_tree(tree) {}

    // Best asked right after the process did what is asked about. A process
    // that has ended already is its test's when a test process of the run
    // with its pid lived between since and until (boot clock), the times
    // between which the write was made; 0 for until: no such time is known.
    Writer Of(pid_t pid, int64_t since = 0, int64_t until = 0);

private:
    // The test behind process pid, whose environment is given ("" when none is known).
    std::string TestOf(pid_t pid, const std::string& environment) const;

    std::string m_run;
    RunProcesses& m_processes;
    const ProcessTree& m_tree;
};
