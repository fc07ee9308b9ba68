// The Tools menu's remote deployment of the workstation client.
#include "frmServerMain.h"

#include "GlobalsErrors.h"
#include "frmServerMainRemoteClientDeploy.h"

void frmServerMain::ShowRemoteClientDeploy() {
    try {
        frmServerMainRemoteClientDeploy dialog(this);
        dialog.ShowModal();
    } catch (...) {
        Globals::HandleError("frmServerMain.ShowRemoteClientDeploy");
    }
}
