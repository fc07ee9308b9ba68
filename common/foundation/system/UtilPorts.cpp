/*
 * Takes each port from the environment again at every call, and falls back to the default unless
 * the text is a decimal number in range.
 */
#include "UtilPorts.h"

#include <cstdlib>
#include <string>

namespace Util {
namespace {
int32_t PortFromEnvironment(const char* name, int32_t defaultPort) {
    const char* text = std::getenv(name);
    if (!text || !*text) return defaultPort;
    try {
        size_t used = 0;
        const long value = std::stol(text, &used, 10);
        // "80x" stops stol after 2 of its 3 characters, so trailing text gives the default as
        // well.
        if (used != std::string(text).size() || value < 1 || value > 65535) return defaultPort;
        return static_cast<int32_t>(value);
    } catch (...) {
        return defaultPort;
    }
}
}  // namespace

int32_t ServerPort() { return PortFromEnvironment("TESSALY_SERVER_PORT", DefaultServerPort); }
int32_t LocalPort() { return PortFromEnvironment("TESSALY_LOCAL_PORT", DefaultLocalPort); }
}  // namespace Util
