/*
 * Keeps the process-wide values in function-local statics, each built at its first call and then
 * shared through the returned reference; the program tag is instead read from the hooks table.
 */
#include "GlobalsState.h"

#include "ProgramHooks.h"

namespace Globals {
std::string& Role() {
    static std::string role;
    return role;
}
std::string& CommandLine() {
    static std::string commandLine;
    return commandLine;
}
bool& ServiceMode() {
    static bool serviceMode = false;
    return serviceMode;
}
bool& SuppressErrorDialog() {
    static bool suppress = false;
    return suppress;
}

bool& DebugMode() {
    static bool debugMode = false;
    return debugMode;
}
const std::string& ProgramTag() { return Hooks().ProgramTag; }
}  // namespace Globals
