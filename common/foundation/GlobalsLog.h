#pragma once
// The program's text log: one file beside the executable, one line per call,
// "yyyy-mm-dd HH:nn:ss [Tag Role pid] message" ended by CR LF; the protocol
// trace; trimming; and the orderly exit that writes the last line.

#include <cstdint>
#include <string>

namespace Globals {
// Appends one line; never fails towards the caller.
void LogMessage(const std::string& message, bool omitRole = false);
void LogGUIEvent(const std::string& text);
std::string LogFilePath();
bool TrimLogFile(int32_t keepBytes = 1048576, int32_t maxBytes = 1572864);
void MaybeLogProtocolData(const std::string& data, bool outgoing, const std::string& peer);
// Ends the process at once with exitCode; does not return.
[[noreturn]] void Terminate(int32_t exitCode, bool omitRole = false, bool quiet = false);
}  // namespace Globals
