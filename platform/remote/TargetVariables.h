#pragma once
// The TESSALY_* variables the programs run as root on a workstation get:
// the panel's own, never the login's (whose start-up files any program of
// the login may change). A real workstation gets none (its machine root is
// "/"); tests, whose workstations share one machine, name each one's
// machine root, ports and time scale in the panel's environment:
//
//   TESSALY_REMOTE_ENV_<computer>="TESSALY_ROOT=/tmp/ws1/\nTESSALY_LOCAL_PORT=40001"
//
// with every character of the computer's name other than a letter or a
// digit written as "_" (127.0.0.2 is TESSALY_REMOTE_ENV_127_0_0_2), one
// NAME=value per line. Names that do not begin with TESSALY_ are ignored.
//
// They place root's programs on the workstation (where the client is
// installed and run as root), so a panel running as root takes them only on
// a machine of a test's own: a TESSALY_ROOT other than "/" that is root's own
// folder (FolderTrust). A real panel, or one started with another user's
// environment, hands the workstations none.

#include <map>
#include <string>

namespace TargetVariables {
// The name of the panel's variable for the computer.
std::string VariableName(const std::string& computer);
// The variables for the computer; empty when the panel names none.
std::map<std::string, std::string> For(const std::string& computer);
}  // namespace TargetVariables
