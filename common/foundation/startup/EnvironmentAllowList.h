#pragma once
// What a program running as root keeps of its environment: an allow-list,
// applied once at the programs' door (Globals::Run) before anything loads a
// library, a plug-in or a configuration (OpenSSL, Qt and glibc's character
// conversions find theirs through the environment). Root may have been
// started with another user's variables ("su" without "-", "sudo -E"), so
// only what the programs need is kept and everything else is cleared; every
// child, a service started by -start among them, gets that list only.
//
// Kept as they are:
// - the locale (LANG, LANGUAGE, LC_*) and TERM, unless a value names a file
//   (holds a "/": glibc would read locale data from there);
// - DISPLAY, WAYLAND_DISPLAY and XAUTHORITY, for the windows;
// - QT_QPA_PLATFORM when it is xcb, wayland or offscreen (the tests'); any
//   other platform (vnc would serve root's windows to the network) is not;
// - every TESSALY_* (the door checks TESSALY_ROOT and the ports next);
// - DPKG_ROOT, which the package manager gives its maintainer scripts;
// - NOTIFY_SOCKET, WATCHDOG_USEC, WATCHDOG_PID, INVOCATION_ID and
//   JOURNAL_STREAM only when the service manager started the process (its
//   parent is process 1): a service's readiness, watchdog and journal.
// Kept where nobody but root may change what they name (FolderTrust, a link
// of root's followed):
// - PATH's entries (the system's folders when none is left), HOME (root's
//   own home in its place), TMPDIR and the XDG_* folders (names ending in
//   _HOME, _DIR or _DIRS; entries of a list one by one);
// - BROWSER, when each of its programs is such a file.
// Kept only on a machine root of a test's own (TESSALY_ROOT a folder of
// root's other than "/"): the loader's LD_PRELOAD and LD_LIBRARY_PATH and
// nss_wrapper's NSS_WRAPPER_*, with which tests give a program accounts of
// their own; in a sanitized build, the sanitizers' options.
// An LD_* variable that names a file or folder another user may change has
// already been used by the loader for this process: nothing can be mended,
// and the program refuses to start. Values are never logged, only names.

#include <string>
#include <vector>

class EnvironmentAllowList {
public:
    struct Outcome {
        std::vector<std::string> Cleared;  // names not on the list
        std::vector<std::string> Ignored;  // on it but failing their check: "PATH entry /home/u/bin", "HOME"
        std::vector<std::string> Refused;  // "LD_PRELOAD=/home/u/x.so"
    };

    // Applies the list to this process's environment when it runs as root;
    // nothing otherwise.
    static Outcome ApplyForRoot();
    // The same for any user (tests).
    static Outcome Apply();
    // The log's lines for what Apply did (the refusal first), none when it
    // did nothing.
    static std::vector<std::string> LogLines(const Outcome& outcome);
};
