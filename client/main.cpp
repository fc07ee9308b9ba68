// QAVClient: fills the program hooks and enters the shared start-up.
#include "ClientCommands.h"
#include "ClientDesktopRoles.h"
#include "GlobalsClient.h"
#include "GlobalsMain.h"
#include "NetDispatcher.h"
#include "ProgramHooks.h"
#include "ServiceUnitTemplate.h"
#include "WidgetsProvider.h"

// Everything is installed before Globals::Run, which takes over from there and whose result
// becomes the exit code. The event dispatcher is only stored as a callable here, so it is
// installed when that hook is called.
int main(int argc, char** argv) {
    GlobalsClient::InstallHooks();
    ClientDesktopRoles::Install();
    ClientCommands::Install();
    Globals::Hooks().ServiceUnitTemplate = ServiceUnitTemplate();
    Globals::Hooks().InstallServiceEventDispatcher = [] { Net::InstallServiceEventDispatcher(); };
    Widgets::InstallWidgetsProvider();
    return Globals::Run(argc, argv);
}
