/*
 * Holds the process-wide role and mode flags in function-local statics, handed out by reference so
 * that callers can assign them.
 */
#include "GlobalsState.h"

#include "ProgramHooks.h"

namespace Globals {
std::string& Role() {
    static std::string role;
    return role;
}
bool& ServiceMode() {
    static bool serviceMode = false;
    return serviceMode;
}
bool& DebugMode() {
    static bool debugMode = false;
    return debugMode;
}
const std::string& ProgramTag() { return Hooks().ProgramTag; }
}  // namespace Globals
