/*
 * Reads single facts about a process from its text files and links in /proc. Most calls fetch one
 * whole file and pick a value out of it, and the stat values share one splitter that copes with
 * odd process names. Nothing is kept between calls, so two answers about one pid may come from
 * different moments, and a vanished process yields nullopt instead of an exception.
 */
#include "support/ProcFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

namespace ProcFiles {
namespace {
// With the system calls: a process that ends while it is read fails the read (ESRCH).
std::optional<std::string> Read(pid_t pid, const char* file) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    if (got < 0) return std::nullopt;
    return text;
}

// The fields of /proc/<pid>/stat after the name ("pid (name) state ppid ...";
// the name may hold blanks and parentheses): field 3 (state) first.
std::optional<std::vector<std::string>> StatFields(pid_t pid) {
    const auto stat = Read(pid, "stat");
    if (!stat) return std::nullopt;
    // The last parenthesis, since the name may hold some itself: "7 (a) b) S 1" leaves "S 1".
    // Field n of the file is then at index n - 3.
    const size_t close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream stream(stat->substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; stream >> field;) fields.push_back(field);
    return fields;
}
}  // namespace

std::vector<pid_t> EveryProcess() {
    std::vector<pid_t> processes;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return processes;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Skips entries that are not wholly a number, such as "self" or "meminfo".
        if (pid > 0 && *end == '\0') processes.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return processes;
}

std::vector<pid_t> RunningFrom(const std::string& folder) {
    std::vector<pid_t> pids;
    for (const pid_t pid : EveryProcess()) {
        std::error_code error;
        const std::filesystem::path exe =
            std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        // The added slash keeps /a/bin from matching /a/bin2/x, so folder must come without one at
        // its end. Processes whose link cannot be read, zombies among them, are left out.
        if (!error && exe.string().rfind(folder + "/", 0) == 0) pids.push_back(pid);
    }
    return pids;
}

std::optional<char> StateOf(pid_t pid) {
    const auto fields = StatFields(pid);
    if (!fields || fields->empty() || (*fields)[0].empty()) return std::nullopt;
    return (*fields)[0][0];
}

std::optional<pid_t> ParentOf(pid_t pid) {
    const auto fields = StatFields(pid);
    if (!fields || fields->size() < 2) return std::nullopt;
    return static_cast<pid_t>(std::stol((*fields)[1]));
}

std::optional<long long> StartOf(pid_t pid) {
    // Field 22, the start in clock ticks after boot.
    const auto fields = StatFields(pid);
    if (!fields || fields->size() < 20) return std::nullopt;
    // At 100 ticks a second a tick is 10000000 ns, so a start of 250 ticks gives 2500000000.
    return std::stoll((*fields)[19]) * (1000000000LL / ::sysconf(_SC_CLK_TCK));
}

std::optional<std::string> CommandOf(pid_t pid) {
    auto line = Read(pid, "cmdline");
    if (!line) return std::nullopt;
    constexpr size_t shown = 160;
    // Cut before the NULs are replaced, so a cut just after an argument leaves no trailing blank.
    if (line->size() > shown) line->resize(shown);
    while (!line->empty() && line->back() == '\0') line->pop_back();
    for (char& c : *line)
        if (c == '\0') c = ' ';
    return line;
}

std::optional<std::string> NameOf(pid_t pid) {
    auto name = Read(pid, "comm");
    if (name && !name->empty() && name->back() == '\n') name->pop_back();
    return name;
}

std::optional<std::string> EnvironmentOf(pid_t pid) { return Read(pid, "environ"); }

std::optional<std::string> ValueIn(const std::string& environment, const std::string& name) {
    const std::string prefix = name + "=";
    for (size_t at = 0; at < environment.size();) {
        size_t end = environment.find('\0', at);
        if (end == std::string::npos) end = environment.size();
        // Compared at the start of an entry, so "HOME" does not match inside "MY_HOME=x". "HOME="
        // gives an empty string, not nullopt.
        if (environment.compare(at, prefix.size(), prefix) == 0)
            return environment.substr(at + prefix.size(), end - at - prefix.size());
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<long> MemoryKiB(pid_t pid, const std::string& field) {
    const auto status = Read(pid, "status");
    if (!status) return std::nullopt;
    std::istringstream lines(*status);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return std::nullopt;
}
}  // namespace ProcFiles
