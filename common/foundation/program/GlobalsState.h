#pragma once
// Process-wide values set at start-up and read everywhere.

#include <string>

namespace Globals {
// The role shown in every log line after the program tag: "" at start,
// "Service", "UI", "Control Panel", "Helper" ...
std::string& Role();
bool& ServiceMode();
// The command line the process was given, as Main received it ("-debug" included).
std::string& CommandLine();
bool& DebugMode();
// Set by unattended interactive roles (the per-user helper): the error dialog
// returns at once, so errors are only logged.
bool& SuppressErrorDialog();
const std::string& ProgramTag();  // from the program hooks
}  // namespace Globals
