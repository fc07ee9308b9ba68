#pragma once
// The user's own folders that the per-user helper reports to the client
// service at login, where deployment puts the user's shortcuts. Both end in
// "/"; "" when the user's home cannot be told.

#include <string>

namespace Win32 {
// The user's desktop folder (XDG_DESKTOP_DIR, else $HOME/Desktop).
std::string UserDesktopPath();
// The folder of the user's menu entries ($XDG_DATA_HOME/applications/).
std::string UserStartMenuProgramsPath();
}  // namespace Win32
