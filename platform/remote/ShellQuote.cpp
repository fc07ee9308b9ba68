/*
 * Builds one shell line from an argument vector, quoting each argument separately.
 */
#include "ShellQuote.h"

namespace ShellQuote {
std::string Quote(const std::string& argument) {
    std::string quoted = "'";
    for (const char c : argument) {
        // For example, it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string Join(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& argument : argv) {
        // Even an empty argument adds '', so line is empty only before the first.
        if (!line.empty()) line += ' ';
        line += Quote(argument);
    }
    return line;
}
}  // namespace ShellQuote
