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
// Lines written while a PeerLogScope exists speak for a peer that has not
// proved who it is (the locator, a connection before its login). They share a
// budget of bytes that refills with time; lines beyond it are counted, not
// written, and the count appears as one line "Warning: N similar lines
// suppressed (peers that have not logged in)" before the next line that is
// written (or at FlushSuppressedLines). A flood from such peers thus cannot
// fill the disk or push everything else out of the log.
//
// A scope may also name its peer (a source address, a local uid, a link):
// each named peer, logged in or not, may have PeerLogLinesPerMinute lines
// written a minute. The lines past it are counted, not written, and one line
// "N lines from <peer> not written" follows when the peer's minute ends (at
// the next line written, or at FlushSuppressedLines), so a peer that has
// logged in cannot flood the log either.
//
// Start-up lines: the lines a process writes between BeginStartupLines and
// EndStartupLines (up to StartupLinesMaxBytes) are kept in memory, and a
// trim by this process puts them back at the top of the file when they would
// be cut: the log of a running service always shows how it started.

#include <cstdint>
#include <string>

namespace Globals {
constexpr int32_t LogTrimKeepBytes = 1048576;
constexpr int32_t LogTrimMaxBytes = 1572864;
// The budget of lines written for unverified peers.
constexpr size_t PeerLogBurstBytes = 256 * 1024;
constexpr size_t PeerLogBytesPerSecond = 16 * 1024;
// The budget of lines of each named peer, and its period (a rate: not scaled).
constexpr int64_t PeerLogLinesPerMinute = 1200;
constexpr int64_t PeerLogPeriodMs = 60000;
// How much of the start-up lines a process keeps for the trim.
constexpr size_t StartupLinesMaxBytes = 64 * 1024;

// Appends one line; never fails towards the caller.
void LogMessage(const std::string& message, bool omitRole = false);
// Appends a text whose CR LF pairs stay line breaks (an error report).
void LogMultilineMessage(const std::string& text, bool omitRole = false);
// Writes the count of suppressed peer lines now, when there is one, and the
// count of lines not written of each named peer whose minute has ended (of
// every named peer with allPeers: a service that stops).
void FlushSuppressedLines(bool allPeers = false);

// While one exists, lines are written on behalf of a peer: without a name,
// an unverified one; with a name, that peer (unverified unless verified).
class PeerLogScope {
public:
    PeerLogScope();
    PeerLogScope(const std::string& peer, bool verified);
    ~PeerLogScope();
    PeerLogScope(const PeerLogScope&) = delete;
    PeerLogScope& operator=(const PeerLogScope&) = delete;

private:
    bool m_unverified = true;
    bool m_named = false;
    std::string m_outerPeer;
};
// The lines written from now on are this process's start-up lines, until
// EndStartupLines (see above).
void BeginStartupLines();
void EndStartupLines();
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
// The executable's folder + its name without extension + ".log"; when that
// folder (or the file) is not writable for this user, the same name under
// $XDG_STATE_HOME/access-tessaly/ (default ~/.local/state).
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
// For the parts of a program hook that belong to subsystems still being built:
// logs what + " is not available yet", and the hook returns.
void LogNotYetAvailable(const std::string& what);
// Ends the process at once with exitCode; does not return. Unless quiet it
// logs "Terminating with return value #" + exitCode and runs the program's
// Globals_Terminate hook (a failure there is reported and raised to the caller).
[[noreturn]] void Terminate(int32_t exitCode, bool omitRole = false, bool quiet = false);
}  // namespace Globals
