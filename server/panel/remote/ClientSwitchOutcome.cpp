/*
 * Reduces a finished command to one Windows code. The exit status decides first, and standard
 * error is read only for status 1; its lines are then tried from the top, and the first that
 * yields a code ends the search.
 */
#include "ClientSwitchOutcome.h"

#include <regex>
#include <string>

#include "GlobalsErrors.h"

namespace ClientSwitchOutcome {
namespace {
constexpr int ClientSwitchFailed = 1;

// "Error installing service: The specified service already exists." and its
// kin; the text is whatever follows the first ": " after the verb phrase.
int32_t CodeOfErrorLine(const std::string& line) {
    static const std::regex errorLine(R"(Error [A-Za-z ]+: (.+))");
    std::smatch match;
    if (!std::regex_search(line, match, errorLine)) return -1;
    return Win32::ErrorCodeOfText(match[1].str());
}
}  // namespace

int32_t CodeOf(const CommandResult& result) {
    if (result.ExitStatus == 0) return 0;
    if (result.ExitStatus != ClientSwitchFailed) return ProcessTerminatedUnexpectedly;
    size_t start = 0;
    const std::string& text = result.Stderr;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // For a last line without a newline, end is text.size(), so start passes the size and the
        // loop ends.
        start = end + 1;
        if (line.find("Service is not installed") != std::string::npos) return ServiceNotInstalled;
        if (line.find("Service is already installed") != std::string::npos) return ServiceExists;
        const int32_t code = CodeOfErrorLine(line);
        // Zero or a negative code names no failure, so the search goes on to the next line.
        if (code > 0) return code;
    }
    return ProcessTerminatedUnexpectedly;
}
}  // namespace ClientSwitchOutcome
