/*
 * Builds the helper's command line and starts it through a replaceable spawner; while none is set,
 * Globals::SpawnProcessArgs does the work.
 */
#include "HelperProcess.h"

#include "GlobalsLog.h"
#include "GlobalsSpawn.h"
#include "ServiceControl.h"
#include "UtilCommandLine.h"

namespace HelperProcess {
namespace {
Spawner& CurrentSpawner() {
    static Spawner spawner;
    return spawner;
}
}  // namespace

std::vector<std::string> Arguments() {
    // Only the first parameter is taken over; the service's own switches do not reach the helper.
    return {Util::GetFirstParam(ServiceControl::ServiceCommandLine()), "-service_helper"};
}

bool StartOnRequest() {
    Globals::LogMessage("Service requested the helper be started");
    const std::vector<std::string> argv = Arguments();
    if (CurrentSpawner()) return CurrentSpawner()(argv);
    return Globals::SpawnProcessArgs(argv);
}

void SetSpawner(Spawner spawner) { CurrentSpawner() = std::move(spawner); }
}  // namespace HelperProcess
