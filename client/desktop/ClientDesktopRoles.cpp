#include "ClientDesktopRoles.h"

#include "GlobalsClient.h"
#include "frmClientHelper.h"

namespace ClientDesktopRoles {
void Install() {
    GlobalsClient::DesktopRoles& roles = GlobalsClient::Roles();
    roles.LoadHelper = [] { frmClientHelper::Load(); };
    roles.HelperFrontendStarted = [] { frmClientHelper::FrontendStarted(); };
}
}  // namespace ClientDesktopRoles
