/*
 * Finds the processes that run a given program as a helper, by reading /proc, and ends them. Find
 * keeps a pid when its exe link names the program and its command line passes the test in
 * GlobalsClient. EndAll takes that list once, signals the whole of it, then waits for one helper
 * after the other and kills what is left. A helper that starts after the list is taken is not
 * touched.
 */
#include "RunningHelpers.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <iterator>
#include <thread>

#include "GlobalsClient.h"
#include "GlobalsLog.h"
#include "UtilCommandLine.h"
#include "UtilTime.h"

namespace RunningHelpers {
namespace {
constexpr std::string_view Deleted = " (deleted)";

// The executable of a process as the kernel names it, without the mark of a
// file that is gone; "" when it cannot be read.
std::string ExecutableOf(pid_t pid) {
    // readlink adds no terminating NUL, so the string below is built from the returned length.
    char buffer[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
    if (length <= 0) return {};
    std::string path(buffer, static_cast<size_t>(length));
    // A helper whose program was replaced must still match: "/opt/a (deleted)" becomes "/opt/a".
    if (path.size() > Deleted.size() && path.compare(path.size() - Deleted.size(), Deleted.size(), Deleted) == 0)
        path.erase(path.size() - Deleted.size());
    return path;
}

// The arguments of a process after its program.
std::vector<std::string> ArgumentsOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> argv;
    // A NUL ends each argument, so "a", NUL, "-b", NUL gives two entries; empty arguments are
    // kept, and a last one without its NUL runs to the end of the text.
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\0', start);
        argv.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    if (!argv.empty()) argv.erase(argv.begin());
    return argv;
}

// Whether the process has ended (gone, or a zombie its parent has yet to reap).
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The name in parentheses may itself hold spaces or a ")", so the state is sought after the
    // last one: in "7 (a) b) Z 1" it is the Z two places on.
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

std::string Described(pid_t pid) { return "The helper in process " + std::to_string(pid); }
}  // namespace

std::vector<pid_t> Find(const std::string& program) {
    std::vector<pid_t> helpers;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return helpers;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid() || ExecutableOf(pid) != program) continue;
        if (GlobalsClient::IsHelperCommandLine(Util::JoinCommandLine(ArgumentsOf(pid)))) helpers.push_back(pid);
    }
    ::closedir(proc);
    return helpers;
}

size_t EndAll(const std::string& program, int64_t waitMs) {
    const std::vector<pid_t> helpers = Find(program);
    for (const pid_t pid : helpers) {
        if (::kill(pid, SIGTERM) == 0) Globals::LogMessage(Described(pid) + " is told to end: its program is removed");
    }
    // One deadline serves the whole list: with waitMs 5000, three stuck helpers cost about 5
    // seconds together, not 15.
    const int64_t deadline = Util::GetTickCountEx() + waitMs;
    for (const pid_t pid : helpers) {
        while (!Ended(pid) && Util::GetTickCountEx() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (Ended(pid)) continue;
        Globals::LogMessage(Described(pid) + " did not end: it is killed");
        ::kill(pid, SIGKILL);
    }
    return helpers.size();
}
}  // namespace RunningHelpers
