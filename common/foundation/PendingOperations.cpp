// Operations that the start-up calls but that belong to the service manager,
// the self-update and the dependency registration. Until those land here,
// each answers as a machine without them would: no service is installed
// (1060, "The specified service does not exist as an installed service."), no
// update is pending, nothing is registered. Each engineer replaces the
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
void RegisterDependancies() {}
}  // namespace Globals

// The identity functions of the Util module come with the text utilities;
// these weak stand-ins keep the start-up buildable until they are here, and
// yield to the real definitions as soon as those are linked.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace Util {
__attribute__((weak)) std::string AppVersion() { return TESSALY_APP_VERSION; }

__attribute__((weak)) std::string FullUsername() {
    char host[256] = {};
    ::gethostname(host, sizeof(host) - 1);
    std::string computer = host;
    computer = computer.substr(0, computer.find('.'));
    std::transform(computer.begin(), computer.end(), computer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (computer.size() > 15) computer.resize(15);
    const passwd* account = ::getpwuid(::geteuid());
    return account ? computer + "\\" + account->pw_name : std::string();
}
}  // namespace Util
