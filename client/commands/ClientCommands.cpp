/*
 * Registers the client program's console switches, each with the function that accepts its
 * arguments and the one that runs it. The work itself is done in the modules named here.
 */
#include "ClientCommands.h"

#include "CacheCheck.h"
#include "ClientSettings.h"
#include "ConsoleSwitches.h"
#include "ServerAddress.h"
#include "SettingSwitch.h"

namespace ClientCommands {
void Install() {
    ConsoleSwitches::Add({"-check", "Check", CacheCheck::Takes, CacheCheck::Run,
                          "  -check [--repair]                the workstation database and every cached file against its\n"
                          "                                   digest; --repair forgets the files at fault (sent again)\n"});
    // Hands over the function, not its list, so SettingSwitch decides when the settings are put
    // together.
    ConsoleSwitches::Add(SettingSwitch::Make(ClientSettings::All));
    ConsoleSwitches::Add({"-server", "Setup", ServerAddress::Takes, ServerAddress::Run,
                          "  -server [\"<address>\"]            shows the server's address in use, or sets it (\"\" goes\n"
                          "                                   back to the domain controller and the broadcast)\n"});
}
}  // namespace ClientCommands
