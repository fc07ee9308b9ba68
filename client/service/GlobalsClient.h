#pragma once
// The client program's hooks: what the shared start-up, error handler and
// service control call by name in QAVClient, and the choice among its
// interactive roles (per-user helper, launcher, client window).

#include <cstdint>
#include <functional>
#include <string>

#include "ComTypes.h"
#include "TessalyTools.h"

namespace GlobalsClient {
// Fills the program hook table (Globals::Hooks) with the procedures below and
// the client's names ("Client", "Access Tessaly Client", "QAVClient").
void InstallHooks();

void ToolsRegisteredCheck();
// The process-wide QAVTools object that ToolsRegisteredCheck created (null when it could not).
ComPtr<IQAVTools>& Tools();
void Main_Service();
void Main_Normal(std::string& commandLine);
void AddLogEntry(const std::string& text, int entryType);
void Globals_Terminate();
void ServiceControl_ServiceInstalled(bool newlyInstalled);
void ServiceControl_ServiceRemoved(bool removed);
void ServiceControl_StopEvent();
void ServiceControl_ControlEvent(int32_t code);
void AccessInteraction_FrontendStarted();

// The user-side roles live in the desktop library above this one; it fills
// these entries when the program starts. An empty entry: the role logs that it
// is not available yet.
struct DesktopRoles {
    std::function<void()> LoadClientMain;  // loads and shows frmClientMain
};
DesktopRoles& Roles();
}  // namespace GlobalsClient
