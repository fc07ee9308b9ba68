#include "ProgramHooks.h"

void ProgramHooks::NameProgram(const std::string& tag) {
    ProgramTag = tag;
    ProgramTitle = "Access Tessaly " + tag;
    ServiceName = "QAV" + tag;
    ServiceDisplayName = ProgramTitle;
}

namespace Globals {
namespace {
ProgramHooks ServerDefaults() {
    // Until main() fills the table, the process speaks as the server program.
    ProgramHooks hooks;
    hooks.NameProgram("Server");
    return hooks;
}
}  // namespace

ProgramHooks& Hooks() {
    static ProgramHooks hooks = ServerDefaults();
    return hooks;
}
}  // namespace Globals
