#pragma once
// The client program's hooks: what the shared start-up, error handler and
// service control call by name in QAVClient, and the choice among its
// interactive roles (per-user helper, launcher, client window).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ComTypes.h"
#include "TessalyTools.h"

namespace GlobalsClient {
// The helper's logon entry is the registry value "QAVClientHelper" under HKLM
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Run" and its mirror for desktop
// sessions, <machine root>/etc/xdg/autostart/QAVClientHelper.desktop: written,
// checked and removed together.

// Fills the program hook table (Globals::Hooks) with the procedures below and
// the client's names ("Client", "Access Tessaly Client", "QAVClient").
void InstallHooks();

void ToolsRegisteredCheck();
// The process-wide QAVTools object that ToolsRegisteredCheck created (null when it could not).
ComPtr<IQAVTools>& Tools();
void Main_Service();
void Main_Normal(std::string& commandLine);
void BeforeDisplay(const std::string& commandLine);
void AddLogEntry(const std::string& text, int entryType);
void Globals_Terminate();
// The workstation database: beside the executable when a file of its name is
// there, else under the common application data folder.
std::string DatabasePath();
// Checks the schema version (1 is the only one); raises 0x800427DD "Unknown
// database version" after reporting it.
void UpdateDatabaseFormat();
// The workstation's identity, the braced GUID (38 characters) stored in
// Settings.WorkstationUUID as "{guid <GUID>}", made on first use. A stored
// value of another shape is a failed assertion ("Invalid UUID"); its 38
// characters from the seventh are returned all the same.
std::string WorkstationUUIDString();
// Starts the new executable in update mode for this process's own command
// line, so it replaces the installed program once this process has ended.
// False (and nothing started) when the file does not exist.
bool StartClientUpgradeWaitMode(const std::string& newExecutable);
void ServiceControl_ServiceInstalled(bool newlyInstalled);
// The service's removal takes the helper's logon entries with it, and, once
// the service is removed, ends the helpers that run this program: told to
// end, and killed when they have not ended within HelperEndWaitMs (scaled).
void ServiceControl_ServiceRemoved(bool removed);
constexpr int64_t HelperEndWaitMs = 10000;
void ServiceControl_StopEvent();
void ServiceControl_ControlEvent(int32_t code);
void AccessInteraction_FrontendStarted();
// True for the per-user helper's command line ("-service_helper", with
// "-debug" already cut off): the one interactive role that runs on without a
// display.
bool IsHelperCommandLine(const std::string& commandLine);
// True for the client's own interactive switches with the arguments they
// take: "-service_helper" alone, "-start_frontend" with at most an id and a name.
bool TakesArguments(const std::vector<std::string>& arguments);

// The user-side roles live in the desktop library above this one; it fills
// these entries when the program starts. An empty entry: the role logs that it
// is not available yet.
struct DesktopRoles {
    std::function<void()> LoadHelper;       // loads frmClientHelper
    std::function<void()> HelperFrontendStarted;  // the helper's poll right after it started Access
    std::function<void()> LoadClientMain;  // loads and shows frmClientMain
    std::function<void(int32_t frontendID, const std::string& name)> LoadLauncher;  // frmClientStartFrontend.ShowModal
    std::function<void(int32_t frontendID, const std::string& name)> GreetBeforeDisplay;  // LauncherGreeting.Send
};
DesktopRoles& Roles();
}  // namespace GlobalsClient
