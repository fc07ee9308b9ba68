#pragma once
// The server program's hooks: what the shared start-up, error handler and
// service control call by name in QAVServer.

#include <cstdint>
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
}  // namespace GlobalsServer
