#pragma once
// The startup room: the entry routine and the roles a command line selects
// (GlobalsMain), the program's own service (ServiceControl) and its host in
// the service role (ServiceHost), starting other programs (GlobalsSpawn) and
// the self-update (GlobalsUpdate, its steps in GlobalsUpdateMode.cpp).
//
// The one entry routine of both programs. main() fills the program hooks and
// calls Run(argc, argv), which joins the arguments into the command line that
// Globals::Main works on (Util::JoinCommandLine, the same quoting the
// tokenizer splits), runs Main, and then keeps the event loop running as long
// as a form is loaded.

#include <cstdint>
#include <string>

namespace Globals {
// What a command line asks the start-up to do, in the order of the switch
// table: the comparison is exact and case-sensitive on the whole line, except
// the two self-update rows, which look at the first token.
enum class StartupAction {
    Service,            // "-service_mode"
    Deploy,             // "-deploy"
    InstallSilent,      // "-install-silent", "/install-silent"
    UninstallSilent,    // "-uninstall-silent", "-remove-silent", "/uninstall-silent", "/remove-silent"
    Install,            // "-install", "/install"
    Uninstall,          // "-uninstall", "-remove", "/uninstall", "/remove"
    Start,              // "-start", "/start"
    Stop,               // "-stop", "/stop"
    UpdateMode,         // first token "-update-mode" or "-update-mode-debug"
    ServiceAfterUpdate, // first token "-service_mode-after-update", alone or with "-debug"
    TakeSiteKeys,       // "-take-site-keys <settings file>"
    NewSiteKeys,        // "-new-site-keys"
    ExportSiteKeys,     // "-export-site-keys <settings file>"
    Normal,             // anything else, the empty line included
};
StartupAction ClassifyCommandLine(const std::string& commandLine);

// The start-up: opening log lines, the debug marker, the tools check and the
// dispatch. Errors are reported under "Globals.Main" and end the routine.
void Main(std::string commandLine);
// Warns in the log when the service is not installed, or installed for
// another executable.
void ServiceInstalledCheck();
// The exit code the start-up leaves when no form keeps the process: 1 after an
// installation or control switch whose operation failed, or an interactive
// role refused for want of a display; else 0.
int32_t& StartupExitCode();
// The process entry of both programs; returns the exit code.
int Run(int argc, char** argv);
}  // namespace Globals
