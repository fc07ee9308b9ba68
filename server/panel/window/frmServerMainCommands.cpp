// The command dispatcher and the Service menu. Every command of the window,
// from the menu bar, a task pane or a pop-up, arrives at lxpMenu_Click by its
// item's key; the commands of a page are carried out by that page's
// procedures, the window's own (leaving, the service, help) here.
//
// m_SuppressMenuEvents guards the program's own changes of an item's state:
// the bar raises no click for them, but a toggle put back or a tick set from
// code must never be taken for the administrator's click even if one came.
#include "frmServerMain.h"

#include "BoundGrid.h"
#include "CommandBar.h"
#include "CurrentRow.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "GridControl.h"
#include "HTMLHelpModule.h"
#include "ServiceControl.h"
#include "SettingsModule.h"
#include "UtilForms.h"
#include "UtilPaths.h"
#include "cRegistry.h"
#include "frmAbout.h"
#include "SuppressedMenuEvents.h"

namespace {
int32_t ToggleAutoStart() { return ServiceControl::SetAutoStart(!ServiceControl::GetAutoStart()); }
}  // namespace

void frmServerMain::lxpMenu_Click(const std::string& Key) {
    if (m_SuppressMenuEvents > 0) return;
    try {
        // The first row that matches decides; keys compare exactly.
        if (Key == "KEY_FRONTEND_NEW") {
            NewFrontend();
        } else if (Key == "KEY_FRONTEND_EDIT" || Key == "KEY_FRONTEND_EDIT2") {
            EditFrontend();
        } else if (Key == "KEY_FRONTEND_DELETE" || Key == "KEY_FRONTEND_DELETE2") {
            if (CurrentRow::Of(*grdFrontends) > 0) DeleteFrontend();
        } else if (Key == "KEY_FRONTEND_DEPLOY" || Key == "KEY_FRONTEND_DEPLOY2") {
            NewFrontendVersion();
        } else if (Key == "KEY_FRONTEND_VERSION_EDIT" || Key == "KEY_FRONTEND_VERSION_EDIT2") {
            EditFrontendVersion();
        } else if (Key == "KEY_FRONTEND_CLOSE" || Key == "KEY_FRONTEND_CLOSE2") {
            CloseFrontends();
        } else if (Key == "KEY_FRONTEND_OPEN_ACCESS" || Key == "KEY_FRONTEND_OPEN_ACCESS2") {
            OpenAccess(CurrentFrontendID());
        } else if (Key == "KEY_FRONTEND_LOCK2") {
            UpdateLockIcon();
            ChangeLockedState(lxpFrontends->Item("KEY_FRONTEND_LOCK2").Checked());
        } else if (Key == "KEY_FRONTEND_LOCK") {
            RunToggle(lxpFrontends, Key, &frmServerMain::ChangeLockedState, &frmServerMain::UpdateLockIcon);
        } else if (Key == "KEY_FRONTEND_VERSION_REVOKE2") {
            UpdateRevokedIcon();
            ChangeRevokedState(lxpFrontends2->Item("KEY_FRONTEND_VERSION_REVOKE2").Checked());
        } else if (Key == "KEY_FRONTEND_VERSION_REVOKE") {
            RunToggle(lxpFrontends2, Key, &frmServerMain::ChangeRevokedState, &frmServerMain::UpdateRevokedIcon);
        } else if (Key == "KEY_USER_DELETE") {
            DeleteUser();
        } else if (Key == "KEY_WORKSTATION_EDIT") {
            if (CurrentRow::Of(*grdWorkstations) > 0) EditWorkstation();
        } else if (Key == "KEY_WORKSTATION_DELETE") {
            DeleteWorkstation();
        } else if (Key == "KEY_WORKSTATION_CONN_METHOD") {
            ChangeConnectionMethod();
        } else if (Key == "KEY_GROUP_NEW") {
            NewGroup();
        } else if (Key == "KEY_GROUP_EDIT") {
            EditGroup();
        } else if (Key == "KEY_GROUP_DELETE") {
            if (CurrentRow::Of(*grdGroups) > 0) DeleteGroup();
        } else if (Key == "KEY_FILE_EXIT") {
            Unload();
        } else if (Key == "KEY_SERVICE_START") {
            RunServiceCommand(&ServiceControl::StartService, "Error starting service: ");
        } else if (Key == "KEY_SERVICE_STOP") {
            RunServiceCommand(&ServiceControl::StopService, "Error stopping service: ");
        } else if (Key == "KEY_SERVICE_AUTOSTART") {
            RunServiceCommand(&ToggleAutoStart, "Error updating auto start: ");
        } else if (Key == "KEY_TOOLS_DEPLOY") {
            ShowRemoteClientDeploy();
        } else if (Key == "KEY_TOOLS_OPTIONS") {
            ShowOptions();
        } else if (Key == "KEY_HELP_CONTENTS") {
            HTMLHelpModule::ShowHelp();
        } else if (Key == "KEY_HELP_WEBSITE") {
            ShowWebSite();
        } else if (Key == "KEY_HELP_ABOUT") {
            frmAbout::ShowModal(this);
        } else {
            Globals::LogMessage("Unexpected menu event: " + Key);
        }
    } catch (...) {
        Globals::HandleError("frmServerMain.lxpMenu_Click");
    }
}

// The toggle has already changed its state when the click arrives.
void frmServerMain::RunToggle(CommandBar* pane, const std::string& Key, bool (frmServerMain::*change)(bool),
                              void (frmServerMain::*refresh)()) {
    CommandBarItem& item = pane->Item(Key);
    (this->*refresh)();
    if ((this->*change)(item.Checked())) return;
    {
        SuppressedMenuEvents suppressed(m_SuppressMenuEvents);
        item.Value(item.Checked() ? "0" : "1");
    }
    (this->*refresh)();
}

void frmServerMain::RunServiceCommand(int32_t (*operation)(), const std::string& prefix) {
    Util::SetHourglass(true);
    int32_t code = 0;
    try {
        code = operation();
    } catch (...) {
        Util::SetHourglass(false);
        throw;
    }
    Util::SetHourglass(false);
    if (code != 0) {
        std::string text = prefix + Win32::GetErrorString(code);
        // A service that ended during its start-up leaves its last words.
        if (operation == &ServiceControl::StartService && !ServiceControl::StartFailureReport().empty())
            text += "\r\n\r\n" + ServiceControl::StartFailureReport();
        Globals::MsgBox(text, Globals::MsgBoxStyle::OKOnly | Globals::MsgBoxStyle::Critical);
    }
    UpdateServiceAndLog(true);
}

void frmServerMain::UpdateServiceMenu() {
    try {
        const int32_t status = ServiceControl::GetServiceStatus();
        const bool autoStart = ServiceControl::GetAutoStart();
        SuppressedMenuEvents suppressed(m_SuppressMenuEvents);
        lxpMenu->Item("KEY_SERVICE_START").Enabled(status == 1);
        lxpMenu->Item("KEY_SERVICE_STOP").Enabled(status == 4);
        CommandBarItem& autoStartItem = lxpMenu->Item("KEY_SERVICE_AUTOSTART");
        autoStartItem.Enabled(status != 0);
        autoStartItem.Value(autoStart ? "1" : "0");
    } catch (...) {
        Globals::HandleError("frmServerMain.UpdateServiceMenu");
    }
}

std::string frmServerMain::WebSiteAddress() {
    cRegistry reg = SettingsModule::GetLocalMachineReg();
    reg.ValueKey(WebSiteAddressValue);
    reg.Default(std::string());
    return cRegistry::ToText(reg.Value());
}

// Without an address of its own the product's page is the local help's index.
void frmServerMain::ShowWebSite() {
    const std::string address = WebSiteAddress();
    if (address.empty()) {
        HTMLHelpModule::ShowHelp();
    } else if (!Util::ShellOpen(address)) {
        Globals::MsgBox("Unable to start your web browser.",
                        Globals::MsgBoxStyle::OKOnly | Globals::MsgBoxStyle::Critical);
    }
}
