// Procedures of the window that later work on the control panel fills in:
// the other lists' computed columns and re-reading, and the page commands the
// dispatcher leads to. Until then each one says once per window that it is
// not available yet (the commands by their keys, "(2)" standing for the key
// and its pop-up twin), so that the timers that call them every second do not
// fill the log.
#include "frmServerMain.h"

#include "GlobalsLog.h"

void frmServerMain::NotYetAvailable(const std::string& procedure) {
    if (m_reportedPending.insert(procedure).second) Globals::LogNotYetAvailable(procedure);
}

void frmServerMain::ResetIconCache() { NotYetAvailable("frmServerMain.ResetIconCache"); }
void frmServerMain::UpdateFrontends(int32_t) { NotYetAvailable("frmServerMain.UpdateFrontends"); }
void frmServerMain::UpdateGroups(int32_t) { NotYetAvailable("frmServerMain.UpdateGroups"); }
void frmServerMain::UpdateUsers() { NotYetAvailable("frmServerMain.UpdateUsers"); }
void frmServerMain::UpdateWorkstations() { NotYetAvailable("frmServerMain.UpdateWorkstations"); }
void frmServerMain::ShowFrontendUsers(int32_t) { NotYetAvailable("frmServerMain.ShowFrontendUsers"); }
void frmServerMain::ShowFrontendVersions(int32_t) { NotYetAvailable("frmServerMain.ShowFrontendVersions"); }
void frmServerMain::lxpUsers_Click(const std::string&) { NotYetAvailable("frmServerMain.lxpUsers_Click"); }
void frmServerMain::lxpWorkstations_Click(const std::string&) { NotYetAvailable("frmServerMain.lxpWorkstations_Click"); }

void frmServerMain::NewFrontend() { NotYetAvailable("KEY_FRONTEND_NEW"); }
void frmServerMain::EditFrontend() { NotYetAvailable("KEY_FRONTEND_EDIT(2)"); }
void frmServerMain::DeleteFrontend() { NotYetAvailable("KEY_FRONTEND_DELETE(2)"); }
void frmServerMain::NewFrontendVersion() { NotYetAvailable("KEY_FRONTEND_DEPLOY(2)"); }
void frmServerMain::EditFrontendVersion() { NotYetAvailable("KEY_FRONTEND_VERSION_EDIT(2)"); }
void frmServerMain::CloseFrontends() { NotYetAvailable("KEY_FRONTEND_CLOSE(2)"); }
void frmServerMain::OpenAccess(int32_t) { NotYetAvailable("KEY_FRONTEND_OPEN_ACCESS(2)"); }
void frmServerMain::UpdateLockIcon() {}
void frmServerMain::UpdateRevokedIcon() {}
// Not carried out: the toggle that asked for it is put back.
bool frmServerMain::ChangeLockedState(bool) {
    NotYetAvailable("KEY_FRONTEND_LOCK(2)");
    return false;
}
bool frmServerMain::ChangeRevokedState(bool) {
    NotYetAvailable("KEY_FRONTEND_VERSION_REVOKE(2)");
    return false;
}
void frmServerMain::DeleteUser() { NotYetAvailable("KEY_USER_DELETE"); }
void frmServerMain::EditWorkstation() { NotYetAvailable("KEY_WORKSTATION_EDIT"); }
void frmServerMain::DeleteWorkstation() { NotYetAvailable("KEY_WORKSTATION_DELETE"); }
void frmServerMain::ChangeConnectionMethod() { NotYetAvailable("KEY_WORKSTATION_CONN_METHOD"); }
void frmServerMain::NewGroup() { NotYetAvailable("KEY_GROUP_NEW"); }
void frmServerMain::EditGroup() { NotYetAvailable("KEY_GROUP_EDIT"); }
void frmServerMain::DeleteGroup() { NotYetAvailable("KEY_GROUP_DELETE"); }
void frmServerMain::ShowOptions() { NotYetAvailable("KEY_TOOLS_OPTIONS"); }
void frmServerMain::ShowRemoteClientDeploy() { NotYetAvailable("KEY_TOOLS_DEPLOY"); }
