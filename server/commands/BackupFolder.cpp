/*
 * Converts a backup's description and its list of file digests to text and back, working on
 * strings alone. InfoText and ParseInfo share a heading followed by key=value lines; SumsText and
 * ParseSums share the line form of md5sum, where a leading backslash marks an escaped path. The
 * parsers return false with the reason in why, and their output is then not to be used.
 */
#include "BackupFolder.h"

#include <sstream>

namespace BackupFolder {
namespace {
// ParseInfo compares the whole line, so changing this text makes it refuse backups made before.
constexpr const char* kHeading = "Access Tessaly backup 1";

// Capital letters are refused; digests are expected in lower case.
bool IsHexDigest(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Backslashes are doubled so that a real backslash followed by n stays distinct from a line break.
std::string Escaped(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

bool Unescaped(const std::string& text, std::string& path) {
    path.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            path += text[i];
            continue;
        }
        // A lone backslash at the end stands for nothing and is refused, as is an unknown escape.
        if (++i == text.size()) return false;
        if (text[i] == '\\') path += '\\';
        else if (text[i] == 'n') path += '\n';
        else return false;
    }
    return true;
}
}  // namespace

std::string InfoText(const Info& info) {
    return std::string(kHeading) + "\nmade=" + info.Made + "\nprogram=" + info.Program +
           "\nrepository=" + info.Repository + "\nrepository-default=" + (info.RepositoryAtDefault ? "yes" : "no") +
           "\n";
}

bool ParseInfo(const std::string& text, Info& info, std::string& why) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kHeading) {
        why = "it is no backup of this program (its first line is not \"" + std::string(kHeading) + "\")";
        return false;
    }
    info = {};
    bool defaultKnown = false;
    while (std::getline(lines, line)) {
        // Splits at the first equals sign, so a value may hold more of them. Unknown keys are
        // passed over, and a repeated key keeps its last value.
        const size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        if (key == "made") info.Made = value;
        else if (key == "program") info.Program = value;
        else if (key == "repository") info.Repository = value;
        else if (key == "repository-default" && (value == "yes" || value == "no")) {
            info.RepositoryAtDefault = value == "yes";
            defaultKnown = true;
        }
    }
    // defaultKnown tells a missing yes or no apart from a real "no".
    if (info.Repository.empty() || info.Repository.front() != '/' || info.Repository.back() != '/' || !defaultKnown) {
        why = "its backup-info names no repository folder";
        return false;
    }
    return true;
}

std::string SumsText(const std::vector<Sum>& sums) {
    std::string text;
    for (const Sum& sum : sums) {
        // Only paths with a backslash or line break are escaped; others are written as they are.
        const bool escape = sum.Path.find_first_of("\\\n") != std::string::npos;
        text += (escape ? "\\" : "") + sum.Md5 + "  " + (escape ? Escaped(sum.Path) : sum.Path) + "\n";
    }
    return text;
}

bool ParseSums(const std::string& text, std::vector<Sum>& sums, std::string& why) {
    sums.clear();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const bool escaped = !line.empty() && line.front() == '\\';
        const std::string rest = escaped ? line.substr(1) : line;
        Sum sum;
        // 35 is 32 digits, two spaces and at least one character of path, which starts at offset
        // 34. The size is tested first because compare throws beyond the end.
        if (rest.size() < 35 || rest.compare(32, 2, "  ") != 0 || !IsHexDigest(rest.substr(0, 32)) ||
            !(escaped ? Unescaped(rest.substr(34), sum.Path) : (sum.Path = rest.substr(34), true)) ||
            sum.Path.empty()) {
            why = "line " + std::to_string(number) + " of " + SumsName + " is no digest line";
            return false;
        }
        sum.Md5 = rest.substr(0, 32);
        sums.push_back(std::move(sum));
    }
    // An empty list is an error, so an empty text does not pass for a complete one.
    if (sums.empty()) {
        why = std::string(SumsName) + " lists no file";
        return false;
    }
    return true;
}
}  // namespace BackupFolder
