#include "GlobalsClient.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "GlobalsDependencies.h"
#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "GlobalsState.h"
#include "ProgramHooks.h"
#include "RegistryKeys.h"
#include "ServiceControl.h"
#include "ServiceHost.h"
#include "UtilCommandLine.h"
#include "UtilPaths.h"
#include "cRegistry.h"

namespace GlobalsClient {
namespace {
// A frontend identifier from the command line: a number, rounded to an
// integer; 0 when the text is not one.
int32_t IdFromText(const std::string& text) {
    if (text.empty()) return 0;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || errno != 0 || !std::isfinite(value)) return 0;
    const double rounded = std::nearbyint(value);  // ties to even, as the conversions round
    if (rounded < INT32_MIN || rounded > INT32_MAX) return 0;
    return static_cast<int32_t>(rounded);
}

// The machine-wide logon entry that starts the per-user helper.
cRegistry HelperRunEntry() {
    cRegistry reg;
    reg.ClassKey(cRegistry::HKEY_LOCAL_MACHINE);
    reg.SectionKey(RegistryKeys::Run);
    reg.ValueKey(RegistryKeys::QAVClientHelper);
    reg.ValueType(Reg::REG_SZ);
    reg.Default(std::string());
    return reg;
}
}  // namespace

void InstallHooks() {
    ProgramHooks& hooks = Globals::Hooks();
    hooks.NameProgram("Client");
    hooks.ToolsRegisteredCheck = ToolsRegisteredCheck;
    hooks.Main_Service = Main_Service;
    hooks.Main_Normal = Main_Normal;
    hooks.AddLogEntry = AddLogEntry;
    hooks.Globals_Terminate = Globals_Terminate;
    hooks.ServiceControl_ServiceInstalled = ServiceControl_ServiceInstalled;
    hooks.ServiceControl_ServiceRemoved = ServiceControl_ServiceRemoved;
    hooks.ServiceControl_StopEvent = ServiceControl_StopEvent;
    hooks.ServiceControl_ControlEvent = ServiceControl_ControlEvent;
    hooks.AccessInteraction_FrontendStarted = AccessInteraction_FrontendStarted;
}

DesktopRoles& Roles() {
    static DesktopRoles roles;
    return roles;
}

ComPtr<IQAVTools>& Tools() {
    static ComPtr<IQAVTools> tools;
    return tools;
}

void ToolsRegisteredCheck() {
    // The client keeps the object for the life of the process.
    Tools() = Globals::ToolsRegisteredCheck();
}

void Main_Service() {
    Globals::LogMessage("Client Service starting");
    ServiceControl_ServiceInstalled(false);
    // Until the client service form hosts it, the bare service control is the
    // service's process: StartService claims the service (a second instance
    // logs "Service is already running" and ends with exit code 1), the host
    // keeps the process alive, and the stop event releases the service and
    // unloads the host, which ends the process.
    auto* host = new ServiceHost();
    Globals::KeepProcessAlive(host);
    if (!host->StartService()) delete host;
}

void Main_Normal(std::string& commandLine) {
    if (commandLine == "-service_helper" || commandLine == "-service_helper-debug") {
        Globals::Role() = "Helper";
        Globals::LogMessage("Client Helper starting");
        Globals::LogNotYetAvailable("The per-user helper (frmClientHelper)");
        return;
    }
    const std::vector<std::string> params = Util::SplitCommandLine(commandLine);
    if (!params.empty() && params[0] == "-start_frontend") {
        const int32_t frontendId = IdFromText(params.size() > 1 ? params[1] : std::string());
        const std::string frontendName = params.size() > 2 ? params[2] : std::string();
        if (frontendName.empty() || frontendId < 1)
            Globals::MsgBox("Invalid command line parameters", Globals::MsgBoxStyle::Critical);
        Globals::LogMessage("Client UI starting in launch frontend mode");
        Globals::LogNotYetAvailable("The launcher (frmClientStartFrontend) for frontend #" + std::to_string(frontendId) +
                        " \"" + frontendName + "\"");
        return;
    }
    Globals::LogMessage("Client UI starting");
    if (!commandLine.empty()) Globals::LogMessage("Warning: Unrecognized command line parameter: " + commandLine);
    if (Roles().LoadClientMain)
        Roles().LoadClientMain();
    else
        Globals::LogNotYetAvailable("The client window (frmClientMain)");
}

void AddLogEntry(const std::string& text, int /*entryType*/) { Globals::LogMessage(text); }

void Globals_Terminate() {
    // Closing the workstation database comes with the database core.
}

void ServiceControl_ServiceInstalled(bool /*newlyInstalled*/) {
    try {
        if (!ServiceControl::GetServiceInstalled()) return;
        cRegistry reg = HelperRunEntry();
        reg.NoExpandStrings(true);
        const std::string entry = cRegistry::ToText(reg.Value());
        // An entry that still starts an existing program as the helper stays;
        // a missing or stale one is written anew for this executable.
        if (entry.find("-service_helper") == std::string::npos || !Util::FileExists(Util::GetFirstParam(entry)))
            reg.Value("\"" + Util::Self() + "\" -service_helper");
    } catch (...) {
        Globals::HandleError("GlobalsClient.ServiceControl_ServiceInstalled");
    }
}

void ServiceControl_ServiceRemoved(bool /*removed*/) {
    try {
        cRegistry reg = HelperRunEntry();
        reg.Default(cRegistry::Variant{});
        if (!cRegistry::IsEmpty(reg.Value())) reg.DeleteValue();
    } catch (...) {
        Globals::HandleError("GlobalsClient.ServiceControl_ServiceRemoved");
    }
}

void ServiceControl_StopEvent() {
    Globals::LogMessage("Stop 9x Service event received");
    Globals::LogNotYetAvailable("Stopping the client service form (frmClientService.StopService9x)");
}

void ServiceControl_ControlEvent(int32_t code) {
    Globals::LogNotYetAvailable("Handling control event " + std::to_string(code) + " (frmClientService.HandleControlEvent)");
}

void AccessInteraction_FrontendStarted() {
    // Only the per-user helper reacts, once its form exists.
}
}  // namespace GlobalsClient
