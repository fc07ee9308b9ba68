/*
 * Builds the paths of the three hive files as plain strings, from the settings folder or the
 * user's environment, without opening or creating anything.
 */
#include "RegistryPaths.h"

#include "Places.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace Reg {

namespace {
// An unset variable and an empty one both come back empty, so UserHivePath falls back in the same
// way for either.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}
}  // namespace

std::string MachineHivePath() { return Places::Settings() + "HKLM.db"; }

std::string SecretsHivePath() {
    const std::string machine = MachineHivePath();
    // Cuts the three characters of ".db", so "HKLM.db" becomes "HKLM-secrets.db" in the same
    // folder.
    return machine.substr(0, machine.size() - 3) + "-secrets.db";
}

std::string UserHivePath() {
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty()) {
        std::string home = Env("HOME");
        if (home.empty()) {
            if (const passwd* entry = ::getpwuid(::geteuid())) home = entry->pw_dir;
        }
        config = WithoutTrailingSlash(home) + "/.config";
    }
    return WithoutTrailingSlash(config) + "/access-tessaly/HKCU.db";
}

}  // namespace Reg
