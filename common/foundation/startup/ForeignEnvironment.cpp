#include "ForeignEnvironment.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "FolderTrust.h"
#include "PathParts.h"
#include "ShellProcess.h"

extern char** environ;

namespace {
constexpr const char* SystemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
const char* const PluginLists[] = {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"};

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

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ":") + part;
    return text;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsFolderList(const std::string& name) {
    return name.rfind("XDG_", 0) == 0 && (EndsWith(name, "_HOME") || EndsWith(name, "_DIR") || EndsWith(name, "_DIRS"));
}

std::vector<std::pair<std::string, std::string>> Variables() {
    std::vector<std::pair<std::string, std::string>> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals != nullptr) variables.emplace_back(std::string(static_cast<const char*>(*entry), equals), std::string(equals + 1));
    }
    return variables;
}

// Keeps the trusted entries of a list of folders; each dropped one is noted.
// The system's own folders of PATH that are links on this machine (/bin to
// /usr/bin) go without a note: the folders they lead to are listed as well.
void KeepTrustedEntries(const std::string& name, ForeignEnvironment::Outcome& outcome) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return;
    const std::vector<std::string> system = Split(SystemPath, ':');
    std::vector<std::string> kept;
    for (const std::string& entry : Split(value, ':')) {
        if (entry.empty() && name != "PATH") continue;
        if (ForeignEnvironment::IsTrusted(entry)) kept.push_back(entry);
        else if (name != "PATH" || std::find(system.begin(), system.end(), entry) == system.end())
            outcome.Ignored.push_back(name + " entry " + (entry.empty() ? "\"\"" : entry));
    }
    if (kept.size() == Split(value, ':').size()) return;
    if (!kept.empty()) ::setenv(name.c_str(), Joined(kept).c_str(), 1);
    else if (name == "PATH") ::setenv(name.c_str(), SystemPath, 1);
    else ::unsetenv(name.c_str());
}

// The program of each of BROWSER's commands ("firefox %s:lynx").
void CheckBrowser(ForeignEnvironment::Outcome& outcome) {
    const char* value = std::getenv("BROWSER");
    if (value == nullptr) return;
    for (const std::string& command : Split(value, ':')) {
        const std::string program = command.substr(0, command.find(' '));
        if (program.empty()) continue;
        const std::string found = ShellProcess::FindProgram(program);
        if (!found.empty() && ForeignEnvironment::IsTrusted(found)) continue;
        outcome.Ignored.push_back("BROWSER");
        ::unsetenv("BROWSER");
        return;
    }
}

// Folders and files LD_* may name: lists split at ":" and blanks.
void CheckLoader(ForeignEnvironment::Outcome& outcome) {
    for (const auto& [name, value] : Variables()) {
        if (name.rfind("LD_", 0) != 0) continue;
        std::string words = value;
        for (char& c : words)
            if (c == ' ' || c == '\t') c = ':';
        for (const std::string& word : Split(words, ':')) {
            if (word.empty() || word.find('/') == std::string::npos) continue;
            if (!ForeignEnvironment::IsTrusted(word)) outcome.Refused.push_back(name + "=" + word);
        }
    }
}

// HOME and TMPDIR name where programs keep their files (a known_hosts, a
// trash, temporary files): another user's would hand those to that user.
void CheckHomeAndTemporary(ForeignEnvironment::Outcome& outcome) {
    const char* home = std::getenv("HOME");
    if (home != nullptr && !ForeignEnvironment::IsTrusted(home)) {
        const passwd* own = ::getpwuid(::geteuid());
        if (own != nullptr && own->pw_dir != nullptr) ::setenv("HOME", own->pw_dir, 1);
        else ::unsetenv("HOME");
        outcome.Ignored.push_back("HOME");
    }
    const char* temporary = std::getenv("TMPDIR");
    if (temporary != nullptr && !ForeignEnvironment::IsTrusted(temporary)) {
        ::unsetenv("TMPDIR");
        outcome.Ignored.push_back("TMPDIR");
    }
}

bool TrustedFolder(const std::string& path) { return FolderTrust(0).WhyUntrusted(path).empty(); }

// A file whose folder is trusted: its owner and who may write to it decide;
// a link there can only have been put there by root, and where it leads is
// judged in turn.
bool TrustedFile(const std::string& path, const struct stat& info, int depth) {
    if (!TrustedFolder(PathParts::FolderOf(path))) return false;
    if (S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        struct stat target {};
        return depth < 8 && ::realpath(path.c_str(), resolved) != nullptr && ::lstat(resolved, &target) == 0 &&
               (S_ISDIR(target.st_mode) ? TrustedFolder(resolved) : TrustedFile(resolved, target, depth + 1));
    }
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) return false;
    return (info.st_mode & S_IWOTH) == 0 && ((info.st_mode & S_IWGRP) == 0 || info.st_gid == 0);
}
}  // namespace

bool ForeignEnvironment::IsTrusted(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    std::string at = path;
    while (at.size() > 1 && at.back() == '/') at.pop_back();
    // A path that does not exist leads nowhere yet; the folder it would be made in decides.
    struct stat info {};
    while (at.size() > 1 && ::lstat(at.c_str(), &info) != 0) {
        at = PathParts::FolderOf(at);
        while (at.size() > 1 && at.back() == '/') at.pop_back();
    }
    if (at.size() <= 1) return TrustedFolder("/");
    return S_ISDIR(info.st_mode) ? TrustedFolder(at) : TrustedFile(at, info, 0);
}

ForeignEnvironment::Outcome ForeignEnvironment::CleanForRoot() {
    if (::geteuid() != 0) return {};
    return Clean();
}

ForeignEnvironment::Outcome ForeignEnvironment::Clean() {
    Outcome outcome;
    CheckLoader(outcome);
    KeepTrustedEntries("PATH", outcome);
    for (const char* name : PluginLists) KeepTrustedEntries(name, outcome);
    std::set<std::string> folderLists;  // in the order of their names, so the line reads the same each time
    for (const auto& [name, value] : Variables())
        if (IsFolderList(name)) folderLists.insert(name);
    for (const std::string& name : folderLists) KeepTrustedEntries(name, outcome);
    CheckHomeAndTemporary(outcome);
    CheckBrowser(outcome);
    return outcome;
}

std::string ForeignEnvironment::LogLine(const Outcome& outcome) {
    std::string line;
    if (!outcome.Refused.empty()) {
        line = "Refusing to start as root: the environment makes the loader use what another user may change:";
        for (const std::string& what : outcome.Refused) line += " " + what;
        return line;
    }
    if (outcome.Ignored.empty()) return line;
    line = "Ignored from the environment, as another user may change it:";
    for (size_t i = 0; i < outcome.Ignored.size(); ++i) line += (i == 0 ? " " : ", ") + outcome.Ignored[i];
    return line;
}
