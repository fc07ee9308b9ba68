#pragma once
// The journal of the machine, where systemd runs a service: each entry with
// its priority (syslog's levels), the program as its identifier and fields an
// administrator can filter on (`journalctl -u QAVServer WORKSTATION=DESK01`).
// Written only while systemd runs this process as a unit (INVOCATION_ID in
// its environment) and the journal's socket is there; elsewhere nothing is
// sent and Active() is false.

#include <string>
#include <utility>
#include <vector>

namespace Svc::SystemdJournal {
using Fields = std::vector<std::pair<std::string, std::string>>;
bool Active();
// priority: LOG_ERR, LOG_WARNING, LOG_INFO, LOG_DEBUG ... Field names are
// upper case letters, digits and "_" (others are left out); empty values
// are left out.
void Send(int priority, const std::string& identifier, const std::string& message, const Fields& fields);
}  // namespace Svc::SystemdJournal
