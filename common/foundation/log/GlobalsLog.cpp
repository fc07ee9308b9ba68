#include "GlobalsLog.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "GlobalsErrors.h"
#include "GlobalsState.h"
#include "PeerLogBudgets.h"
#include "SystemdJournal.h"
#include "Places.h"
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

// Whether the command, its blanks at either end aside, is "LOGIN" in any case
// (trimmed as the message's dispatch trims it).
bool IsLoginCommand(std::string_view command) {
    command = Util::TrimmedView(command);
    return command.size() == 5 && Util::UCase(command) == "LOGIN";
}

// A "LOGIN" with its first parameter (the login token or check value)
// replaced by a mask: secrets do not go to the log. Nothing for any other
// message, which is traced as it is (without a copy).
std::optional<std::string> MaskLoginToken(const std::string& data) {
    const size_t commandStart = data.find('\0');
    if (commandStart == std::string::npos) return std::nullopt;
    const size_t paramsStart = data.find('\0', commandStart + 1);
    if (paramsStart == std::string::npos) return std::nullopt;
    if (!IsLoginCommand(std::string_view(data).substr(commandStart + 1, paramsStart - commandStart - 1)))
        return std::nullopt;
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
    // The executable does not change while the process runs: its log folder
    // (beside it in a development run) and name are looked up once, not for
    // every line.
    static const std::string folder = Places::Logs();
    static const std::string name = Util::ProgramName();
    const std::string beside = folder + name + ".log";
    // An installation without a package (a deployment, a container) or
    // without a unit that makes it: root makes the log folder once.
    static const bool madeFolder = [] {
        std::error_code error;
        if (Places::Installed() && ::geteuid() == 0) std::filesystem::create_directories(folder, error);
        return true;
    }();
    (void)madeFolder;

    // A user role that cannot write the program's log keeps its own in the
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
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

PeerLogBudgets& Budgets() {
    static PeerLogBudgets budgets(
        {PeerLogLinesPerMinute, PeerLogBytesPerMinute, PeerLogBytesOfAll, PeerLogPeriodMs});
    return budgets;
}

// The source of the peers that have not said who they are (no address or
// uid can be this name).
const std::string& UnnamedPeers() {
    static const std::string name(1, '\0');
    return name;
}

// The peer the lines written now are charged to (see PeerLogScope).
struct PeerSource {
    bool active = false;
    std::string name;
};

PeerSource& CurrentSource() {
    static PeerSource source;
    return source;
}

std::string HeldBackLine(const PeerLogBudgets::HeldBack& held) {
    const std::string count = std::to_string(held.lines);
    if (held.source.empty())
        return count + " lines from " + std::to_string(held.sources) + " other peers not written";
    if (held.source == UnnamedPeers())
        return "Warning: " + count + " similar lines suppressed (peers that have not logged in)";
    return count + " lines from " + held.source + " not written";
}

// The formatted counts of lines held back whose period has ended (every one with all).
std::string HeldBackLines(int64_t now, bool all) {
    std::string lines;
    for (const PeerLogBudgets::HeldBack& held : Budgets().TakeHeldBack(now, all))
        lines += FormatLine(HeldBackLine(held), false);
    return lines;
}

// This process's start-up lines (see BeginStartupLines), and where in the
// file they began and ended: a trim that would cut them puts them back at
// the top.
struct StartupLines {
    bool recording = false;
    std::string lines;
    std::string last;  // the block's latest line when it was not kept: its end stays in the block
    off_t at = -1;     // their offset in the file when last known (-1: not known)
    off_t end = -1;    // the file's length after them when they ended

    // Keeps a line of the block: any line within StartupLinesMaxBytes, a
    // warning within as much again.
    void Keep(const std::string& line, const std::string& message) {
        if (!recording) return;
        const size_t room = Util::StartsWith(message, "Warning: ") ? 2 * StartupLinesMaxBytes : StartupLinesMaxBytes;
        if (lines.size() + line.size() <= room) {
            lines += line;
            last.clear();
        } else {
            last = line;
        }
    }
};

StartupLines& Startup() {
    static StartupLines startup;
    return startup;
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
    // Taken out first: the lines a trim logs meanwhile are not these.
    std::string lines;
    lines.swap(batch.lines);
    try {
        AppendAndTrim(lines);
    } catch (...) {
        TrimRunning() = false;
    }
    // The buffer serves the next batch: grown afresh by doubling at every
    // turn, it took a block of the heap's larger sizes at each step, and those
    // cost a search of the heap's free blocks that grows with the heap.
    lines.clear();
    if (batch.lines.empty()) batch.lines.swap(lines);
}

// The length of the line FormatLine would make of a message of that size, without making it.
size_t LineSize(size_t messageSize, bool omitRole) {
    return SecondStamp().size() + ProcessTag(omitRole).size() + messageSize + 2;
}

// The fields of the LogFields scopes open on this thread, innermost last.
std::vector<std::pair<std::string, std::string>>& OpenFields() {
    thread_local std::vector<std::pair<std::string, std::string>> fields;
    return fields;
}

int JournalPriority(const std::string& text, PeerLogBudgets::Kind kind) {
    if (kind == PeerLogBudgets::Kind::Trace) return LOG_DEBUG;
    if (Util::StartsWith(text, "Error ")) return LOG_ERR;
    if (Util::StartsWith(text, "Warning")) return LOG_WARNING;
    return LOG_INFO;
}

// The entry in the journal, where systemd runs this process: its lines as
// the file has them, without the time and the process's tag the journal
// keeps itself.
void SendToJournal(const std::string& text, PeerLogBudgets::Kind kind) {
    if (!Svc::SystemdJournal::Active()) return;
    Svc::SystemdJournal::Fields fields;
    for (const auto& [name, value] : OpenFields()) {
        bool replaced = false;
        for (auto& field : fields) {
            if (field.first != name) continue;
            field.second = value;
            replaced = true;
        }
        if (!replaced) fields.emplace_back(name, value);
    }
    Svc::SystemdJournal::Send(JournalPriority(text, kind), Util::ProgramName(), Util::Replace(text, "\r\n", "\n"),
                              fields);
}

// Writes one formatted entry, made by make (escaped already) only when its
// peer's budget may take it, with the counts of peer lines held back before
// it, and trims the file when it has grown too long. leastSize is what the
// entry's text will hold at least: a peer's line that its budget would hold
// back even at that size is counted without being made (in a logon storm
// nearly every trace line is, and making them cost a tenth of the service
// thread).
template <typename Make>
void WriteMadeEntry(size_t leastSize, Make&& make, bool omitRole, PeerLogBudgets::Kind kind) {
    try {
        PeerLogBudgets& budgets = Budgets();
        const PeerSource& source = CurrentSource();
        const bool holding = budgets.Holding();
        const int64_t now = source.active || holding ? NowMs() : 0;
        std::string lines = holding ? HeldBackLines(now, false) : std::string();
        if (!source.active || !budgets.HoldsBack(source.name, LineSize(leastSize, omitRole), now, kind)) {
            decltype(auto) text = make();
            // A line held back is not formatted: a busy peer's lines mostly are.
            if (!source.active || budgets.Take(source.name, LineSize(text.size(), omitRole), now, kind)) {
                const std::string line = FormatLine(text, omitRole);
                lines += line;
                Startup().Keep(line, text);
                SendToJournal(text, kind);
            }
        }
        if (lines.empty()) return;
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

// Writes one entry of a message to be escaped (escaping keeps every byte or
// makes it longer).
void WriteMessage(const std::string& message, bool omitRole, bool keepLineBreaks = false) {
    WriteMadeEntry(message.size(), [&] { return Util::EscapeForLog(message, keepLineBreaks); }, omitRole,
                   PeerLogBudgets::Kind::Event);
}

// The file's length now (0 when it is not there).
off_t LogLength() {
    struct stat info {};
    return ::stat(LogFilePath().c_str(), &info) == 0 ? info.st_size : 0;
}
}  // namespace

LogBatch::LogBatch() { ++CurrentBatch().depth; }

LogBatch::~LogBatch() {
    if (--CurrentBatch().depth == 0) FlushBatch();
}

PeerLogScope::PeerLogScope() : PeerLogScope(std::string()) {}

PeerLogScope::PeerLogScope(const std::string& peer)
    : m_outerActive(CurrentSource().active), m_outerPeer(CurrentSource().name) {
    // Without a name, inside a named peer's scope, the lines stay that peer's.
    if (!peer.empty()) CurrentSource() = {true, peer};
    else if (!m_outerActive) CurrentSource() = {true, UnnamedPeers()};
}

PeerLogScope::~PeerLogScope() { CurrentSource() = {m_outerActive, std::move(m_outerPeer)}; }

LogFields::LogFields(std::vector<std::pair<std::string, std::string>> fields) : m_outerSize(OpenFields().size()) {
    for (auto& field : fields)
        if (!field.second.empty()) OpenFields().push_back(std::move(field));
}

LogFields::LogFields(const char* name, const std::string& value) : m_outerSize(OpenFields().size()) {
    if (!value.empty()) OpenFields().emplace_back(name, value);
}

LogFields::~LogFields() { OpenFields().resize(m_outerSize); }

void BeginStartupLines() {
    FlushBatch();
    StartupLines& startup = Startup();
    startup = StartupLines{};
    startup.recording = true;
    // The lines to come begin at the file's end (or later, after another process's lines).
    startup.at = LogLength();
}

void EndStartupLines() {
    StartupLines& startup = Startup();
    if (!startup.recording) return;
    if (!startup.last.empty()) startup.lines += startup.last;
    startup.recording = false;
    FlushBatch();
    startup.end = LogLength();
}

void ForgetStartupLines() { Startup() = StartupLines{}; }

void LogMessage(const std::string& message, bool omitRole) { WriteMessage(message, omitRole); }

void LogMultilineMessage(const std::string& text, bool omitRole) { WriteMessage(text, omitRole, true); }

namespace {
// Writes the counts of held-back lines whose period has ended (every count with all).
void WriteHeldBackCounts(bool all) {
    try {
        const std::string lines = HeldBackLines(NowMs(), all);
        if (!lines.empty()) AppendToLog(LogFilePath(), lines);
    } catch (...) {
    }
}
}  // namespace

void FlushSuppressedLines(bool allPeers) { WriteHeldBackCounts(allPeers); }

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

// Copies [from, end) to the offset to (before from). Front to back, a piece
// never lands where a later piece is still to be read (the target lies
// before it).
bool MoveForward(int fd, off_t from, off_t end, off_t to) {
    std::string piece(TrimPieceBytes, '\0');
    for (off_t done = 0; from + done < end;) {
        const off_t size = std::min<off_t>(static_cast<off_t>(piece.size()), end - from - done);
        const ssize_t n = ::pread(fd, piece.data(), static_cast<size_t>(size), from + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (!WriteAllAt(fd, piece.data(), static_cast<size_t>(n), to + done)) return false;
        done += n;
    }
    return true;
}

// Whether this process's start-up lines still begin at their offset: their
// first bytes tell (another process's trim may have moved them).
bool StartupLinesInPlace(int fd) {
    const StartupLines& startup = Startup();
    if (startup.lines.empty() || startup.at < 0) return false;
    std::string first(std::min<size_t>(startup.lines.size(), 128), '\0');
    const ssize_t n = ::pread(fd, first.data(), first.size(), startup.at);
    return n == static_cast<ssize_t>(first.size()) && startup.lines.compare(0, first.size(), first) == 0;
}

// The start-up lines a trim that keeps [kept, end) puts back at the top: none
// when there are none, when the kept part holds them anyway, or when they
// would not fit before it. When the kept part holds their tail, kept moves
// past it, so that none of them stands twice.
std::string StartupLinesToPutBack(int fd, off_t& kept, off_t end) {
    const StartupLines& startup = Startup();
    const bool inPlace = StartupLinesInPlace(fd);
    if (startup.lines.empty() || (inPlace && startup.at >= kept)) return {};
    const off_t from = inPlace && startup.end > kept && startup.end <= end ? startup.end : kept;
    if (static_cast<off_t>(startup.lines.size()) > from) return {};
    kept = from;
    return startup.lines;
}

// Where the start-up lines lie after a trim that kept [kept, ...) behind front.
void StartupLinesTrimmed(const std::string& front, off_t kept) {
    StartupLines& startup = Startup();
    if (!front.empty()) {
        startup.at = 0;
        startup.end = static_cast<off_t>(front.size());
    } else if (startup.at >= kept) {
        startup.at -= kept;
        if (startup.end >= 0) startup.end -= kept;
    }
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
            off_t kept = failed ? -1 : FirstLineStart(fd, start, end);
            if (kept < 0 && !failed) fail("Unable to read the log file");
            // Rewrite in place: the start-up lines (when they would be cut)
            // and the kept text to the front, then cut the rest.
            if (!failed) {
                const std::string front = StartupLinesToPutBack(fd, kept, end);
                const off_t frontSize = static_cast<off_t>(front.size());
                if (!MoveForward(fd, kept, end, frontSize) || !WriteAllAt(fd, front.data(), front.size(), 0))
                    fail("Unable to rewrite the log file");
                if (::ftruncate(fd, frontSize + end - kept) != 0) fail("Unable to rewrite the log file");
                StartupLinesTrimmed(front, kept);
            }
            if (!appendLine("Log file trimmed")) fail("Unable to write to the log file");
        }
    }
    ::close(fd);
    if (failed) ReportError("Globals.TrimLogFile", failure, false);
    return trimmed;
}

void MaybeLogProtocolData(const std::string& data, bool outgoing, const std::string& peer) {
    MaybeLogProtocolDataLabelled(data, outgoing, [&peer](std::string& line) { line += peer; });
}

void MaybeLogProtocolDataLabelled(const std::string& data, bool outgoing,
                                  const std::function<void(std::string&)>& writePeer) {
    try {
        const std::string_view prefix = outgoing ? "--> " : "<-- ";
        static const std::string fileData("FILE_UPLOAD\0FILE_DATA", 21);
        static const std::string fileDataTraced("FILE_UPLOAD\0FILE_DATA\0[...]", 27);
        const bool isFileData =
            Util::StartsWith(data, fileData) && (data.size() == fileData.size() || data[fileData.size()] == '\0');
        // File contents are never traced.
        const std::optional<std::string> masked = isFileData ? std::nullopt : MaskLoginToken(data);
        const std::string_view traced = isFileData ? std::string_view(fileDataTraced)
                                        : masked   ? std::string_view(*masked)
                                                   : std::string_view(data);
        const bool cut = !isFileData && traced.size() > 1024;
        const std::string_view shown = cut ? traced.substr(0, 1024) : traced;
        // The dump and the escapes keep every byte or make them longer, and
        // the peer's label comes before: the budget decides on what every
        // line of this message holds, before the label is made or a byte
        // looked at (a line held back costs no more), and a line made is
        // taken by its length.
        const size_t leastSize = prefix.size() + shown.size() + (cut ? 6 : 0);
        WriteMadeEntry(
            leastSize,
            [&] {
                std::string line;
                writePeer(line);
                if (!line.empty()) line += ": ";
                line += prefix;
                if (isFileData) line += traced;
                else line += Util::HexDumpIfNonPrintable(shown);
                if (cut) line += " [...]";
                return Util::EscapeForLog(line);
            },
            false, PeerLogBudgets::Kind::Trace);
    } catch (...) {
        HandleError("Globals.MaybeLogProtocolData", false);
    }
}

void Terminate(int32_t exitCode, bool omitRole, bool quiet) {
    FlushBatch();
    WriteHeldBackCounts(true);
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
