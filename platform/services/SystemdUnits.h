#pragma once
// The machine's own service manager, where systemd runs the machine: an
// installed service is also handed to it as a unit file, so that it starts at
// boot (automatic start type: the unit is enabled) and comes back after a
// crash (Restart=on-failure), under the account its record names. Starts and
// stops then go through systemctl; the service itself still holds its pid-file
// lock, so one instance per service and the status read from the lock hold on
// both roads.
//
// A unit that a package installed (<machine root>/lib/systemd/system/ or
// usr/lib/systemd/system/) is the package's: the layer then writes none of
// its own and removes none, so that the package's unit and the
// administrator's drop-ins beside it stay in force. Otherwise the layer
// writes its own into <machine root>/etc/systemd/system/, marked by its first
// line, and removes only a file that carries that mark.
//
// The road is taken when PID 1 is systemd and the machine root is "/". Tests
// take it with the switch TESSALY_TEST_SYSTEMD=1 and stand-ins for `systemctl`
// and `systemd-run` first on PATH (never through the machine root). Elsewhere
// services are supervised by the layer itself, and the unit file is still
// written so that it can be checked.

#include <cstdint>
#include <string>
#include <vector>

#include "ServiceTypes.h"

namespace Svc {

// True when installed services are handed to systemd.
bool SystemdRoad();
// <machine root>/etc/systemd/system/<name>.service
std::string UnitFilePath(const std::string& name);
// The unit a package installed for the service, "" when there is none.
std::string PackagedUnitPath(const std::string& name);
// "<name>.service"
std::string UnitName(const std::string& name);
// The account a unit runs as: "root" for the system account (or none), else
// the login of "DOMAIN\login".
std::string UnitUser(const std::string& account);
// The unit file for the record, its first line the layer's mark. With the
// program's template: the template, its "@COMMAND@" the stored command line
// split into args (the service in the foreground) and its "@FOLDER@" the
// program's folder. Without one: Type=simple, that command line as ExecStart,
// Restart=on-failure, User= the record's account.
std::string UnitFileText(const std::string& name, const ServiceConfig& config, const std::vector<std::string>& args);
// Writes the unit file (folders created as needed, mode 0644); 0 or a Windows code.
int32_t WriteUnitFile(const std::string& name, const std::string& text);
// Deletes the unit file the layer wrote; a missing file, or one that is not
// the layer's, is left as it is without an error.
int32_t RemoveUnitFile(const std::string& name);

// <machine root>/etc/systemd/system/<name>.service.d/<file>
std::string DropInPath(const std::string& name, const std::string& file);
// Writes a drop-in that lets the service write to the folders named besides
// those of its unit (a folder that is missing when the service starts is
// skipped); no folders removes the drop-in. Reloaded on the systemd road.
// 0 or a Windows code.
int32_t SetWritableFolders(const std::string& name, const std::string& file, const std::vector<std::string>& folders);

// Runs systemctl with the arguments and waits for it: 0 when it succeeded,
// 5 when it refused for lack of rights, 1060 when it does not know the unit,
// 1064 for any other failure.
int32_t Systemctl(const std::vector<std::string>& args);
// Runs argv as a transient service unit of that name (systemd-run), outside
// the unit of the service that asks: a stop of the service's unit ends every
// process in it. 0 once the unit has started, 1064 when it could not be.
int32_t RunAsUnit(const std::string& unit, const std::vector<std::string>& argv);

}  // namespace Svc
