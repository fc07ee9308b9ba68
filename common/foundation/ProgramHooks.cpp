#include "ProgramHooks.h"

namespace Globals {
ProgramHooks& Hooks() {
    static ProgramHooks hooks = [] {
        ProgramHooks initial;
        initial.ProgramTag = "Server";
        initial.ProgramTitle = "Access Tessaly Server";
        initial.ServiceName = "QAVServer";
        initial.ServiceDisplayName = "Access Tessaly Server";
        return initial;
    }();
    return hooks;
}
}  // namespace Globals
