#pragma once
// What another process of the benchmark (or threads of its own) costs, read
// from /proc: CPU time, resident memory and page faults.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace Bench {
// The fields of a /proc stat file after the process's name: the state
// (field 3 in proc(5)) is the first.
inline std::vector<std::string> StatFields(const std::string& path) {
    std::ifstream stat(path);
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    while (rest >> field) fields.push_back(field);
    return fields;
}

// User + system CPU seconds in a /proc stat file (a process's or a thread's).
inline double StatCpuSeconds(const std::string& path) {
    const std::vector<std::string> fields = StatFields(path);
    // utime is field 14 and stime 15.
    if (fields.size() < 13) return 0;
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The process's minor page faults so far (field 10): each is a page of
// memory touched for the first time.
inline long ProcessMinorFaults(pid_t pid) {
    const std::vector<std::string> fields = StatFields("/proc/" + std::to_string(pid) + "/stat");
    return fields.size() < 8 ? 0 : std::stol(fields[7]);
}

// User + system CPU seconds of the process.
inline double ProcessCpuSeconds(pid_t pid) { return StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat"); }

// User + system CPU seconds of the process's main thread (a service's loop).
inline double MainThreadCpuSeconds(pid_t pid) {
    return StatCpuSeconds("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
}

// User + system CPU seconds of the process's threads of that name (comm),
// as long as they live.
inline double NamedThreadsCpuSeconds(pid_t pid, const std::string& name) {
    double seconds = 0;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        if (std::getline(comm, threadName) && threadName == name) seconds += StatCpuSeconds(task.path() / "stat");
    }
    return seconds;
}

// The process's resident memory in KiB (VmRSS).
inline long ProcessRssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}
}  // namespace Bench
