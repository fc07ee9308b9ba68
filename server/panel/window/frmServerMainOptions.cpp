// The Options command: the settings dialog over the main window, which lets
// go of the repository database while the repository moves and binds its
// lists again at the new (or, after a failure, the old) place.
#include "GlobalsErrors.h"
#include "frmServerMain.h"
#include "frmServerOptions.h"

void frmServerMain::ShowOptions() {
    try {
        frmServerOptions dialog(this);
        dialog.ReleaseWindowDatabase = [this] { CloseDB(); };
        dialog.ReopenWindowDatabase = [this] { OpenDB(); };
        dialog.exec();
        UpdateCaption();
    } catch (...) {
        Globals::HandleError("frmServerMain.ShowOptions");
    }
}
