#pragma once
// The server program's hooks: what the shared start-up, error handler and
// service control call by name in QAVServer.

#include <cstdint>
#include <functional>
#include <string>

#include "GlobalsServerActivityLog.h"
#include "GlobalsServerRepository.h"
#include "GlobalsServerRules.h"
#include "NTSecurityModule.h"

namespace GlobalsServer {
// Fills the program hook table (Globals::Hooks) with the procedures below,
// DatabasePath, UpdateDatabaseFormat and AddLogEntry (the repository's), and
// the server's names ("Server", "Access Tessaly Server", "QAVServer").
void InstallHooks();

void ToolsRegisteredCheck();
void Main_Service();
void Main_Normal(std::string& commandLine);
void Globals_Terminate();
void ServiceControl_ServiceInstalled(bool newlyInstalled);
void ServiceControl_ServiceRemoved(bool removed);
void ServiceControl_StopEvent();
void ServiceControl_ControlEvent(int32_t code);
void AccessInteraction_FrontendStarted();

// The interactive role's window lives above this library, in the control
// panel's: the program fills this table before the shared start-up runs, and
// Main_Normal opens what it names after its administrator check.
struct PanelRoles {
    std::function<void()> LoadControlPanel;  // loads and shows frmServerMain
};
PanelRoles& Roles();
}  // namespace GlobalsServer
