#pragma once
// Process-wide values set at start-up and read everywhere.

#include <string>

namespace Globals {
// The role shown in every log line after the program tag: "" at start,
// "Service", "UI", "Control Panel", "Helper" ...
std::string& Role();
bool& ServiceMode();
bool& DebugMode();
const std::string& ProgramTag();  // from the program hooks
}  // namespace Globals
