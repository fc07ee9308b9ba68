/*
 * Sends log entries to the systemd journal as a list of NAME=value strings. Send returns early
 * unless Active holds, then puts its three fixed fields before those of the caller that pass
 * ValidName.
 */
#include "SystemdJournal.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <cstdlib>

namespace Svc::SystemdJournal {
namespace {
bool ValidName(const std::string& name) {
    // The journal keeps names with a leading underscore for fields it adds itself.
    if (name.empty() || name.front() == '_') return false;
    for (const char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}
}  // namespace

bool Active() {
    // Worked out once, on the first call; later changes to the environment go unseen.
    static const bool active = [] {
        const char* unit = std::getenv("INVOCATION_ID");
        struct stat info {};
        return unit != nullptr && *unit != '\0' && ::stat("/run/systemd/journal/socket", &info) == 0;
    }();
    return active;
}

void Send(int priority, const std::string& identifier, const std::string& message, const Fields& fields) {
    if (!Active()) return;
    std::vector<std::string> entries{"MESSAGE=" + message, "PRIORITY=" + std::to_string(priority),
                                     "SYSLOG_IDENTIFIER=" + identifier};
    for (const auto& [name, value] : fields)
        if (ValidName(name) && !value.empty()) entries.push_back(name + "=" + value);
    std::vector<iovec> vector;
    vector.reserve(entries.size());
    // The vectors point into the strings, so entries must stay unchanged until the send returns.
    for (std::string& entry : entries) vector.push_back({entry.data(), entry.size()});
    ::sd_journal_sendv(vector.data(), static_cast<int>(vector.size()));
}
}  // namespace Svc::SystemdJournal
