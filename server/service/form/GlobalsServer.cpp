#include "GlobalsServer.h"

#include <unistd.h>

#include "EarlierRepository.h"
#include "GlobalsDatabase.h"
#include "GlobalsDependencies.h"
#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "GlobalsMain.h"
#include "GlobalsMsgBox.h"
#include "GlobalsServerActivityLog.h"
#include "GlobalsServerRepository.h"
#include "PassRowWrites.h"
#include "GlobalsState.h"
#include "InstalledSettings.h"
#include "Places.h"
#include "ProgramHooks.h"
#include "RepositoryStart.h"
#include "ServiceHost.h"
#include "SettingsModule.h"
#include "frmServerService.h"

namespace GlobalsServer {
void InstallHooks() {
    ProgramHooks& hooks = Globals::Hooks();
    hooks.NameProgram("Server");
    hooks.ToolsRegisteredCheck = ToolsRegisteredCheck;
    hooks.Main_Service = Main_Service;
    hooks.Main_Normal = Main_Normal;
    hooks.OwnSwitches = "  (none)                           the control panel's window\n";
    hooks.DatabasePath = DatabasePath;
    hooks.RefuseNewDatabase = RepositoryStart::NewDatabaseRefusal;
    hooks.RefuseDatabase = RepositoryStart::DatabaseRefusal;
    hooks.UpdateDatabaseFormat = UpdateDatabaseFormat;
    // The error handler's reports become activity-log entries of type "Error".
    hooks.AddLogEntry = [](const std::string& text, int entryType) { AddLogEntry(text, entryType, 0, 0, 0); };
    hooks.Globals_Terminate = Globals_Terminate;
    hooks.TakeOverEarlierInstallation = EarlierRepository::TakeOver;
    hooks.BeforeSettingsChange = RepositoryStart::SettingsChangeRefusal;
    hooks.ServiceControl_ServiceInstalled = ServiceControl_ServiceInstalled;
    hooks.ServiceControl_ServiceRemoved = ServiceControl_ServiceRemoved;
    hooks.ServiceControl_StopEvent = ServiceControl_StopEvent;
    hooks.ServiceControl_ControlEvent = ServiceControl_ControlEvent;
    hooks.AccessInteraction_FrontendStarted = AccessInteraction_FrontendStarted;
}

void ToolsRegisteredCheck() {
    // The server only checks that the class can be created; the object is released at once.
    Globals::ToolsRegisteredCheck();
}

void Main_Service() {
    Globals::LogMessage("Server Service starting");
    // The hidden service form keeps the process alive until it unloads.
    frmServerService::Load();
}

namespace {
// The control panel did not open: said in a box, and the program ends with
// exit code 1 so that a script that started it can tell.
void RefusePanel(const std::string& reason) {
    Globals::MsgBox(reason, Globals::MsgBoxStyle::Critical, "Access Tessaly");
    Globals::StartupExitCode() = 1;
}
}  // namespace

void Main_Normal(std::string& /*commandLine*/) {
    Globals::Role() = "Control Panel";
    Globals::LogMessage("Server Control Panel starting");
    if (!SettingsModule::HasAdminPermissions()) {
        RefusePanel("Access Tessaly Control Panel requires administrative permissions.");
        return;
    }
    // Before the window opens the database: a move left under way is
    // finished or undone, and a lost repository is not replaced by an empty one.
    std::string refusal;
    if (!RepositoryStart::Prepare(refusal)) {
        RefusePanel(refusal);
        return;
    }
    if (Roles().LoadControlPanel)
        Roles().LoadControlPanel();
    else
        Globals::LogNotYetAvailable("The control panel window (frmServerMain)");
}

PanelRoles& Roles() {
    static PanelRoles roles;
    return roles;
}

void Globals_Terminate() {
    // What a pass kept for its end is written before the database closes.
    PassRowWrites::Flush();
    Globals::ShutdownDatabase();
}

void ServiceControl_ServiceInstalled(bool newlyInstalled) {
    // Root's installed program records what the sandboxed service cannot.
    if (Places::Installed() && ::geteuid() == 0) InstalledSettings::Record(newlyInstalled);
}
void ServiceControl_ServiceRemoved(bool) {}

void ServiceControl_StopEvent() {
    Globals::LogMessage("Stop 9x Service event received");
    if (frmServerService* form = frmServerService::Instance()) form->StopService9x();
}

void ServiceControl_ControlEvent(int32_t code) {
    if (frmServerService* form = frmServerService::Instance()) form->HandleControlEvent(code);
}
void AccessInteraction_FrontendStarted() {}
}  // namespace GlobalsServer
