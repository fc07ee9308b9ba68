/*
 * Turns an argument vector into one command line and back, in the Exec syntax of desktop entries.
 * Join quotes every argument, so that Split gives back the same vector, empty arguments included;
 * Split also reads unquoted words and drops field codes. On bad quoting it returns false with argv
 * empty.
 */
#include "DesktopExec.h"

namespace DesktopExec {
namespace {
bool NeedsEscape(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
}  // namespace

std::string Join(const std::vector<std::string>& argv) {
    std::string value;
    for (const std::string& argument : argv) {
        if (!value.empty()) value += ' ';
        value += '"';
        for (char c : argument) {
            if (NeedsEscape(c)) value += '\\';
            value += c;
            // A single % would start a field code, so 5% is written as "5%%".
            if (c == '%') value += '%';
        }
        value += '"';
    }
    return value;
}

bool Split(const std::string& value, std::vector<std::string>& argv) {
    argv.clear();
    size_t i = 0;
    const size_t n = value.size();
    while (i < n) {
        while (i < n && IsBlank(value[i])) ++i;
        if (i >= n) break;
        std::string argument;
        bool hadText = false;  // an argument that held only field codes is dropped
        bool quoted = false;
        if (value[i] == '"') {
            quoted = true;
            ++i;
        }
        bool closed = !quoted;
        while (i < n) {
            const char c = value[i];
            if (quoted && c == '"') {
                closed = true;
                ++i;
                break;
            }
            if (!quoted && IsBlank(c)) break;
            if (quoted && c == '\\') {
                // Inside quotes a backslash may only stand before a character that Join escapes.
                if (i + 1 >= n || !NeedsEscape(value[i + 1])) {
                    argv.clear();
                    return false;
                }
                argument += value[i + 1];
                hadText = true;
                i += 2;
                continue;
            }
            if (!quoted && (NeedsEscape(c) || c == '\'')) {
                argv.clear();
                return false;
            }
            if (c == '%') {
                if (i + 1 < n && value[i + 1] == '%') {
                    argument += '%';
                    hadText = true;
                }
                // Skips two characters, so a%fb gives ab. After a % that ends the value, i is n +
                // 1, which is why the checks use i < n.
                i += 2;  // a field code expands to nothing here
                continue;
            }
            argument += c;
            hadText = true;
            ++i;
        }
        if (!closed) {
            argv.clear();
            return false;
        }
        // A closing quote must end the word: "a"b is refused, not split in two.
        if (quoted && i < n && !IsBlank(value[i])) {
            argv.clear();
            return false;
        }
        // A bare %f adds no argument, while "" and "%f" each add an empty one.
        if (hadText || quoted) argv.push_back(argument);
    }
    return true;
}
}  // namespace DesktopExec
