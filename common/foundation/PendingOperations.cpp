// Operations that the start-up calls but that belong to the service manager,
// and the self-update. Until those land here,
// each answers as a machine without them would: no service is installed
// (1060, "The specified service does not exist as an installed service."), no
// update is pending. Each engineer replaces the
// functions of their subsystem and removes them from this file.

#include "GlobalsLog.h"
#include "GlobalsUpdate.h"
#include "ServiceControl.h"
#include "UtilPaths.h"

namespace {
constexpr int32_t kServiceDoesNotExist = 1060;
}  // namespace

namespace ServiceControl {
std::string ServiceCommandLine() { return "\"" + Util::Self() + "\" -service_mode"; }
std::string ServicePath() { return {}; }
int32_t InstallService(const std::string&, const std::string&, bool, const std::string&, bool) {
    return kServiceDoesNotExist;
}
int32_t UninstallService() { return kServiceDoesNotExist; }
int32_t StartService() { return kServiceDoesNotExist; }
int32_t StopService() { return kServiceDoesNotExist; }
void SilentInstallService() {}
int32_t SilentUninstallService() { return kServiceDoesNotExist; }
void RegisterEventLogSource() {}
}  // namespace ServiceControl

namespace Globals {
std::string GetTempBinaryPath() { return {}; }
void RunUpdateMode(const std::string&) {}
void RunAfterUpdate(const std::string&) {}
}  // namespace Globals

