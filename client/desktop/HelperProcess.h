#pragma once
// Starting the per-user helper on the client service's request
// ("START_HELPER"): the installed client executable (the first parameter of
// the service's command line) with "-service_helper", from an argument
// vector. The helper inherits this process's environment, its display
// included, and outlives it.

#include <functional>
#include <string>
#include <vector>

namespace HelperProcess {
// The helper's argument vector.
std::vector<std::string> Arguments();
// Logs "Service requested the helper be started" and starts the helper
// ("Spawned ..." or "Error spawning ..." in the log). True when it started.
bool StartOnRequest();

// Test seam: what starts the argument vector (Globals::SpawnProcessArgs when
// empty).
using Spawner = std::function<bool(const std::vector<std::string>& argv)>;
void SetSpawner(Spawner spawner);
}  // namespace HelperProcess
