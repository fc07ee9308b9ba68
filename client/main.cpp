// QAVClient: fills the program hooks and enters the shared start-up.
#include "GlobalsClient.h"
#include "GlobalsMain.h"
#include "WidgetsProvider.h"

int main(int argc, char** argv) {
    GlobalsClient::InstallHooks();
    Widgets::InstallWidgetsProvider();
    return Globals::Run(argc, argv);
}
