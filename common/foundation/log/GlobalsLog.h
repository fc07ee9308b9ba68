#pragma once
// The log room: the text log and the protocol trace (GlobalsLog), and the
// bodies of the error handler declared in the errors room: the report of a
// trapped error (GlobalsErrors.cpp) and the texts of system error codes
// (Win32Errors.cpp).
//
// The program's text log: one file beside the executable, one line per call,
// "yyyy-mm-dd HH:nn:ss [Tag Role pid] message" ended by CR LF; the protocol
// trace; trimming; and the orderly exit that writes the last line.
//
// Every line is one open, locked append and close, so that the processes of
// one program share the file; trimming holds the same lock from its read to
// its rewrite, so no line of another process is lost meanwhile. The file is
// trimmed as it grows: a line that takes it to LogTrimMaxBytes trims it at
// once, so it never passes that by more than the line.
//
// Lines are one line each: control characters in a message are written
// escaped (Util::EscapeForLog) and bytes that are not UTF-8 replaced; only
// LogMultilineMessage keeps CR LF pairs (error reports).
//
// Lines written while a LogBatch exists (on the same thread) are kept and
// appended together, in one locked append, when the outermost batch ends,
// when LogBatchBytes are kept, or at Terminate: a server that handles a
// burst of messages writes their trace lines at once instead of taking the
// file's lock for each. A crash inside a batch loses its kept lines.
//
// Lines written while a PeerLogScope exists are charged to a peer: a source
// address (every link from it, logged in or not), a local uid, a
// workstation's server, or the peers that have not said who they are (the
// locator, refused connections). Each source may have PeerLogLinesPerMinute
// lines and PeerLogBytesPerMinute bytes written a minute (its protocol trace
// half of them at most), and all sources
// together PeerLogBytesOfAll first come, first served, then each its equal
// share of that, never past twice PeerLogBytesOfAll (PeerLogBudgets). The
// lines past a budget are counted, not written; when the minute ends one line
// "N lines from <peer> not written" (for the peers that have not said who they
// are "Warning: N similar lines suppressed (peers that have not logged in)")
// follows at the next line written or at FlushSuppressedLines. So no peer,
// nor a crowd of addresses, can fill the disk or push the rest out of the log
// quickly: peers' lines add at most 2 x PeerLogBytesOfAll a minute, and the
// log keeps the last LogTrimKeepBytes at a trim.
//
// Start-up lines: the lines a process writes between BeginStartupLines and
// EndStartupLines (up to StartupLinesMaxBytes, and its warnings up to as much
// again) are kept in memory, and a trim by this process puts them back at the
// top of the file when they would be cut: the log of a running service always
// shows how it started, from its first line.
//
// The journal: where systemd runs the program as a unit (SystemdJournal.h),
// every line written to the file also goes to the journal, with its priority
// (an error report "Error ...": err; a line starting "Warning": warning; the
// protocol trace: debug; the rest: info) and the fields of the LogFields
// scopes open on the thread (WORKSTATION, USER, FRONTEND, VERSION), so that an
// administrator can filter on them. The text log stays as it is.
//
// Only the loop thread logs: the budgets, the start-up lines and the file kept
// open are the process's own, without locks; a batch is its thread's.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Globals {
constexpr int32_t LogTrimKeepBytes = 1048576;
constexpr int32_t LogTrimMaxBytes = 1572864;
// The budgets of peers' lines, and their period (a rate: not scaled).
constexpr int64_t PeerLogLinesPerMinute = 1200;
constexpr size_t PeerLogBytesPerMinute = 128 * 1024;
constexpr size_t PeerLogBytesOfAll = 256 * 1024;
constexpr int64_t PeerLogPeriodMs = 60000;
// How much of the start-up lines a process keeps for the trim.
constexpr size_t StartupLinesMaxBytes = 64 * 1024;

// Appends one line; never fails towards the caller.
void LogMessage(const std::string& message, bool omitRole = false);
// Appends a text whose CR LF pairs stay line breaks (an error report).
void LogMultilineMessage(const std::string& text, bool omitRole = false);
// Writes the counts of peer lines held back in a minute that has ended (and
// in the current one with allPeers: a service that stops).
void FlushSuppressedLines(bool allPeers = false);

// While one exists, lines are charged to a peer (see above): with a name, to
// that peer; without one (or with an empty one), to the peers that have not
// said who they are, unless a named peer's scope is open already.
class PeerLogScope {
public:
    PeerLogScope();
    explicit PeerLogScope(const std::string& peer);
    ~PeerLogScope();
    PeerLogScope(const PeerLogScope&) = delete;
    PeerLogScope& operator=(const PeerLogScope&) = delete;

private:
    bool m_outerActive = false;
    std::string m_outerPeer;
};
// While one exists, the journal's entries of this thread's lines carry these
// fields; an inner scope adds to an outer one (the same name: the inner
// value). Empty values are left out.
class LogFields {
public:
    explicit LogFields(std::vector<std::pair<std::string, std::string>> fields);
    // One field: no list is made (a scope opened for every message received).
    LogFields(const char* name, const std::string& value);
    ~LogFields();
    LogFields(const LogFields&) = delete;
    LogFields& operator=(const LogFields&) = delete;

private:
    size_t m_outerSize = 0;
};
// The field names the programs use.
inline constexpr const char* WorkstationField = "WORKSTATION";
inline constexpr const char* UserField = "USER";
inline constexpr const char* FrontendField = "FRONTEND";
inline constexpr const char* VersionField = "VERSION";
// The lines written from now on are this process's start-up lines, until
// EndStartupLines (see above).
void BeginStartupLines();
void EndStartupLines();
// A process that turns out not to be a service keeps no start-up lines.
void ForgetStartupLines();
// While one exists, lines of this thread are appended together (see above).
constexpr size_t LogBatchBytes = 64 * 1024;
class LogBatch {
public:
    LogBatch();
    ~LogBatch();
    LogBatch(const LogBatch&) = delete;
    LogBatch& operator=(const LogBatch&) = delete;
};
void LogGUIEvent(const std::string& text);
// The log folder (Places::Logs(): /var/log/access-tessaly/ installed, the
// executable's own folder in a development run) + the executable's name
// without extension + ".log"; when that folder (or the file) is not writable
// for this user, the same name under $XDG_STATE_HOME/access-tessaly/
// (default ~/.local/state).
std::string LogFilePath();
// Test seam: log to this file instead ("" restores the default).
void SetLogFilePath(const std::string& path);
// When the file has reached maxBytes, keeps what follows the first CR LF
// within its last keepBytes bytes. False when nothing had to be done.
bool TrimLogFile(int32_t keepBytes = LogTrimKeepBytes, int32_t maxBytes = LogTrimMaxBytes);
// Writes the trace line of one message: [peer + ": "] + "--> " or "<-- " + the
// message (file data left out, the token of a "LOGIN" masked, cut after 1024
// characters, hex-dumped when it holds control characters other than NUL, CR
// and LF or bytes of 127 and above).
void MaybeLogProtocolData(const std::string& data, bool outgoing, const std::string& peer);
// The same with the peer's label written by writePeer into the line's empty
// text, only for a line that is written: a busy peer's trace is mostly held
// back by its budget, and its labels were made for nothing.
void MaybeLogProtocolDataLabelled(const std::string& data, bool outgoing,
                                   const std::function<void(std::string&)>& writePeer);
// For the parts of a program hook that belong to subsystems still being built:
// logs what + " is not available yet", and the hook returns.
void LogNotYetAvailable(const std::string& what);
// Ends the process at once with exitCode; does not return. Unless quiet it
// logs "Terminating with return value #" + exitCode and runs the program's
// Globals_Terminate hook (a failure there is reported and raised to the caller).
[[noreturn]] void Terminate(int32_t exitCode, bool omitRole = false, bool quiet = false);
}  // namespace Globals
