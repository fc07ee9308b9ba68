/*
 * Follows a log that test processes append to and tells which of them held a pid at a given time.
 * Refresh reads on from the byte offset in m_read and keeps an entry for each well-formed start
 * line; the lookups see no more than the last Refresh took in. Pids are reused, so one pid can
 * have several entries, told apart by time.
 */
#include "RunProcesses.h"

#include <ctime>
#include <fstream>
#include <sstream>

int64_t BootNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void RunProcesses::Refresh() {
    std::ifstream log(m_path, std::ios::binary);
    if (!log) return;
    log.seekg(static_cast<std::streamoff>(m_read));
    for (std::string line; std::getline(log, line);) {
        // A line still being written waits for the next look.
        if (log.eof()) break;
        // The added 1 is the newline getline drops, so m_read stays at the start of a line: a
        // 20-byte line at offset 0 moves it to 21. A malformed line is counted before it is
        // skipped.
        m_read += line.size() + 1;
        std::istringstream fields(line);
        std::string what;
        Process process;
        int64_t at = 0;
        if (!(fields >> what >> process.Pid >> at)) continue;
        if (what == "start") {
            std::string program, filter;
            fields >> program >> filter;
            process.Start = at;
            process.Test = program + " " + filter;
            m_processes.emplace(process.Pid, process);
        } else if (what == "end") {
            const auto [first, last] = m_processes.equal_range(process.Pid);
            for (auto it = first; it != last; ++it)
                if (!it->second.End) it->second.End = at;
        }
    }
}

// The pointers lead into m_processes; a multimap keeps its nodes in place, so they stay valid when
// Refresh adds entries.
std::vector<const RunProcesses::Process*> RunProcesses::AliveBetween(pid_t pid, int64_t from, int64_t to) const {
    std::vector<const Process*> alive;
    const auto [first, last] = m_processes.equal_range(pid);
    for (auto it = first; it != last; ++it)
        if (it->second.Start <= to && (!it->second.End || *it->second.End >= from)) alive.push_back(&it->second);
    return alive;
}

const RunProcesses::Process* RunProcesses::StartedFrom(pid_t pid, int64_t from) const {
    const Process* first = nullptr;
    const auto [begin, end] = m_processes.equal_range(pid);
    for (auto it = begin; it != end; ++it)
        if (it->second.Start >= from && (!first || it->second.Start < first->Start)) first = &it->second;
    return first;
}

const RunProcesses::Process* RunProcesses::LastStartedBy(pid_t pid, int64_t time) const {
    const Process* last = nullptr;
    const auto [begin, end] = m_processes.equal_range(pid);
    for (auto it = begin; it != end; ++it)
        if (it->second.Start <= time && (!last || it->second.Start > last->Start)) last = &it->second;
    return last;
}
