#include "ClientDesktopRoles.h"

#include "GlobalsClient.h"
#include "frmClientHelper.h"
#include "frmClientStartFrontend.h"

namespace ClientDesktopRoles {
void Install() {
    GlobalsClient::DesktopRoles& roles = GlobalsClient::Roles();
    roles.LoadHelper = [] { frmClientHelper::Load(); };
    roles.HelperFrontendStarted = [] { frmClientHelper::FrontendStarted(); };
    roles.LoadLauncher = [](int32_t id, const std::string& name) { frmClientStartFrontend::ShowModal(id, name); };
}
}  // namespace ClientDesktopRoles
