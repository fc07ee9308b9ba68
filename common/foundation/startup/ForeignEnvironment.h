#pragma once
// What a program running as root takes from an environment that may be
// another user's (root started it with "su" without "-", or "sudo -E"):
// every variable that makes the program, Qt or a child load or run code from
// a folder is checked, and a folder or file that another user owns, or that
// any user may write to (without the sticky bit), is not used.
//
// - PATH, QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH and the XDG_* folders
//   (names ending in _HOME, _DIR or _DIRS): such entries are dropped (PATH
//   falls back to the system's folders when none is left);
// - BROWSER: dropped whole when one of its programs is such a file, or is
//   found only in such a folder;
// - LD_* naming such a folder or file: the loader has already used it for
//   this process, so nothing can be mended: the program refuses to start.
//
// A path is trusted when it is absolute and it and every folder above it
// (links resolved) belong to root, or to the running user, and none is
// writable by others without the sticky bit. Holds no state.

#include <sys/types.h>

#include <string>
#include <vector>

class ForeignEnvironment {
public:
    struct Outcome {
        std::vector<std::string> Ignored;  // "PATH entry /home/u/bin", "BROWSER", ...
        std::vector<std::string> Refused;  // "LD_PRELOAD=/home/u/x.so"
    };

    // Checks and mends this process's environment when it runs as root;
    // nothing otherwise.
    static Outcome CleanForRoot();
    // The same for any user (tests).
    static Outcome Clean(uid_t self);
    // The one log line for what Clean did; "" when it did nothing.
    static std::string LogLine(const Outcome& outcome);

    static bool IsTrusted(const std::string& path, uid_t self);
};
