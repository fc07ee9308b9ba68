#pragma once
// The start-up's entries into the self-update.

#include <string>

namespace Globals {
// The "TempBinaryPath" value of this program: the temporary executable that a
// restarted service must delete; empty when no update is pending.
std::string GetTempBinaryPath();
// One update step for the command line "-update-mode ..." (the first token
// "-update-mode" or "-update-mode-debug").
void RunUpdateMode(const std::string& commandLine);
// The clean-up after an update for "-service_mode-after-update ..." before
// the service role starts.
void RunAfterUpdate(const std::string& commandLine);
}  // namespace Globals
