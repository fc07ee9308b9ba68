/*
 * Fills the role table of GlobalsClient with callbacks for the helper, the launcher, its greeting
 * and the client window. Install only stores them: no window or link is made until a role is
 * called.
 */
#include "ClientDesktopRoles.h"

#include "GlobalsClient.h"
#include "GlobalsGui.h"
#include "LauncherGreeting.h"
#include "frmClientHelper.h"
#include "frmClientMain.h"
#include "frmClientStartFrontend.h"

namespace ClientDesktopRoles {
void Install() {
    GlobalsClient::DesktopRoles& roles = GlobalsClient::Roles();
    roles.LoadHelper = [] { frmClientHelper::Load(); };
    roles.HelperFrontendStarted = [] { frmClientHelper::FrontendStarted(); };
    roles.LoadLauncher = [](int32_t id, const std::string& name) { frmClientStartFrontend::ShowModal(id, name); };
    roles.GreetBeforeDisplay = [](int32_t id, const std::string& name) { LauncherGreeting::Send(id, name); };
    roles.LoadClientMain = [] {
        auto* window = new frmClientMain;
        // Handed over before Load, so this already holds while the window loads.
        Globals::KeepProcessAlive(window);
        window->Load();
    };
}
}  // namespace ClientDesktopRoles
