#include "GlobalsLog.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "GlobalsErrors.h"
#include "GlobalsState.h"
#include "ProgramHooks.h"
#include "UtilPaths.h"
#include "UtilText.h"
#include "platform/registry/Registry.h"

namespace Globals {
namespace {
constexpr mode_t LogFileMode = 0640;

std::string& LogFileOverride() {
    static std::string path;
    return path;
}

// The time stamp of the current second: the local time is worked out once a
// second, not for every line (each working-out looks up the time zone).
const std::string& SecondStamp() {
    static thread_local std::time_t second = -1;
    static thread_local std::string stamp;
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        char text[32];
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S ", &local);
        stamp = text;
        second = now;
    }
    return stamp;
}

// The process id of every line, asked of the system once per process: a
// busy service writes thousands of lines a second, and each getpid is a
// system call. The child of a fork forgets it and asks again.
std::atomic<pid_t>& KnownProcessId() {
    static std::atomic<pid_t> pid{0};
    return pid;
}

pid_t ProcessId() {
    static const bool forgottenAtFork = [] {
        return ::pthread_atfork(nullptr, nullptr, [] { KnownProcessId().store(0, std::memory_order_relaxed); }) == 0;
    }();
    pid_t pid = forgottenAtFork ? KnownProcessId().load(std::memory_order_relaxed) : 0;
    if (pid == 0) {
        pid = ::getpid();
        if (forgottenAtFork) KnownProcessId().store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// "[tag role pid] ", made again only when one of its parts changed.
const std::string& ProcessTag(bool omitRole) {
    struct Made {
        std::string tag, role;
        pid_t pid = 0;
        bool omitRole = false;
        std::string text;
    };
    static thread_local Made made;
    const pid_t pid = ProcessId();
    const std::string& tag = ProgramTag();
    const std::string& role = Role();
    if (made.text.empty() || made.pid != pid || made.omitRole != omitRole || made.tag != tag || made.role != role) {
        made.tag = tag;
        made.role = role;
        made.pid = pid;
        made.omitRole = omitRole;
        made.text = "[" + tag + " ";
        if (!role.empty() && !omitRole) made.text += role + " ";
        made.text += std::to_string(pid) + "] ";
    }
    return made.text;
}

std::string FormatLine(const std::string& message, bool omitRole) {
    const std::string& stamp = SecondStamp();
    const std::string& tag = ProcessTag(omitRole);
    std::string line;
    line.reserve(stamp.size() + tag.size() + message.size() + 2);
    line += stamp;
    line += tag;
    line += message;
    line += "\r\n";
    return line;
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

// Writes the whole buffer at the offset.
bool WriteAllAt(int fd, const char* bytes, size_t size, off_t at) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, bytes + done, size - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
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

// A "LOGIN" with its first parameter (the login token or check value)
// replaced by a mask: secrets do not go to the log. Nothing for any other
// message, which is traced as it is (without a copy).
std::optional<std::string> MaskLoginToken(const std::string& data) {
    const size_t commandStart = data.find('\0');
    if (commandStart == std::string::npos) return std::nullopt;
    const size_t paramsStart = data.find('\0', commandStart + 1);
    if (paramsStart == std::string::npos) return std::nullopt;
    const std::string command = Util::UCase(Util::Trim(data.substr(commandStart + 1, paramsStart - commandStart - 1)));
    if (command != "LOGIN") return std::nullopt;
    const size_t tokenEnd = data.find('\0', paramsStart + 1);
    const std::string rest = tokenEnd == std::string::npos ? std::string() : data.substr(tokenEnd);
    return data.substr(0, paramsStart + 1) + "********" + rest;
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
    // The executable does not change while the process runs: its folder and
    // name are looked up once, not for every line.
    static const std::string folder = Util::AppPath();
    static const std::string name = Util::ProgramName();
    const std::string beside = folder + name + ".log";

    // A user role that cannot write beside the executable keeps its log in the
    // user's state folder.
    const bool writable = ::access(beside.c_str(), F_OK) == 0 ? ::access(beside.c_str(), W_OK) == 0
                                                              : ::access(folder.c_str(), W_OK) == 0;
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

namespace {
// The byte budget of lines written for unverified peers, and what it held back.
struct PeerBudget {
    int depth = 0;  // PeerLogScope objects alive
    double available = static_cast<double>(PeerLogBurstBytes);
    std::chrono::steady_clock::time_point refilled = std::chrono::steady_clock::now();
    int64_t suppressed = 0;

    // True when a line of this many bytes may be written now.
    bool Take(size_t bytes) {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - refilled).count();
        refilled = now;
        available = std::min(static_cast<double>(PeerLogBurstBytes),
                             available + seconds * static_cast<double>(PeerLogBytesPerSecond));
        if (static_cast<double>(bytes) > available) {
            ++suppressed;
            return false;
        }
        available -= static_cast<double>(bytes);
        return true;
    }
};

PeerBudget& Budget() {
    static PeerBudget budget;
    return budget;
}

// Set while the log trims itself, so that the trim's own report does not trim again.
bool& TrimRunning() {
    static bool running = false;
    return running;
}

// The log of a program run by root belongs to root and the administrators
// group, mode 0640: local users other than administrators cannot read it.
// Checked once per process (a file left by an older build is put right).
void SecureLogFile(int fd) {
    static bool checked = false;
    if (checked || ::geteuid() != 0) return;
    checked = true;
    const gid_t admins = Reg::AdminGroupId(Reg::MachineRegistry());
    struct stat info {};
    if (::fstat(fd, &info) != 0) return;
    if (info.st_uid != 0 || info.st_gid != admins) (void)::fchown(fd, 0, admins);
    if ((info.st_mode & 07777) != LogFileMode) (void)::fchmod(fd, LogFileMode);
}

// The log file kept open between lines. Each line still takes the file's
// lock, and under it the path is checked: a file renamed or removed by
// another process (a rotation) is let go and the path opened again. A trim
// rewrites the same file in place, and appends go to its end.
struct OpenLog {
    std::string path;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    pid_t pid = 0;  // a child of fork() opens its own

    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    bool Open(const std::string& at) {
        Close();
        fd = ::open(at.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, LogFileMode);
        if (fd < 0 && errno == ENOENT) {
            std::error_code ignored;
            std::filesystem::create_directories(std::filesystem::path(at).parent_path(), ignored);
            fd = ::open(at.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, LogFileMode);
        }
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            Close();
            return false;
        }
        path = at;
        dev = info.st_dev;
        ino = info.st_ino;
        pid = ProcessId();
        SecureLogFile(fd);
        return true;
    }
    // Whether the path still names the open file.
    bool Current() const {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && info.st_dev == dev && info.st_ino == ino;
    }
};

OpenLog& Log() {
    static OpenLog log;
    return log;
}

// Appends the lines under the file's lock; returns the file's length after them (-1 on failure).
off_t AppendToLog(const std::string& path, const std::string& lines) {
    OpenLog& log = Log();
    if (log.fd >= 0 && (log.path != path || log.pid != ProcessId())) log.Close();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (log.fd < 0 && !log.Open(path)) return -1;
        // Appends and trims of several processes are serialised on the file's lock.
        LockFile(log.fd);
        if (!log.Current()) {
            ::flock(log.fd, LOCK_UN);
            log.Close();
            continue;
        }
        const off_t length = WriteAll(log.fd, lines) ? ::lseek(log.fd, 0, SEEK_CUR) : -1;
        ::flock(log.fd, LOCK_UN);
        if (length < 0) log.Close();  // a failed write (a full disk) opens afresh next time
        return length;
    }
    return -1;
}

std::string SuppressedSummary(int64_t count) {
    return "Warning: " + std::to_string(count) + " similar lines suppressed (peers that have not logged in)";
}

// The lines of this thread's open batches.
struct Batch {
    int depth = 0;
    std::string lines;
};

Batch& CurrentBatch() {
    static thread_local Batch batch;
    return batch;
}

// Appends the lines and trims the file when it has grown too long.
void AppendAndTrim(const std::string& lines) {
    const off_t length = AppendToLog(LogFilePath(), lines);
    if (length >= LogTrimMaxBytes && !TrimRunning()) {
        TrimRunning() = true;
        TrimLogFile(LogTrimKeepBytes, LogTrimMaxBytes);
        TrimRunning() = false;
    }
}

// Writes what the batches of this thread kept.
void FlushBatch() {
    Batch& batch = CurrentBatch();
    if (batch.lines.empty()) return;
    std::string lines;
    lines.swap(batch.lines);
    try {
        AppendAndTrim(lines);
    } catch (...) {
        TrimRunning() = false;
    }
}

// Writes one formatted entry (escaped already), with the pending summary of
// suppressed peer lines before it, and trims the file when it has grown too long.
void WriteEntry(const std::string& text, bool omitRole) {
    try {
        PeerBudget& budget = Budget();
        std::string lines = FormatLine(text, omitRole);
        if (budget.depth > 0 && !budget.Take(lines.size())) return;
        if (budget.suppressed > 0) {
            lines = FormatLine(SuppressedSummary(budget.suppressed), false) + lines;
            budget.suppressed = 0;
        }
        Batch& batch = CurrentBatch();
        if (batch.depth > 0) {
            batch.lines += lines;
            if (batch.lines.size() >= LogBatchBytes) FlushBatch();
            return;
        }
        AppendAndTrim(lines);
    } catch (...) {
        // A line that cannot be written is lost without report.
        TrimRunning() = false;
    }
}
}  // namespace

LogBatch::LogBatch() { ++CurrentBatch().depth; }

LogBatch::~LogBatch() {
    if (--CurrentBatch().depth == 0) FlushBatch();
}

PeerLogScope::PeerLogScope() { ++Budget().depth; }
PeerLogScope::~PeerLogScope() { --Budget().depth; }

void LogMessage(const std::string& message, bool omitRole) { WriteEntry(Util::EscapeForLog(message), omitRole); }

void LogMultilineMessage(const std::string& text, bool omitRole) {
    WriteEntry(Util::EscapeForLog(text, true), omitRole);
}

void FlushSuppressedLines() {
    try {
        PeerBudget& budget = Budget();
        if (budget.suppressed == 0) return;
        const std::string line = FormatLine(SuppressedSummary(budget.suppressed), false);
        budget.suppressed = 0;
        AppendToLog(LogFilePath(), line);
    } catch (...) {
    }
}

void LogGUIEvent(const std::string& text) { LogMessage("[GUI] " + text); }

void LogNotYetAvailable(const std::string& what) { LogMessage(what + " is not available yet"); }

namespace {
// Trimming moves the kept megabyte through a small buffer, a piece at a time:
// a trim costs neither a fresh megabyte of memory nor the faults of one.
constexpr size_t TrimPieceBytes = 64 * 1024;

// The offset just after the first CR LF at or after from (end when there is none), -1 when reading fails.
off_t FirstLineStart(int fd, off_t from, off_t end) {
    std::string piece(TrimPieceBytes, '\0');
    char previous = '\0';
    for (off_t at = from; at < end;) {
        const ssize_t n = ::pread(fd, piece.data(), std::min<off_t>(static_cast<off_t>(piece.size()), end - at), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        for (ssize_t i = 0; i < n; ++i) {
            if (previous == '\r' && piece[static_cast<size_t>(i)] == '\n') return at + i + 1;
            previous = piece[static_cast<size_t>(i)];
        }
        at += n;
    }
    return end;
}

// Copies [from, end) to the start of the file. Front to back, a piece never
// lands where a later piece is still to be read (the target lies before it).
bool MoveToFront(int fd, off_t from, off_t end) {
    std::string piece(TrimPieceBytes, '\0');
    for (off_t done = 0; from + done < end;) {
        const off_t size = std::min<off_t>(static_cast<off_t>(piece.size()), end - from - done);
        const ssize_t n = ::pread(fd, piece.data(), static_cast<size_t>(size), from + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (!WriteAllAt(fd, piece.data(), static_cast<size_t>(n), done)) return false;
        done += n;
    }
    return true;
}
}  // namespace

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
            if (::fstat(fd, &info) != 0) fail("Unable to read the log file's length");
            const off_t end = info.st_size;
            const off_t kept = failed ? -1 : FirstLineStart(fd, start, end);
            if (kept < 0 && !failed) fail("Unable to read the log file");
            // Rewrite in place: the kept text to the front, then cut the rest.
            if (!failed) {
                if (!MoveToFront(fd, kept, end)) fail("Unable to rewrite the log file");
                if (::ftruncate(fd, end - kept) != 0) fail("Unable to rewrite the log file");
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
        } else {
            const std::optional<std::string> masked = MaskLoginToken(data);
            const std::string_view traced = masked ? std::string_view(*masked) : std::string_view(data);
            if (traced.size() > 1024)
                line += Util::HexDumpIfNonPrintable(traced.substr(0, 1024)) + " [...]";
            else
                line += Util::HexDumpIfNonPrintable(traced);
        }
        LogMessage(line);
    } catch (...) {
        HandleError("Globals.MaybeLogProtocolData", false);
    }
}

void Terminate(int32_t exitCode, bool omitRole, bool quiet) {
    FlushBatch();
    if (!quiet) {
        try {
            LogMessage("Terminating with return value #" + std::to_string(exitCode), omitRole);
            if (Hooks().Globals_Terminate) Hooks().Globals_Terminate();
        } catch (...) {
            HandleError("Globals.Terminate", true);
        }
    }
    FlushBatch();
    std::fflush(nullptr);
    ::_exit(exitCode);
}
}  // namespace Globals
