#include "GlobalsLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "GlobalsState.h"
#include "ProgramHooks.h"
#include "UtilPaths.h"

namespace Globals {
namespace {
std::string LinePrefix(bool omitRole) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S ", &local);
    std::string prefix = stamp;
    prefix += "[" + ProgramTag() + " ";
    if (!Role().empty() && !omitRole) prefix += Role() + " ";
    prefix += std::to_string(::getpid()) + "] ";
    return prefix;
}
}  // namespace

std::string LogFilePath() {
    std::string name = Util::Self();
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    return Util::AppPath() + name + ".log";
}

void LogMessage(const std::string& message, bool omitRole) {
    const std::string line = LinePrefix(omitRole) + message + "\r\n";
    const int fd = ::open(LogFilePath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
    if (fd < 0) return;
    // Appends and trims of several processes are serialised on the file's lock.
    ::flock(fd, LOCK_EX);
    const ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

void LogGUIEvent(const std::string& text) { LogMessage("[GUI] " + text); }

[[noreturn]] void Terminate(int32_t exitCode, bool omitRole, bool quiet) {
    if (!quiet) {
        LogMessage("Terminating with return value #" + std::to_string(exitCode), omitRole);
        if (Hooks().Globals_Terminate) Hooks().Globals_Terminate();
    }
    std::fflush(nullptr);
    ::_exit(exitCode);
}
}  // namespace Globals
