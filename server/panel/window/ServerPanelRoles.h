#pragma once
// The control panel's window, handed to the server program's role table
// (GlobalsServer::Roles) when the program starts.

namespace ServerPanelRoles {
void Install();
}  // namespace ServerPanelRoles
