// QAVServer: fills the program hooks and enters the shared start-up.
#include "GlobalsMain.h"
#include "GlobalsServer.h"
#include "NetDispatcher.h"
#include "ProgramHooks.h"
#include "ServiceUnitTemplate.h"
#include "ServerCommands.h"
#include "ServerPanelRoles.h"
#include "WidgetsProvider.h"

// Fills the hooks and installs the roles, commands and widgets provider before Globals::Run, which
// takes the arguments and supplies the exit code; anything installed after that call would come
// only once the program has finished.
int main(int argc, char** argv) {
    GlobalsServer::InstallHooks();
    ServerPanelRoles::Install();
    ServerCommands::Install();
    Globals::Hooks().ServiceUnitTemplate = ServiceUnitTemplate();
    Globals::Hooks().InstallServiceEventDispatcher = [] { Net::InstallServiceEventDispatcher(); };
    Widgets::InstallWidgetsProvider();
    return Globals::Run(argc, argv);
}
