#include "ServerPanelRoles.h"

#include "GlobalsGui.h"
#include "GlobalsServer.h"
#include "frmServerMain.h"

namespace ServerPanelRoles {
void Install() {
    GlobalsServer::Roles().LoadControlPanel = [] {
        auto* window = new frmServerMain;
        // The process lives while the window does; it deletes itself on unload.
        Globals::KeepProcessAlive(window);
        window->Load();
    };
}
}  // namespace ServerPanelRoles
