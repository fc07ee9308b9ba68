#pragma once
// What the kernel counted for the calling thread beyond its CPU time (how
// long it waited for a processor, how often it ran and moved between
// processors, its read and write calls) and the time the hypervisor took
// from the machine's processors: read before and after a storm, they tell
// a trial that did more work from one whose same work ran slower.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace Bench {
struct ThreadSchedule {
    int64_t runNs = 0;       // on a processor (the scheduler's count, steal excluded)
    int64_t waitNs = 0;      // runnable, waiting in a run queue
    int64_t slices = 0;      // times it was put on a processor
    int64_t migrations = 0;  // times it moved to another processor
    int64_t readCalls = 0, writeCalls = 0;  // read- and write-family system calls
    double machineStealS = 0;  // all processors' time taken by the host for other work
};

// The value after "name" in a "name : value" file such as /proc/<tid>/sched.
inline int64_t ProcField(const std::string& path, const std::string& name) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (line.rfind(name, 0) != 0) continue;
        const size_t colon = line.find(':');
        if (colon != std::string::npos) return std::stoll(line.substr(colon + 1));
    }
    return 0;
}

// The machine's steal time in seconds (the eighth figure of /proc/stat's "cpu" line).
inline double MachineStealSeconds() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    long long user, nice, system, idle, iowait, irq, softirq, steal = 0;
    stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    return static_cast<double>(steal) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline ThreadSchedule ThreadScheduleNow() {
    ThreadSchedule now;
    std::ifstream schedstat("/proc/thread-self/schedstat");
    schedstat >> now.runNs >> now.waitNs >> now.slices;
    now.migrations = ProcField("/proc/thread-self/sched", "se.nr_migrations");
    now.readCalls = ProcField("/proc/thread-self/io", "syscr");
    now.writeCalls = ProcField("/proc/thread-self/io", "syscw");
    now.machineStealS = MachineStealSeconds();
    return now;
}

inline ThreadSchedule operator-(const ThreadSchedule& a, const ThreadSchedule& b) {
    return {a.runNs - b.runNs,
            a.waitNs - b.waitNs,
            a.slices - b.slices,
            a.migrations - b.migrations,
            a.readCalls - b.readCalls,
            a.writeCalls - b.writeCalls,
            a.machineStealS - b.machineStealS};
}
}  // namespace Bench
