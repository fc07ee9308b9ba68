#pragma once
// TEMPORARY: stand-ins for what the client program's base is about to bring
// (its platform helpers, the error-dialog switch, the update wait mode).
// Removed as soon as that lands.
#include <string>
#include "KnownFolders.h"
namespace Win32 {
inline std::string UserLocalSettingsAppDataPath() { return KnownFolders::FolderPath(KnownFolders::CSIDL_LOCAL_APPDATA); }
}
namespace Globals {
inline bool& SuppressErrorDialog() { static bool value = false; return value; }
}
namespace GlobalsClient {
inline bool StartClientUpgradeWaitMode(const std::string&) { return false; }
}
