/*
 * Builds a service's registry key and run-file paths by plain joining; the name goes in unchecked,
 * so it must have passed ValidServiceName.
 */
#include "ServicePaths.h"

#include "Places.h"

namespace Svc {

std::string RecordKey(const std::string& name) { return "SYSTEM\\CurrentControlSet\\Services\\" + name; }

std::string RunFolder() { return Places::Runtime(); }

std::string PidFilePath(const std::string& name) { return RunFolder() + name + ".pid"; }
std::string ControlSocketPath(const std::string& name) { return RunFolder() + name + ".ctl"; }
std::string RunningFilePath(const std::string& name) { return RunFolder() + name + ".running"; }

bool ValidServiceName(const std::string& name) {
    if (name.empty() || name.size() > 256 || name == "." || name == "..") return false;
    for (const char c : name) {
        // A "/" would lead out of the run folder, a "\" to a subkey of another record.
        if (c == '/' || c == '\\' || c == '\0') return false;
    }
    return true;
}

}  // namespace Svc
