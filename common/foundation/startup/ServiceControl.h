#pragma once
// The program's own service: installation, removal, start, stop, start type,
// status, the registered command line and control codes, through the service
// manager layer (platform/services). The service is named by the program
// hooks (ServiceName, ServiceDisplayName). Operations return Windows error
// codes, 0 meaning success (1056 running, 1060 does not exist, 1062 not
// running, 1072 marked for deletion, 1073 exists ...); the questions return
// their answer.
//
// The Windows 9x emulation (start entries under RunServices, the service
// window and its registered messages) has no counterpart here: the system
// always has a service manager. What it gave the 9x programs, one instance of
// the service role and control codes reaching the running service, the
// manager layer and ServiceHost give every service.

#include <cstdint>
#include <string>
#include <vector>

#include "ServiceTypes.h"

namespace Svc {
class ServiceManager;
}

namespace ServiceControl {
// The fixed part of the last successful configuration query.
struct ServiceConfigRecord {
    uint32_t ServiceType = 0;
    uint32_t StartType = 0;
    uint32_t ErrorControl = 0;
    std::string BinaryPathName;    // the registered command line
    std::string ServiceStartName;  // the start account
};
const ServiceConfigRecord& ServiceConfig();

// The machine's service manager, splitting stored command lines with the
// system's tokenizer.
Svc::ServiceManager& Manager();
// A stored command line split into its parameters (Util::GetFirstParam rules).
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// "\"" + executable path + "\" -service_mode"; the path is the update's
// target while an update step runs, else the running executable.
std::string ServiceCommandLine();
// The current user's logon domain ("" when it cannot be read).
std::string GetDomainName();

int32_t InstallService(const std::string& account, const std::string& password, bool autoStart,
                       const std::string& dependencies, bool interactive);
int32_t InstallServiceNT(const std::string& account, const std::string& password, bool autoStart,
                         const std::string& dependencies, bool interactive);
int32_t UninstallService();
int32_t DeleteService();
// Starts the service and waits until its start-up is done (0), or it has
// ended (1067; StartFailureReport then holds its last log lines), for at most
// StartWaitMs; a service still starting after that counts as started.
int32_t StartService();
constexpr int64_t StartWaitMs = 60000;
// Why the last start failed, for the administrator: the service's last log
// lines, or where its log is. Empty after a start that succeeded.
const std::string& StartFailureReport();
int32_t StopService();
// The stop asked for is no longer wanted: a service that has not taken it yet
// runs on (see Svc::ServiceManager::WithdrawStop).
int32_t WithdrawStop();
int32_t SetAutoStart(bool autoStart);
int32_t SetStartupType(int32_t startType);
int32_t GetServiceConfig();
// The current state (1 stopped, 4 running), 0 when it cannot be read.
int32_t GetServiceStatus();
bool GetAutoStart();
int32_t GetStartupType();
// The command line the service is registered with; empty when not installed.
std::string ServicePath();
// True when the code was delivered to the running service.
bool SendControlEvent(int32_t code);
// True when the service is registered (running or not).
bool GetServiceInstalled();
// Lets the service write to folders besides those of its unit (a drop-in of
// its unit, named after the purpose; no folders removes it), so that a
// repository moved elsewhere stays writable for a sandboxed service.
int32_t SetWritableFolders(const std::string& purpose, const std::vector<std::string>& folders);
// Installs (or keeps an installation with the same command line) and starts
// the service; 0 when it is installed and running afterwards, else the code of
// the step that failed.
int32_t SilentInstallService();
int32_t SilentUninstallService();
std::string NTServiceControlPath();
void RegisterEventLogSource();
// The Windows 9x set-up of a service process; there is none here, so it
// returns false and changes nothing (the service form may call it anywhere).
bool InitService9x();
}  // namespace ServiceControl
