#include "ProgramHooks.h"

namespace Globals {
ProgramHooks& Hooks() {
    static ProgramHooks hooks{"Server", "Access Tessaly Server", "QAVServer", "Access Tessaly Server"};
    return hooks;
}
}  // namespace Globals
