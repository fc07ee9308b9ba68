#pragma once
// The program's own service: installation, removal, start, stop and the
// registered command line. Operations return Windows error codes, 0 meaning
// success (1060: the service does not exist, 1073: it exists already ...).

#include <cstdint>
#include <string>

namespace ServiceControl {
// "\"" + executable path + "\" -service_mode".
std::string ServiceCommandLine();
// The command line the service is registered with; empty when not installed.
std::string ServicePath();
int32_t InstallService(const std::string& account, const std::string& password, bool autoStart,
                       const std::string& dependencies, bool interactive);
int32_t UninstallService();
int32_t StartService();
int32_t StopService();
void SilentInstallService();
int32_t SilentUninstallService();
void RegisterEventLogSource();
}  // namespace ServiceControl
