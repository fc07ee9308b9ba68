#include "GlobalsClient.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "GlobalsDependencies.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "GlobalsState.h"
#include "ProgramHooks.h"
#include "UtilCommandLine.h"

namespace GlobalsClient {
namespace {
// The parts of a hook that belong to subsystems still being built: the hook
// says in the log what it would start there, and returns.
void NotYetAvailable(const std::string& what) { Globals::LogMessage(what + " is not available yet"); }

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
}  // namespace

void InstallHooks() {
    ProgramHooks& hooks = Globals::Hooks();
    hooks.ProgramTag = "Client";
    hooks.ProgramTitle = "Access Tessaly Client";
    hooks.ServiceName = "QAVClient";
    hooks.ServiceDisplayName = "Access Tessaly Client";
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
    NotYetAvailable("The client service form (frmClientService)");
}

void Main_Normal(std::string& commandLine) {
    if (commandLine == "-service_helper" || commandLine == "-service_helper-debug") {
        Globals::Role() = "Helper";
        Globals::LogMessage("Client Helper starting");
        NotYetAvailable("The per-user helper (frmClientHelper)");
        return;
    }
    const std::vector<std::string> params = Util::SplitCommandLine(commandLine);
    if (!params.empty() && params[0] == "-start_frontend") {
        const int32_t frontendId = IdFromText(params.size() > 1 ? params[1] : std::string());
        const std::string frontendName = params.size() > 2 ? params[2] : std::string();
        if (frontendName.empty() || frontendId < 1)
            Globals::MsgBox("Invalid command line parameters", Globals::MsgBoxStyle::Critical);
        Globals::LogMessage("Client UI starting in launch frontend mode");
        NotYetAvailable("The launcher (frmClientStartFrontend) for frontend #" + std::to_string(frontendId) +
                        " \"" + frontendName + "\"");
        return;
    }
    Globals::LogMessage("Client UI starting");
    if (!commandLine.empty()) Globals::LogMessage("Warning: Unrecognized command line parameter: " + commandLine);
    NotYetAvailable("The client window (frmClientMain)");
}

void AddLogEntry(const std::string& text, int /*entryType*/) { Globals::LogMessage(text); }

void Globals_Terminate() {
    // Closing the workstation database comes with the database core.
}

void ServiceControl_ServiceInstalled(bool) {
    // Writing or repairing the helper's logon entry comes with the registry
    // access object and the service manager.
}

void ServiceControl_ServiceRemoved(bool) {
    // Deleting the helper's logon entry comes with the registry access object.
}

void ServiceControl_StopEvent() {
    Globals::LogMessage("Stop 9x Service event received");
    NotYetAvailable("Stopping the client service form (frmClientService.StopService9x)");
}

void ServiceControl_ControlEvent(int32_t code) {
    NotYetAvailable("Handling control event " + std::to_string(code) + " (frmClientService.HandleControlEvent)");
}

void AccessInteraction_FrontendStarted() {
    // Only the per-user helper reacts, once its form exists.
}
}  // namespace GlobalsClient
