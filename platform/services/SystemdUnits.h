#pragma once
// The machine's own service manager, where systemd runs the machine: an
// installed service is also handed to it as a unit file, so that it starts at
// boot (automatic start type: the unit is enabled) and comes back after a
// crash (Restart=on-failure), under the account its record names. Starts and
// stops then go through systemctl; the service itself still holds its pid-file
// lock, so one instance per service and the status read from the lock hold on
// both roads.
//
// The road is taken when PID 1 is systemd and the machine root is "/". Tests
// take it with the switch TESSALY_TEST_SYSTEMD=1 and a stand-in `systemctl`
// first on PATH (never through the machine root). Elsewhere services are
// supervised by the layer itself, and the unit file is still written under
// <machine root>/etc/systemd/system/ so that it can be checked.

#include <cstdint>
#include <string>
#include <vector>

#include "ServiceTypes.h"

namespace Svc {

// True when installed services are handed to systemd.
bool SystemdRoad();
// <machine root>/etc/systemd/system/<name>.service
std::string UnitFilePath(const std::string& name);
// "<name>.service"
std::string UnitName(const std::string& name);
// The account a unit runs as: "root" for the system account (or none), else
// the login of "DOMAIN\login".
std::string UnitUser(const std::string& account);
// The unit file for the record: Type=simple, the stored command line split
// into args as ExecStart (the service in the foreground), Restart=on-failure,
// KillMode=process (a self-update step outlives the service it replaces),
// User= the record's account.
std::string UnitFileText(const std::string& name, const ServiceConfig& config, const std::vector<std::string>& args);
// Writes the unit file (folders created as needed, mode 0644); 0 or a Windows code.
int32_t WriteUnitFile(const std::string& name, const std::string& text);
// Deletes the unit file; a missing file is not an error.
int32_t RemoveUnitFile(const std::string& name);
// Runs systemctl with the arguments and waits for it: 0 when it succeeded,
// 5 when it refused for lack of rights, 1060 when it does not know the unit,
// 1064 for any other failure.
int32_t Systemctl(const std::vector<std::string>& args);

}  // namespace Svc
