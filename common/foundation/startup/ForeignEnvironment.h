#pragma once
// What a program running as root takes from an environment that may be
// another user's (root started it with "su" without "-", or "sudo -E"):
// every variable that makes the program, Qt or a child load or run code from
// a folder, or keep files in one, is checked, and a folder that is not root's
// own (FolderTrust: it and every folder above it root's, writable by no one
// else, no link on the way; a sticky folder open to all, such as /tmp, is no
// place of root's own) is not used.
//
// - PATH, QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH and the XDG_* folders
//   (names ending in _HOME, _DIR or _DIRS): such entries are dropped (PATH
//   falls back to the system's folders when none is left);
// - HOME: root's own home in its place; TMPDIR: dropped (the system's);
// - BROWSER: dropped whole when one of its programs is such a file, or is
//   found only in such a folder;
// - LD_* naming such a folder or file: the loader has already used it for
//   this process, so nothing can be mended: the program refuses to start.
//
// A file is trusted when its folder is, it belongs to root (or the running
// user) and only they may write to it; a link in a trusted folder is judged
// by where it leads. A path that does not exist yet is judged by the folder
// it would be made in. Holds no state.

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
    static Outcome Clean();
    // The one log line for what Clean did; "" when it did nothing.
    static std::string LogLine(const Outcome& outcome);

    // A folder or file (see above) no other user can change.
    static bool IsTrusted(const std::string& path);
};
