#include "ForeignEnvironment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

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
void KeepTrustedEntries(const std::string& name, uid_t self, ForeignEnvironment::Outcome& outcome) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return;
    std::vector<std::string> kept;
    for (const std::string& entry : Split(value, ':')) {
        if (entry.empty() && name != "PATH") continue;
        if (ForeignEnvironment::IsTrusted(entry, self)) kept.push_back(entry);
        else outcome.Ignored.push_back(name + " entry " + (entry.empty() ? "\"\"" : entry));
    }
    if (kept.size() == Split(value, ':').size()) return;
    if (!kept.empty()) ::setenv(name.c_str(), Joined(kept).c_str(), 1);
    else if (name == "PATH") ::setenv(name.c_str(), SystemPath, 1);
    else ::unsetenv(name.c_str());
}

// The program of each of BROWSER's commands ("firefox %s:lynx").
void CheckBrowser(uid_t self, ForeignEnvironment::Outcome& outcome) {
    const char* value = std::getenv("BROWSER");
    if (value == nullptr) return;
    for (const std::string& command : Split(value, ':')) {
        const std::string program = command.substr(0, command.find(' '));
        if (program.empty()) continue;
        const std::string found = ShellProcess::FindProgram(program);
        if (!found.empty() && ForeignEnvironment::IsTrusted(found, self)) continue;
        outcome.Ignored.push_back("BROWSER");
        ::unsetenv("BROWSER");
        return;
    }
}

// Folders and files LD_* may name: lists split at ":" and blanks.
void CheckLoader(uid_t self, ForeignEnvironment::Outcome& outcome) {
    for (const auto& [name, value] : Variables()) {
        if (name.rfind("LD_", 0) != 0) continue;
        std::string words = value;
        for (char& c : words)
            if (c == ' ' || c == '\t') c = ':';
        for (const std::string& word : Split(words, ':')) {
            if (word.empty() || word.find('/') == std::string::npos) continue;
            if (!ForeignEnvironment::IsTrusted(word, self)) outcome.Refused.push_back(name + "=" + word);
        }
    }
}
}  // namespace

bool ForeignEnvironment::IsTrusted(const std::string& path, uid_t self) {
    if (path.empty() || path.front() != '/') return false;
    char resolved[PATH_MAX];
    // A path that does not exist leads nowhere yet; its folders decide.
    std::string at = ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
    for (;;) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0) {
            if (info.st_uid != 0 && info.st_uid != self) return false;
            if ((info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0) return false;
        }
        if (at == "/") return true;
        const size_t slash = at.find_last_of('/');
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
}

ForeignEnvironment::Outcome ForeignEnvironment::CleanForRoot() {
    if (::geteuid() != 0) return {};
    return Clean(0);
}

ForeignEnvironment::Outcome ForeignEnvironment::Clean(uid_t self) {
    Outcome outcome;
    CheckLoader(self, outcome);
    KeepTrustedEntries("PATH", self, outcome);
    for (const char* name : PluginLists) KeepTrustedEntries(name, self, outcome);
    std::set<std::string> folderLists;  // in the order of their names, so the line reads the same each time
    for (const auto& [name, value] : Variables())
        if (IsFolderList(name)) folderLists.insert(name);
    for (const std::string& name : folderLists) KeepTrustedEntries(name, self, outcome);
    CheckBrowser(self, outcome);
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
