/*
 * Turns a shell folder number into a path by reading the environment, the account database and the
 * user's user-dirs.dirs at the time of the call. Nothing is cached or created, so a changed
 * variable counts from the next call on. The helpers use "" for a folder that cannot be told, and
 * FolderPath passes this on instead of building a path on it.
 */
#include "KnownFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "Places.h"

namespace KnownFolders {
namespace {

// An empty path stays empty; with a slash added it would name the root folder.
std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

// Trailing slashes go, so that callers can append "/" and a name: "/home/u/" becomes "/home/u". A
// root home stays "/".
std::string Home() {
    std::string home;
    if (const char* value = std::getenv("HOME"); value && value[0] == '/') {
        home = value;
    } else if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_dir && account->pw_dir[0] == '/') {
        home = account->pw_dir;
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

// An XDG base folder: the variable when it holds an absolute path, else the
// home's default.
std::string BaseFolder(const char* variable, const char* underHome) {
    if (const char* value = std::getenv(variable); value && value[0] == '/') {
        std::string path = value;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        // A variable that names just the root counts as no folder, not as a reason to use the
        // default.
        return path == "/" ? std::string() : path;
    }
    const std::string home = Home();
    return home.empty() ? std::string() : home + "/" + underHome;
}

// XDG_DESKTOP_DIR="$HOME/Desktop" (or an absolute path) from user-dirs.dirs.
std::string DesktopFolder() {
    const std::string home = Home();
    const std::string config = BaseFolder("XDG_CONFIG_HOME", ".config");
    if (!config.empty()) {
        std::ifstream dirs(config + "/user-dirs.dirs");
        std::string line;
        while (std::getline(dirs, line)) {
            const std::string key = "XDG_DESKTOP_DIR=\"";
            // The line must begin with exactly this text, so comments and indented lines are
            // passed over.
            if (line.rfind(key, 0) != 0) continue;
            const size_t close = line.find('"', key.size());
            // The first matching line decides; if it is unusable, the search ends and the default
            // below applies.
            if (close == std::string::npos) break;
            const std::string value = line.substr(key.size(), close - key.size());
            if (value == "$HOME" && !home.empty()) return home;
            // 5 is the length of "$HOME", so the slash stays: "$HOME/Desk" gives the home followed
            // by "/Desk".
            if (value.rfind("$HOME/", 0) == 0 && !home.empty()) return home + value.substr(5);
            if (!value.empty() && value[0] == '/') return value;
            break;
        }
    }
    return home.empty() ? std::string() : home + "/Desktop";
}

}  // namespace

std::string FolderPath(int32_t csidl) {
    switch (csidl) {
        case CSIDL_DESKTOP:
        case CSIDL_DESKTOPDIRECTORY: return WithSlash(DesktopFolder());
        case CSIDL_PROGRAMS: {
            const std::string data = BaseFolder("XDG_DATA_HOME", ".local/share");
            // Without the test, an unknown data folder would turn into "/applications/" at the
            // root.
            return data.empty() ? std::string() : data + "/applications/";
        }
        case CSIDL_APPDATA: return WithSlash(BaseFolder("XDG_CONFIG_HOME", ".config"));
        case CSIDL_LOCAL_APPDATA: return WithSlash(BaseFolder("XDG_DATA_HOME", ".local/share"));
        case CSIDL_COMMON_APPDATA:
        case CSIDL_PROGRAM_FILES: return Places::MachineData();
        default: return {};
    }
}
}  // namespace KnownFolders
