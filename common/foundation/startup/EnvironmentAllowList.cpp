/*
 * Goes through the process's environment and keeps, rewrites or unsets each variable, so that
 * later code and child processes find only what passed. Apply works from a copy of the variables
 * and hands each to Applying::Variable, where the first rule that claims a name decides and an
 * unclaimed name is unset. Values that name paths are judged by Trusted, which rests on
 * FolderTrust. The environment changes along the way, while an Outcome collects what was done for
 * LogLines; entries in Refused are only reported, and stopping is left to the caller.
 */
#include "EnvironmentAllowList.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "FolderTrust.h"
#include "PathParts.h"
#include "ShellProcess.h"

extern char** environ;

namespace {
constexpr const char* SystemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
const char* const Plain[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DPKG_ROOT"};
const char* const NamingNoFile[] = {"LANG", "LANGUAGE", "TERM"};
const char* const Platforms[] = {"xcb", "wayland", "offscreen"};
const char* const SingleFolders[] = {"HOME", "TMPDIR"};
const char* const TestsLoader[] = {"LD_PRELOAD", "LD_LIBRARY_PATH"};
const char* const ServiceManagers[] = {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "INVOCATION_ID",
                                       "JOURNAL_STREAM"};
#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
const char* const SanitizerOptions[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

// rfind starting at position 0 can match only at the very start, so the rest of the text is not
// searched.
bool StartsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

// The size is compared first, as the subtraction would wrap around for a text shorter than tail.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

template <size_t N>
bool OneOf(const std::string& name, const char* const (&names)[N]) {
    return std::any_of(std::begin(names), std::end(names), [&](const char* known) { return name == known; });
}

// Empty parts are kept: "a::b" gives "a", "" and "b", "a:" gives "a" and "", and an empty text
// gives one empty part. KeepTrustedEntries relies on this to notice an empty entry.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// An empty first part would leave no separator behind; KeepTrustedEntries passes only entries that
// Trusted accepted, and those are never empty.
std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ":") + part;
    return text;
}

// The variables as they are now, in the order of their names.
std::map<std::string, std::string> Variables() {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals != nullptr) variables.emplace(std::string(static_cast<const char*>(*entry), equals), equals + 1);
    }
    return variables;
}

// A folder or file nobody but root (or the running user) may change; a path
// that does not exist yet is judged by the folder it would be made in.
bool Trusted(const std::string& path) {
    // A relative path would mean something else in each working folder, so it fails here, as does
    // an empty one.
    if (path.empty() || path.front() != '/') return false;
    const FolderTrust trust(0);
    std::string at = path;
    struct stat info {};
    // Climbs to the nearest thing that exists: for "/srv/a/b" with only "/srv" present, "/srv" is
    // judged.
    while (at.size() > 1 && ::stat(at.c_str(), &info) != 0) {
        while (at.size() > 1 && at.back() == '/') at.pop_back();
        at = PathParts::FolderOf(at);
    }
    // At "/" the loop may have ended without a successful stat, leaving info unfilled, so the mode
    // is read only for longer paths.
    if (at.size() > 1 && !S_ISDIR(info.st_mode)) return trust.WhyFileUntrusted(at, FolderTrust::Links::FollowTrusted).empty();
    return trust.WhyUntrusted(at.empty() ? "/" : at, FolderTrust::Links::FollowTrusted).empty();
}

bool IsFolderVariable(const std::string& name) {
    return OneOf(name, SingleFolders) ||
           (StartsWith(name, "XDG_") && (EndsWith(name, "_HOME") || EndsWith(name, "_DIR") || EndsWith(name, "_DIRS")));
}

bool IsLocale(const std::string& name) { return OneOf(name, NamingNoFile) || StartsWith(name, "LC_"); }

// A machine root of a test's own: named, not "/", and root's own.
bool OnATestsMachine(const std::map<std::string, std::string>& variables) {
    const auto root = variables.find("TESSALY_ROOT");
    if (root == variables.end()) return false;
    std::string folder = root->second;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // "//" has been stripped to "/" by now and fails the size check, as "/" is the real machine
    // and not a test's.
    return folder.size() > 1 && folder.front() == '/' && FolderTrust(0).WhyUntrusted(folder).empty();
}

// The files and folders an LD_* value names: lists split at ":" and blanks;
// a bare name is looked for in the system's folders.
void CheckLoader(const std::string& name, const std::string& value, EnvironmentAllowList::Outcome& outcome) {
    std::string words = value;
    std::replace_if(words.begin(), words.end(), [](char c) { return c == ' ' || c == '\t'; }, ':');
    // "/a/x.so y.so:lib/z.so" gives three words: "/a/x.so" is judged, "y.so" has no "/" and is
    // passed over, and "lib/z.so" is refused because it is relative.
    for (const std::string& word : Split(words, ':'))
        if (word.find('/') != std::string::npos && !Trusted(word)) outcome.Refused.push_back(name + "=" + word);
}

class Applying {
public:
    explicit Applying(EnvironmentAllowList::Outcome& outcome) : m_outcome(outcome) {}

    void Variable(const std::string& name, const std::string& value, bool testsMachine) {
        // No return here: after the check an LD_* variable still goes through the rules below,
        // which unset it unless a test's machine lets it stay.
        if (StartsWith(name, "LD_")) CheckLoader(name, value, m_outcome);
        if (StartsWith(name, "TESSALY_") || OneOf(name, Plain)) return;
        if (IsLocale(name)) return Ignore(name, value.find('/') == std::string::npos, name);
        if (name == "QT_QPA_PLATFORM") return Ignore(name, OneOf(value, Platforms), name);
        if (name == "PATH") return KeepTrustedEntries(name, value);
        // HOME and TMPDIR are judged as one path, the XDG_* names as lists, where a single folder
        // is simply a list of one.
        if (IsFolderVariable(name)) return OneOf(name, SingleFolders) ? KeepFolder(name, value) : KeepTrustedEntries(name, value);
        if (name == "BROWSER") return Ignore(name, BrowserTrusted(value), name);
        if (testsMachine && (OneOf(name, TestsLoader) || StartsWith(name, "NSS_WRAPPER_"))) return;
        // The service manager's (readiness, watchdog, journal) only when it
        // started this process: a caller's would have root tell its status
        // to a socket of the caller's choosing.
        if (OneOf(name, ServiceManagers) && ::getppid() == 1) return;
        if (Sanitized && OneOf(name, SanitizerOptions)) return;
        ::unsetenv(name.c_str());
        m_outcome.Cleared.push_back(name);
    }

private:
    void Ignore(const std::string& name, bool kept, const std::string& what) {
        if (kept) return;
        ::unsetenv(name.c_str());
        m_outcome.Ignored.push_back(what);
    }

    // HOME becomes root's own; TMPDIR goes (the system's is taken).
    void KeepFolder(const std::string& name, const std::string& value) {
        if (Trusted(value)) return;
        m_outcome.Ignored.push_back(name);
        // For TMPDIR own stays null and the variable is unset; the same happens to HOME when the
        // account has no entry or no home.
        const passwd* own = name == "HOME" ? ::getpwuid(::geteuid()) : nullptr;
        if (own != nullptr && own->pw_dir != nullptr) ::setenv("HOME", own->pw_dir, 1);
        else ::unsetenv(name.c_str());
    }

    // The system's own folders of PATH that are links on this machine (/bin
    // to /usr/bin) are followed as root's links; an empty entry (the current
    // folder) is nobody's to trust.
    void KeepTrustedEntries(const std::string& name, const std::string& value) {
        std::vector<std::string> kept;
        const std::vector<std::string> entries = Split(value, ':');
        for (const std::string& entry : entries) {
            // An empty entry of an XDG_* list is dropped without a note, yet it still counts in
            // entries: "/a::/b" has three entries and at most two kept, so the value is rewritten
            // as "/a:/b". In PATH it goes on to Trusted, fails and is noted.
            if (entry.empty() && name != "PATH") continue;
            if (Trusted(entry)) kept.push_back(entry);
            else m_outcome.Ignored.push_back(name + " entry " + (entry.empty() ? "\"\"" : entry));
        }
        // Entries are only ever left out, so equal counts mean an unchanged list and nothing to
        // write.
        if (kept.size() == entries.size()) return;
        // An emptied PATH gets the system's folders so that programs can still be found; an
        // emptied XDG_* variable is unset, which leaves its reader to the default.
        if (!kept.empty()) ::setenv(name.c_str(), Joined(kept).c_str(), 1);
        else if (name == "PATH") ::setenv(name.c_str(), SystemPath, 1);
        else ::unsetenv(name.c_str());
    }

    // Each of the commands ("firefox %s:lynx"), found as PATH finds it.
    static bool BrowserTrusted(const std::string& value) {
        for (const std::string& command : Split(value, ':')) {
            // Without a blank, find gives npos and substr takes the whole command. One program
            // that is missing or fails Trusted rejects the whole variable, not just its own
            // command.
            const std::string program = command.substr(0, command.find(' '));
            if (program.empty()) continue;
            const std::string found = ShellProcess::FindProgram(program);
            if (found.empty() || !Trusted(found)) return false;
        }
        return true;
    }

    // Refers to the caller's Outcome, which has to outlive this object.
    EnvironmentAllowList::Outcome& m_outcome;
};

std::string Listed(const std::string& head, const std::vector<std::string>& items, const char* separator) {
    std::string line = head;
    for (size_t i = 0; i < items.size(); ++i) line += (i == 0 ? " " : separator) + items[i];
    return line;
}
}  // namespace

EnvironmentAllowList::Outcome EnvironmentAllowList::ApplyForRoot() {
    // The effective user counts, so a program that got root's rights by set-uid is covered too.
    if (::geteuid() != 0) return {};
    return Apply();
}

// Has to run while the process has a single thread, as setenv and unsetenv may pull the
// environment from under a getenv elsewhere.
EnvironmentAllowList::Outcome EnvironmentAllowList::Apply() {
    Outcome outcome;
    // A copy, because setenv and unsetenv shift the entries of environ and a loop over it could
    // miss some.
    const std::map<std::string, std::string> variables = Variables();
    // Settled before the loop, since names that sort ahead of TESSALY_ROOT, such as LD_PRELOAD,
    // already need the answer.
    const bool testsMachine = OnATestsMachine(variables);
    Applying applying(outcome);
    // PATH first: BROWSER's programs are looked for in what is kept of it.
    if (const auto path = variables.find("PATH"); path != variables.end()) applying.Variable("PATH", path->second, testsMachine);
    // The map would bring BROWSER before PATH, hence the separate step above; taking PATH again
    // here would note its dropped entries twice.
    for (const auto& [name, value] : variables)
        if (name != "PATH") applying.Variable(name, value, testsMachine);
    return outcome;
}

std::vector<std::string> EnvironmentAllowList::LogLines(const Outcome& outcome) {
    std::vector<std::string> lines;
    if (!outcome.Refused.empty())
        lines.push_back(Listed("Refusing to start as root: the environment makes the loader use what another user may change:",
                               outcome.Refused, " "));
    if (!outcome.Ignored.empty())
        lines.push_back(Listed("Ignored from the environment, as another user may change it:", outcome.Ignored, ", "));
    if (!outcome.Cleared.empty())
        lines.push_back(Listed("Cleared from the environment, as a program run as root needs none of it:", outcome.Cleared, ", "));
    return lines;
}
