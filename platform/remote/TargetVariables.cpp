/*
 * Looks up the panel's environment variable for one computer and splits its text into a map of
 * names and values. The map stays empty when the variable is unset or when the root check on the
 * panel's own machine folder fails.
 */
#include "TargetVariables.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "FolderTrust.h"

namespace TargetVariables {
namespace {
constexpr const char* VariablePrefix = "TESSALY_";
constexpr const char* PanelPrefix = "TESSALY_REMOTE_ENV_";
// Whether the panel runs on a machine root of a test's own (see the header).
bool OnATestsMachine() {
    // Without root's rights the folder check is skipped.
    if (::geteuid() != 0) return true;
    const char* root = std::getenv("TESSALY_ROOT");
    // Trailing slashes go first, so "/tmp/ws1/" is checked as "/tmp/ws1", while "/" becomes empty
    // and is refused like an unset variable.
    std::string folder = root != nullptr ? root : "";
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return !folder.empty() && FolderTrust(0).WhyUntrusted(folder).empty();
}
}  // namespace

std::string VariableName(const std::string& computer) {
    std::string name = PanelPrefix;
    // isalnum is undefined for negative values, hence the cast.
    for (const char c : computer) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

std::map<std::string, std::string> For(const std::string& computer) {
    std::map<std::string, std::string> variables;
    const char* given = std::getenv(VariableName(computer).c_str());
    if (given == nullptr || !OnATestsMachine()) return variables;
    const std::string text = given;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const auto equals = line.find('=');
        // The first "=" splits the line, so a value may contain more of them; a repeated name
        // keeps its last value.
        if (equals != std::string::npos && line.rfind(VariablePrefix, 0) == 0)
            variables[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    return variables;
}
}  // namespace TargetVariables
