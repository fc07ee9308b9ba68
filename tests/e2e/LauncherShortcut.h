#pragma once
// The command line of a frontend's launcher shortcut as the desktop runs it:
// the shortcut is written as deployment writes it (cShellLink: the client
// executable with "-start_frontend <id> \"<name>\""), read back and its Exec
// value split by the desktop-entry rules. Tests run the vector with their own
// environment; no test variable goes into a shortcut.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "RoadSetup.h"
#include "cShellLink.h"

// The shortcut is written to <folder>/<name>.desktop; empty when it cannot be read back.
inline std::vector<std::string> LauncherShortcutCommand(const std::string& executable, const std::string& folder,
                                                        int32_t frontendId, const std::string& name) {
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/" + name + ".desktop";
    cShellLink link;
    link.Path(executable);
    link.Arguments("-start_frontend " + std::to_string(frontendId) + " \"" + name + "\"");
    link.Save(file);
    return RoadSetup::DesktopCommand(file);
}
