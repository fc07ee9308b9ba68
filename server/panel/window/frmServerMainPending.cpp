// Procedures of the window that later work on the control panel fills in:
// the other lists' computed columns and re-reading, the command dispatcher and
// the Service menu. Until then each one says
// once per window that it is not available yet, so that the timers that call
// them every second do not fill the log.
#include "frmServerMain.h"

#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "HTMLHelpModule.h"
#include "frmAbout.h"

void frmServerMain::NotYetAvailable(const std::string& procedure) {
    if (m_reportedPending.insert(procedure).second) Globals::LogNotYetAvailable(procedure);
}

void frmServerMain::NewFrontendVersion() { NotYetAvailable("frmServerMain.NewFrontendVersion"); }
void frmServerMain::UpdateUsers() { NotYetAvailable("frmServerMain.UpdateUsers"); }
void frmServerMain::UpdateWorkstations() { NotYetAvailable("frmServerMain.UpdateWorkstations"); }
void frmServerMain::UpdateLog(bool) { NotYetAvailable("frmServerMain.UpdateLog"); }
void frmServerMain::UpdateServiceMenu() { NotYetAvailable("frmServerMain.UpdateServiceMenu"); }
void frmServerMain::lxpUsers_Click(const std::string&) { NotYetAvailable("frmServerMain.lxpUsers_Click"); }
void frmServerMain::lxpWorkstations_Click(const std::string&) { NotYetAvailable("frmServerMain.lxpWorkstations_Click"); }
void frmServerMain::cmdClearLog_Click() { NotYetAvailable("frmServerMain.cmdClearLog_Click"); }

// The window's own commands (leaving, help, the About box) are carried out
// here; every other command comes with the part of the panel that owns it.
void frmServerMain::lxpMenu_Click(const std::string& Key) {
    if (m_SuppressMenuEvents > 0) return;
    try {
        if (Key == "KEY_FILE_EXIT") {
            Unload();
        } else if (Key == "KEY_HELP_CONTENTS") {
            HTMLHelpModule::ShowHelp();
        } else if (Key == "KEY_HELP_ABOUT") {
            frmAbout::ShowModal(this);
        } else {
            NotYetAvailable("The command " + Key);
        }
    } catch (...) {
        Globals::HandleError("frmServerMain.lxpMenu_Click");
    }
}
