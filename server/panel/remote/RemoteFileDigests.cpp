#include "RemoteFileDigests.h"

#include <map>

namespace RemoteFileDigests {
namespace {
constexpr int32_t InvalidData = 13;
constexpr size_t DigestLength = 32;
// md5sum's status when some file could not be read (it is left out of its lines).
constexpr int SomeFilesUnread = 1;

bool IsDigest(const std::string& text) {
    if (text.size() != DigestLength) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// md5sum writes a name holding a backslash or a line break escaped, its line
// then starting with a backslash; false for an escape it does not write.
bool Unescaped(const std::string& name, std::string& plain) {
    plain.clear();
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            plain += name[i];
            continue;
        }
        if (++i == name.size()) return false;
        switch (name[i]) {
            case '\\': plain += '\\'; break;
            case 'n': plain += '\n'; break;
            case 'r': plain += '\r'; break;
            default: return false;
        }
    }
    return true;
}

// "<digest>  <name>" (or " *<name>", read as binary), escaped as above.
bool ParseLine(std::string line, std::string& digest, std::string& name) {
    const bool escaped = !line.empty() && line[0] == '\\';
    if (escaped) line.erase(0, 1);
    if (line.size() < DigestLength + 3 || line[DigestLength] != ' ' ||
        (line[DigestLength + 1] != ' ' && line[DigestLength + 1] != '*'))
        return false;
    digest = line.substr(0, DigestLength);
    if (!IsDigest(digest)) return false;
    const std::string written = line.substr(DigestLength + 2);
    if (!escaped) {
        name = written;
        return true;
    }
    return Unescaped(written, name);
}

// md5sum of the paths, after firstScript when there is one (the paths
// travel as the script's arguments, never inside its text).
std::vector<std::string> CommandLine(const std::vector<std::string>& paths, const std::string& firstScript) {
    std::vector<std::string> argv;
    if (firstScript.empty())
        argv = {"md5sum", "--"};
    else
        argv = {"sh", "-c", firstScript + "\n[ $# -eq 0 ] || exec md5sum -- \"$@\"", "sh"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    return argv;
}
}  // namespace

int32_t Of(RemoteShell& shell, const std::vector<std::string>& paths, std::vector<std::string>& digests,
           const std::string& firstScript) {
    digests.clear();
    if (paths.empty() && firstScript.empty()) return 0;
    const std::vector<std::string> argv = CommandLine(paths, firstScript);
    CommandResult result;
    if (const int32_t ran = shell.Execute(argv, {}, result); ran != 0) return ran;
    if (result.ExitStatus != 0 && result.ExitStatus != SomeFilesUnread) return InvalidData;
    const std::map<std::string, bool> asked = [&] {
        std::map<std::string, bool> names;
        for (const auto& path : paths) names[path] = true;
        return names;
    }();
    std::map<std::string, std::string> found;
    size_t start = 0;
    while (start < result.Stdout.size()) {
        const size_t end = result.Stdout.find('\n', start);
        if (end == std::string::npos) return InvalidData;
        std::string digest, name;
        if (!ParseLine(result.Stdout.substr(start, end - start), digest, name) || !asked.count(name)) return InvalidData;
        found[name] = digest;
        start = end + 1;
    }
    for (const auto& path : paths) {
        const auto at = found.find(path);
        digests.push_back(at == found.end() ? std::string(NoFile) : at->second);
    }
    return 0;
}
}  // namespace RemoteFileDigests
