#include "ClientDesktopRoles.h"

#include "GlobalsClient.h"
#include "GlobalsGui.h"
#include "frmClientMain.h"

namespace ClientDesktopRoles {
void Install() {
    GlobalsClient::DesktopRoles& roles = GlobalsClient::Roles();
    roles.LoadClientMain = [] {
        auto* window = new frmClientMain;
        Globals::KeepProcessAlive(window);
        window->Load();
    };
}
}  // namespace ClientDesktopRoles
