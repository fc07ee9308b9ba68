#pragma once
// Small helpers shared by the networking benchmarks.

#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "EpollEventDispatcher.h"

inline double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// User + system CPU seconds of this process.
inline double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// The part of CpuSeconds spent in the kernel (its calls, and on loopback
// the peer's side of each segment sent).
inline double KernelCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// Resident set size in bytes.
inline long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Raises the descriptor limit to at least want when the process may (root
// may raise the hard limit up to fs.nr_open), else to the hard limit; returns
// the new soft limit.
inline long RaiseFileLimit(long want = 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (want > 0 && static_cast<rlim_t>(want) > limit.rlim_max) {
        long ceiling = want;
        std::ifstream nrOpen("/proc/sys/fs/nr_open");
        if (nrOpen >> ceiling && ceiling > want) ceiling = want;
        rlimit raised{static_cast<rlim_t>(ceiling), static_cast<rlim_t>(ceiling)};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<long>(limit.rlim_cur);
}

// The dispatchers compared: Qt's default (glib), Qt's own poll dispatcher
// (QT_NO_GLIB=1) and the service roles' epoll dispatcher.
inline const std::vector<std::string>& DispatcherChoices() {
    static const std::vector<std::string> choices = {"glib", "poll", "epoll"};
    return choices;
}

// Removes "--dispatcher=NAME" from the arguments and returns NAME ("" when absent).
inline std::string TakeDispatcherOption(int& argc, char** argv) {
    std::string chosen;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--dispatcher=", 0) == 0) chosen = arg.substr(13);
        else argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return chosen;
}

// Makes the next QCoreApplication of this process run on the named
// dispatcher. Call it in each process (after fork) before its application.
inline void SelectDispatcher(const std::string& name) {
    if (name == "poll") ::setenv("QT_NO_GLIB", "1", 1);
    else ::unsetenv("QT_NO_GLIB");
    if (name == "epoll") QCoreApplication::setEventDispatcher(new EpollEventDispatcher);
}

// A figure for the side-by-side table: "@ key value" on its own line.
inline void Figure(const char* key, double value) {
    std::printf("@ %s %.6g\n", key, value);
    std::fflush(stdout);
}

// The machine's load average as /proc/loadavg gives it (1, 5 and 15
// minutes): other work on the machine moves the figures.
inline void PrintLoadAverage(const char* when) {
    std::ifstream loadavg("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    loadavg >> one >> five >> fifteen;
    std::printf("load average %s: %.2f %.2f %.2f\n", when, one, five, fifteen);
    std::fflush(stdout);
}

// Runs this benchmark once per dispatcher (as a child process with the same
// arguments plus --dispatcher=NAME), passes its own output through and
// prints the figures side by side: rows are {key, label, printf format}.
// With several trials the dispatchers take turns (each trial runs every
// dispatcher once) and each cell is the median of its trials: on a shared
// machine one run of a pair of figures can be 0.5x or 1.3x of another.
struct FigureRow {
    const char* key;
    const char* label;
    const char* format;
    bool eachTrial = false;  // with several trials, also print each trial's value
};
// With unmet, a last row says per dispatcher whether the targets were met
// (unmet names those that were not, from that run's figures), and a last line
// says it for all of them.
using UnmetTargets = std::function<std::string(const std::map<std::string, double>& figures)>;
inline int RunEachDispatcher(int argc, char** argv, const std::vector<FigureRow>& rows, const UnmetTargets& unmet = {},
                             int trials = 1) {
    std::map<std::string, std::map<std::string, std::vector<double>>> runs;  // dispatcher -> key -> each trial's value
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) return 1;
    PrintLoadAverage("before");
    for (int trial = 1; trial <= trials; ++trial)
    for (const std::string& name : DispatcherChoices()) {
        std::string command = std::string("'") + self + "'";
        for (int i = 1; i < argc; ++i) command += std::string(" '") + argv[i] + "'";
        command += " --dispatcher=" + name;
        if (trials > 1) std::printf("== %s, trial %d of %d\n", name.c_str(), trial, trials);
        else std::printf("== %s\n", name.c_str());
        std::fflush(stdout);
        FILE* child = ::popen(command.c_str(), "r");
        if (child == nullptr) return 1;
        char line[1024];
        while (std::fgets(line, sizeof(line), child) != nullptr) {
            char key[128];
            double value = 0;
            if (std::sscanf(line, "@ %127s %lf", key, &value) == 2) runs[name][key].push_back(value);
            else std::fputs(line, stdout);
            std::fflush(stdout);
        }
        const int status = ::pclose(child);
        if (status != 0) std::printf("(%s run ended with status %d)\n", name.c_str(), status);
    }
    std::map<std::string, std::map<std::string, double>> table;  // dispatcher -> key -> median of its trials
    for (auto& [name, figures] : runs)
        for (auto& [key, values] : figures) {
            std::sort(values.begin(), values.end());
            const size_t middle = values.size() / 2;
            table[name][key] = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
        }
    if (trials > 1) std::printf("\nEach figure: the median of %d trials, the dispatchers in turn.", trials);
    std::printf("\n%-44s", "");
    for (const std::string& name : DispatcherChoices()) std::printf("%14s", name.c_str());
    std::printf("\n");
    for (const FigureRow& row : rows) {
        std::printf("%-44s", row.label);
        for (const std::string& name : DispatcherChoices()) {
            const auto& figures = table[name];
            const auto it = figures.find(row.key);
            char cell[64] = "-";
            if (it != figures.end()) std::snprintf(cell, sizeof(cell), row.format, it->second);
            std::printf("%14s", cell);
        }
        std::printf("\n");
        if (trials > 1 && row.eachTrial) {
            std::printf("%-44s", "  each trial");
            for (const std::string& name : DispatcherChoices()) {
                std::string cells;
                for (const double value : runs[name][row.key]) {
                    char cell[32];
                    std::snprintf(cell, sizeof(cell), row.format, value);
                    cells += (cells.empty() ? "" : " ") + std::string(cell);
                }
                std::printf(" %13s", cells.empty() ? "-" : cells.c_str());  // a space even when the cell is full
            }
            std::printf("\n");
        }
    }
    if (unmet) {
        std::string misses;
        std::printf("%-44s", "targets");
        for (const std::string& name : DispatcherChoices()) {
            const std::string missed = unmet(table[name]);
            std::printf("%14s", missed.empty() ? "met" : "NOT MET");
            if (!missed.empty()) misses += "  " + name + ": " + missed + "\n";
        }
        std::printf("\ntargets %s\n%s", misses.empty() ? "met" : "NOT MET", misses.c_str());
    }
    PrintLoadAverage("after");
    return 0;
}

inline std::string DispatcherName() {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher ? dispatcher->metaObject()->className() : "none";
}
