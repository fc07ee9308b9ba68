// QAVServer: fills the program hooks and enters the shared start-up.
#include "GlobalsMain.h"
#include "GlobalsServer.h"
#include "WidgetsProvider.h"

int main(int argc, char** argv) {
    GlobalsServer::InstallHooks();
    Widgets::InstallWidgetsProvider();
    return Globals::Run(argc, argv);
}
