#include "ProgramHooks.h"

namespace Globals {
namespace {
ProgramHooks ServerDefaults() {
    // Until main() fills the table, the process speaks as the server program.
    ProgramHooks hooks;
    hooks.ProgramTag = "Server";
    hooks.ProgramTitle = "Access Tessaly Server";
    hooks.ServiceName = "QAVServer";
    hooks.ServiceDisplayName = "Access Tessaly Server";
    return hooks;
}
}  // namespace

ProgramHooks& Hooks() {
    static ProgramHooks hooks = ServerDefaults();
    return hooks;
}
}  // namespace Globals
