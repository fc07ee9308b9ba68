#include "support/TestRunLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

namespace {
// The process whose start line was written (a forked child differs).
pid_t& Noted() {
    static pid_t noted = 0;
    return noted;
}

long long BootNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The program's name and the test it runs (--gtest_filter), from the command line.
std::string ProgramAndFilter() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string program, filter = "-";
    constexpr std::string_view option = "--gtest_filter=";
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\0', at), text.size());
        const std::string_view argument(text.data() + at, end - at);
        if (at == 0) program = std::string(argument.substr(argument.find_last_of('/') + 1));
        else if (argument.substr(0, option.size()) == option) filter = std::string(argument.substr(option.size()));
        at = end + 1;
    }
    for (char& c : filter)
        if (c == ' ') c = '_';
    return (program.empty() ? "-" : program) + " " + filter;
}

// One line, in one write, so that the lines of processes that end together never mix.
void Append(const std::string& line) {
    const char* folder = std::getenv("TESSALY_TEST_RUN");
    if (folder == nullptr || *folder != '/') return;
    const int fd = ::open((std::string(folder) + "/processes").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::write(fd, line.data(), line.size()) < 0) {
        // The check then cannot name this process; the test goes on.
    }
    ::close(fd);
}
}  // namespace

void NoteTestProcessStart() {
    const pid_t self = ::getpid();
    if (Noted() == self) return;
    const char* named = std::getenv("TESSALY_TEST_PROCESS");
    if (Noted() == 0 && named != nullptr) {
        // This process again, after it started itself anew (exec): noted already.
        if (std::to_string(self) == named) Noted() = self;
        // A program that a test started is that test's: its own lines would hide the test.
        return;
    }
    Noted() = self;
    ::setenv("TESSALY_TEST_PROCESS", std::to_string(self).c_str(), 1);
    Append("start " + std::to_string(self) + " " + std::to_string(BootNanoseconds()) + " " + ProgramAndFilter() + "\n");
}

void NoteTestProcessEnd() {
    if (Noted() != ::getpid()) return;
    Append("end " + std::to_string(Noted()) + " " + std::to_string(BootNanoseconds()) + "\n");
}
