#pragma once
// The modules the programs need registered, their registration, and the
// start-up check that the tools module can be created.
//
// On this system the list holds the tools module alone: the database engine,
// the service host and the window controls that the list once named are
// linked into the programs, and the programs need no run-time library of
// their own beside the system's.

#include <string>
#include <vector>

#include "ComTypes.h"
#include "TessalyTools.h"

namespace Globals {
// The dependency list (built once, the same object at every call).
const std::vector<std::string>& RegSvrFiles();
// Registers every listed file from the program's folder or, failing that, the
// system's library folder, logging each step. (The name is spelled so.)
void RegisterDependancies();
// The start-up check: creates a QAVTools object, registering the dependencies
// once when that fails; logs the outcome and never raises. Returns the object
// (null when it could not be created) for callers that keep it.
ComPtr<IQAVTools> ToolsRegisteredCheck();
}  // namespace Globals
