/*
 * Ties the switches to the functions behind them: Takes judges the arguments, Run does the work
 * and returns the exit code, and the help text stands beside them.
 */
#include "ServerCommands.h"

#include "ConsoleSwitches.h"
#include "RepositoryBackup.h"
#include "RepositoryCheck.h"
#include "RepositoryRestore.h"
#include "ServerSettings.h"
#include "SettingSwitch.h"

namespace ServerCommands {
void Install() {
    // The descriptions line up only through spaces typed by hand, so a longer switch needs fewer
    // of them.
    ConsoleSwitches::Add({"-backup", "Backup", RepositoryBackup::Takes, RepositoryBackup::Run,
                          "  -backup \"<folder>\"               as root: backs up the repository, the settings and the\n"
                          "                                   secrets into a new folder, while the service runs\n"});
    ConsoleSwitches::Add({"-restore", "Restore", RepositoryRestore::Takes, RepositoryRestore::Run,
                          "  -restore \"<folder>\"              as root: checks a backup whole, then puts it in place of\n"
                          "                                   the repository, the settings and the secrets\n"});
    ConsoleSwitches::Add({"-check", "Check", RepositoryCheck::Takes, RepositoryCheck::Run,
                          "  -check [--repair]                the repository's database and every version file against\n"
                          "                                   its digest; --repair mends what is safe and obvious\n"});
    // This entry is built from the ServerSettings::All table instead of being written out here
    // with its own functions and help text.
    ConsoleSwitches::Add(SettingSwitch::Make(ServerSettings::All));
}
}  // namespace ServerCommands
