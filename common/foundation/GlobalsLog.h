#pragma once
// The program's text log: one file beside the executable, one line per call,
// "yyyy-mm-dd HH:nn:ss [Tag Role pid] message" ended by CR LF; the protocol
// trace; trimming; and the orderly exit that writes the last line.
//
// Every line is one open, locked append and close, so that the processes of
// one program share the file; trimming holds the same lock from its read to
// its rewrite, so no line of another process is lost meanwhile.

#include <cstdint>
#include <string>

namespace Globals {
// Appends one line; never fails towards the caller.
void LogMessage(const std::string& message, bool omitRole = false);
void LogGUIEvent(const std::string& text);
// The executable's folder + its name without extension + ".log"; when that
// folder (or the file) is not writable for this user, the same name under
// $XDG_STATE_HOME/access-tessaly/ (default ~/.local/state).
std::string LogFilePath();
// Test seam: log to this file instead ("" restores the default).
void SetLogFilePath(const std::string& path);
// When the file has reached maxBytes, keeps what follows the first CR LF
// within its last keepBytes bytes. False when nothing had to be done.
bool TrimLogFile(int32_t keepBytes = 1048576, int32_t maxBytes = 1572864);
// Writes the trace line of one message: [peer + ": "] + "--> " or "<-- " + the
// message (file data left out, cut after 1024 characters, hex-dumped when it
// holds control characters other than NUL, CR and LF or bytes of 127 and above).
void MaybeLogProtocolData(const std::string& data, bool outgoing, const std::string& peer);
// For the parts of a program hook that belong to subsystems still being built:
// logs what + " is not available yet", and the hook returns.
void LogNotYetAvailable(const std::string& what);
// Ends the process at once with exitCode; does not return. Unless quiet it
// logs "Terminating with return value #" + exitCode and runs the program's
// Globals_Terminate hook (a failure there is reported and raised to the caller).
[[noreturn]] void Terminate(int32_t exitCode, bool omitRole = false, bool quiet = false);
}  // namespace Globals
