#include "Places.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "MachineRoot.h"

namespace Places {

std::string Executable() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) {
        if (length == 0) errno = ENOENT;
        return {};
    }
    std::string path(buffer, static_cast<size_t>(length));
    // An executable replaced or deleted while it runs (the self-update does
    // both) is reported with this suffix; the process still is the program at
    // its path, and its log and folder stay where they were.
    static constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.erase(path.size() - deleted.size());
    return path;
}

std::string Programs() {
    const std::string self = Executable();
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string("./") : self.substr(0, slash + 1);
}

std::string InstalledPrograms() { return MachineRoot::Under(ProgramsBelowRoot); }

bool Installed() {
    const std::string folder = Programs();
    return folder == InstalledPrograms() || folder == std::string("/") + ProgramsBelowRoot;
}

std::string Command(const std::string& program) { return MachineRoot::Under(CommandsBelowRoot) + program; }

std::string State() { return Installed() ? MachineRoot::Under(StateBelowRoot) : Programs(); }

std::string Logs() { return Installed() ? MachineRoot::Under(LogsBelowRoot) : Programs(); }

std::string DefaultRepository() { return State() + "Frontends/"; }

std::string MachineData() { return MachineRoot::Under(StateBelowRoot); }

std::string Settings() { return MachineRoot::Under(SettingsBelowRoot); }

std::string Runtime() { return MachineRoot::Under(RuntimeBelowRoot); }

std::string EarlierPrograms() { return MachineRoot::Under(EarlierProgramsBelowRoot); }

}  // namespace Places
