#include "GlobalsLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "GlobalsErrors.h"
#include "GlobalsState.h"
#include "ProgramHooks.h"
#include "UtilPaths.h"
#include "UtilText.h"

namespace Globals {
namespace {
std::string& LogFileOverride() {
    static std::string path;
    return path;
}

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

std::string FormatLine(const std::string& message, bool omitRole) {
    return LinePrefix(omitRole) + message + "\r\n";
}

// Writes the whole buffer at the descriptor's position.
bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int LockFile(int fd) {
    int result;
    do {
        result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result;
}

ErrorRecord SystemFailure(const std::string& what) {
    const int32_t code = Win32::LastError();
    ErrorRecord record;
    record.Number = code;
    record.Source = "Globals.TrimLogFile";
    record.Description = what + ": " + Win32::GetErrorString(code);
    return record;
}
}  // namespace

std::string LogFilePath() {
    if (!LogFileOverride().empty()) return LogFileOverride();
    std::string name = Util::Self();
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    const std::string beside = Util::AppPath() + name + ".log";

    // A user role that cannot write beside the executable keeps its log in the
    // user's state folder.
    const bool writable = ::access(beside.c_str(), F_OK) == 0 ? ::access(beside.c_str(), W_OK) == 0
                                                              : ::access(Util::AppPath().c_str(), W_OK) == 0;
    if (writable) return beside;
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        state = std::string(home) + "/.local/state";
    } else {
        return beside;
    }
    return Util::AddBackslash(state) + "access-tessaly/" + name + ".log";
}

void SetLogFilePath(const std::string& path) { LogFileOverride() = path; }

void LogMessage(const std::string& message, bool omitRole) {
    try {
        const std::string path = LogFilePath();
        const std::string line = FormatLine(message, omitRole);
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
        if (fd < 0 && errno == ENOENT) {
            std::error_code ignored;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
            fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
        }
        if (fd < 0) return;
        // Appends and trims of several processes are serialised on the file's lock.
        LockFile(fd);
        WriteAll(fd, line);
        ::close(fd);  // releases the lock
    } catch (...) {
        // A line that cannot be written is lost without report.
    }
}

void LogGUIEvent(const std::string& text) { LogMessage("[GUI] " + text); }

void LogNotYetAvailable(const std::string& what) { LogMessage(what + " is not available yet"); }

bool TrimLogFile(int32_t keepBytes, int32_t maxBytes) {
    const std::string path = LogFilePath();
    // Not in append mode: pwrite to the front must not be redirected to the end.
    // The trim's own lines go to the end explicitly, under the lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;

    // Everything from the length test to the rewrite happens under the lock
    // that every append takes, so a line that another process appends waits
    // and lands after the rewrite. The failure is reported after the lock is
    // released: the report itself writes to this file.
    bool trimmed = false;
    auto appendLine = [fd](const std::string& message) {
        return ::lseek(fd, 0, SEEK_END) >= 0 && WriteAll(fd, FormatLine(message, false));
    };
    bool failed = false;
    ErrorRecord failure;
    auto fail = [&](const std::string& what) {
        if (!failed) failure = SystemFailure(what);
        failed = true;
    };

    if (LockFile(fd) != 0) fail("Unable to lock the log file");
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        fail("Unable to read the log file's length");
    } else if (info.st_size >= maxBytes) {
        trimmed = true;
        const off_t start = info.st_size - keepBytes > 0 ? info.st_size - keepBytes : 0;
        if (start > 0) {
            if (!appendLine("Trimming log file")) fail("Unable to write to the log file");
            // Read from start to the current end: the line just written stays.
            std::string tail;
            if (::fstat(fd, &info) != 0) {
                fail("Unable to read the log file's length");
            } else {
                tail.resize(static_cast<size_t>(info.st_size - start));
                size_t done = 0;
                while (done < tail.size()) {
                    const ssize_t n = ::pread(fd, tail.data() + done, tail.size() - done, start + done);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    done += static_cast<size_t>(n);
                }
                tail.resize(done);
                if (done == 0) fail("Unable to read the log file");
            }
            const auto lineEnd = tail.find("\r\n");
            const std::string kept = lineEnd == std::string::npos ? std::string() : tail.substr(lineEnd + 2);
            // Rewrite in place: the kept text to the front, then cut the rest.
            if (!failed) {
                size_t done = 0;
                while (done < kept.size()) {
                    const ssize_t n = ::pwrite(fd, kept.data() + done, kept.size() - done, static_cast<off_t>(done));
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    done += static_cast<size_t>(n);
                }
                if (done != kept.size()) fail("Unable to rewrite the log file");
                if (::ftruncate(fd, static_cast<off_t>(done)) != 0) fail("Unable to rewrite the log file");
            }
            if (!appendLine("Log file trimmed")) fail("Unable to write to the log file");
        }
    }
    ::close(fd);
    if (failed) ReportError("Globals.TrimLogFile", failure, false);
    return trimmed;
}

void MaybeLogProtocolData(const std::string& data, bool outgoing, const std::string& peer) {
    try {
        std::string line = peer.empty() ? std::string() : peer + ": ";
        line += outgoing ? "--> " : "<-- ";
        static const std::string fileData("FILE_UPLOAD\0FILE_DATA", 21);
        if (Util::StartsWith(data, fileData) && (data.size() == fileData.size() || data[fileData.size()] == '\0')) {
            // File contents are never traced.
            line += std::string("FILE_UPLOAD\0FILE_DATA\0[...]", 27);
        } else if (data.size() > 1024) {
            line += Util::HexDumpIfNonPrintable(std::string_view(data).substr(0, 1024)) + " [...]";
        } else {
            line += Util::HexDumpIfNonPrintable(data);
        }
        LogMessage(line);
    } catch (...) {
        HandleError("Globals.MaybeLogProtocolData", false);
    }
}

void Terminate(int32_t exitCode, bool omitRole, bool quiet) {
    if (!quiet) {
        try {
            LogMessage("Terminating with return value #" + std::to_string(exitCode), omitRole);
            if (Hooks().Globals_Terminate) Hooks().Globals_Terminate();
        } catch (...) {
            HandleError("Globals.Terminate", true);
        }
    }
    std::fflush(nullptr);
    ::_exit(exitCode);
}
}  // namespace Globals
