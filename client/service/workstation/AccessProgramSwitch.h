#pragma once
// The switch that names, per Access version, the program that opens this
// workstation's frontends: "-access-program" shows what each version opens
// with; "-access-program <version> \"<program>\"" names the program (as root:
// it writes the machine settings), "" in place of the program removes the
// name. Only a program that nobody but root and the administrators can change
// is named (every user's launcher runs it; it is judged again before each
// start). The name is the version's open command
// (HKEY_CLASSES_ROOT\Access.Application.<version>\shell\open\command:
// "\"<program>\" \"%1\""), which the service and the helper read at every
// start, so it counts from the next start on; the server learns the
// workstation's versions at its next login.
//
// What it says goes to standard output, refusals to standard error.

#include <cstdint>
#include <string>
#include <vector>

namespace AccessProgramSwitch {
constexpr const char* Switch = "-access-program";
// True for the switch with the arguments it takes (the command line's tokens).
bool Takes(const std::vector<std::string>& tokens);
// Carries out the switch; its exit code (0 done, 1 refused or failed).
int32_t Run(const std::vector<std::string>& tokens);
}  // namespace AccessProgramSwitch
