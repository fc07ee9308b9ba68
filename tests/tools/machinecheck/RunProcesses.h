#pragma once
// The test processes of this run, as they wrote themselves into the run's
// folder (support/TestRunLog.h): each one's pid, life (times from the boot
// clock) and the test it ran. Read again as the run goes on.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class RunProcesses {
public:
    struct Process {
        pid_t Pid = 0;
        int64_t Start = 0;
        std::optional<int64_t> End;  // none while it runs, or when it was killed
        std::string Test;            // "<program> <gtest filter>"
    };

    explicit RunProcesses(std::string logPath) : m_path(std::move(logPath)) {}

    // Takes in the lines written since the last look.
    void Refresh();
    // The processes with this pid that lived at some time between from and to.
    std::vector<const Process*> AliveBetween(pid_t pid, int64_t from, int64_t to) const;
    // The process of this pid that wrote its start at or after from (a
    // process that started at from), if any.
    const Process* StartedFrom(pid_t pid, int64_t from) const;
    // The last process of this pid that started by the time given, if any.
    const Process* LastStartedBy(pid_t pid, int64_t time) const;

private:
    std::string m_path;
    std::size_t m_read = 0;
    std::multimap<pid_t, Process> m_processes;
};

// Nanoseconds on the boot clock, the clock of the run's log.
int64_t BootNanoseconds();
