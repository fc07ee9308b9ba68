#pragma once
// What a run of the client's service switch (-install, -uninstall, -start,
// -stop) on a workstation means as a Windows code. Run unattended, the client
// writes its outcome box on standard error ("<caption>: <text>") and ends
// with 0 or 1:
//   exit 0                                 0
//   "Service is not installed"             1060
//   "Service is already installed"         1073
//   "Error <doing something>: <text>"      the code whose system text <text> is
//   anything else (the loader's 126 or 127, a crash, an unknown text)   1067

#include <cstdint>

#include "RemoteShell.h"

namespace ClientSwitchOutcome {
constexpr int32_t ServiceNotInstalled = 1060;
constexpr int32_t ServiceExists = 1073;
constexpr int32_t ProcessTerminatedUnexpectedly = 1067;

int32_t CodeOf(const CommandResult& result);
}  // namespace ClientSwitchOutcome
