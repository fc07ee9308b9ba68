#pragma once
// The user-side roles of QAVClient, handed to the program's role choice
// (GlobalsClient::Roles) when the program starts.

namespace ClientDesktopRoles {
void Install();
}  // namespace ClientDesktopRoles
