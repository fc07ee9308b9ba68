#pragma once
// Where the system's files are. This table is the one place that decides it;
// the programs ask these functions, scripts/package asks the build's
// tessaly-places tool (data/tools), which prints them, and the tests ask here:
//
//   place                          installed                          development run
//   programs, help, templates,     <root>usr/lib/access-tessaly/      the executable's own folder
//     icons, modules, TessalyAsUser
//   commands an administrator      <root>usr/bin/QAVServer, QAVClient (links to the programs)
//     or a user types
//   state: the default repository  <root>var/lib/access-tessaly/      the executable's own folder
//     (Frontends/), records
//   logs                           <root>var/log/access-tessaly/      the executable's own folder
//   machine data of a workstation  <root>var/lib/access-tessaly/ (both)
//     (its database, the versions it keeps, users' shared copies)
//   settings and keys              <root>etc/access-tessaly/ (both)
//   pid files, control sockets     <root>run/access-tessaly/ (both)
//
// <root> is the machine root (MachineRoot.h). A program runs installed when
// its executable lies in a folder usr/lib/access-tessaly/, the machine's own
// or the one below the machine root; anywhere else (a build's bin folder, the
// folder a test or scripts/demo links the build into) it is a development run,
// and what the system keeps "beside the executable" stays beside it, as it
// always has: its log, the default repository, a workstation database of its
// own. An installation made before this layout kept its programs, logs and
// repository in <root>opt/access-tessaly/ and a workstation's data in
// <root>var/lib/Access Tessaly/ and <root>opt/Access Tessaly/ (Earlier*):
// only the upgrade's take-over looks there.

#include <string>

namespace Places {
// The places below the machine root, as a package installs them (no leading
// "/", a trailing "/").
inline constexpr const char* ProgramsBelowRoot = "usr/lib/access-tessaly/";
inline constexpr const char* CommandsBelowRoot = "usr/bin/";
inline constexpr const char* StateBelowRoot = "var/lib/access-tessaly/";
inline constexpr const char* LogsBelowRoot = "var/log/access-tessaly/";
inline constexpr const char* SettingsBelowRoot = "etc/access-tessaly/";
inline constexpr const char* RuntimeBelowRoot = "run/access-tessaly/";
// The name systemd's StateDirectory=, LogsDirectory= and RuntimeDirectory=
// take for the three folders above (relative to /var/lib, /var/log and /run).
inline constexpr const char* SystemdDirectoryName = "access-tessaly";
// Where an earlier installation kept the programs, their logs and the
// default repository, and a workstation its database and versions.
inline constexpr const char* EarlierProgramsBelowRoot = "opt/access-tessaly/";
inline constexpr const char* EarlierCommonDataBelowRoot = "var/lib/";
inline constexpr const char* EarlierProgramFilesBelowRoot = "opt/";
// The system group the server package makes for the administrators, the
// "Administrators Group" of a new installation.
inline constexpr const char* AdministratorsGroup = "access-tessaly";
// Below the machine data folder: the workstation's own folder, named as the
// system has always named it (the server names folders below it too).
inline constexpr const char* WorkstationFolder = "Access Tessaly/Client/";

// The running executable's full path, "" when it cannot be told (errno says
// why). An executable replaced while it runs is still named by its path.
std::string Executable();
// The executable's folder, with a trailing "/" ("./" when it cannot be told).
std::string Programs();
// <root>usr/lib/access-tessaly/
std::string InstalledPrograms();
// True when the executable runs from an installed program folder.
bool Installed();
// The commands on the PATH: <root>usr/bin/<program>.
std::string Command(const std::string& program);
// The state folder: installed <root>var/lib/access-tessaly/, else Programs().
std::string State();
// The log folder: installed <root>var/log/access-tessaly/, else Programs().
std::string Logs();
// State() + "Frontends/": the repository where the setting names none.
std::string DefaultRepository();
// The workstation's machine-wide data: what the system calls Program Files
// and the common application data folder, <root>var/lib/access-tessaly/.
std::string MachineData();
// <root>etc/access-tessaly/
std::string Settings();
// <root>run/access-tessaly/
std::string Runtime();
// <root>opt/access-tessaly/
std::string EarlierPrograms();
}  // namespace Places
