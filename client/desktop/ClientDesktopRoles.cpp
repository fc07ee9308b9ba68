#include "ClientDesktopRoles.h"

#include "GlobalsClient.h"
#include "GlobalsGui.h"
#include "frmClientHelper.h"
#include "frmClientMain.h"

namespace ClientDesktopRoles {
void Install() {
    GlobalsClient::DesktopRoles& roles = GlobalsClient::Roles();
    roles.LoadHelper = [] { frmClientHelper::Load(); };
    roles.HelperFrontendStarted = [] { frmClientHelper::FrontendStarted(); };
    roles.LoadClientMain = [] {
        auto* window = new frmClientMain;
        Globals::KeepProcessAlive(window);
        window->Load();
    };
}
}  // namespace ClientDesktopRoles
