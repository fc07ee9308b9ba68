#pragma once
// What the soak reads off the site's machines and does on them, beside the
// programs' own work: the control panel's event loop run a while, a
// machine's wall clock as its programs read it, a link's state as its host's
// kernel says, a process's state and program file, the Access windows on a
// workstation's display and a click on one's close button.

#include <sys/types.h>

#include <string>
#include <vector>

#include "DesktopWindows.h"
#include "SoakProcess.h"

class SiteNetwork;
class SoakWorkstation;

namespace SiteProbes {
// Runs the event loop of this process (the control panel's link) a while.
void Pump(int ms);
// Whether the machine's clock, as a program of the environment reads it
// (through its clock-step library), is the step off the soak's own (a few
// seconds' room); scratch: a file for the reading.
bool ClockAt(const SoakProcess::Environment& env, const std::string& scratch, long long step);
// Whether the host's link is up, as its own kernel says.
bool LinkIsUp(const SiteNetwork& network, int host);
// The process's state letter ('T': stopped), '?' when it does not run.
char StateOf(pid_t pid);
// Whether the process runs a program file that is still in place (not one an upgrade replaced).
bool RunsCurrentProgram(pid_t pid);
// The Access windows open on the workstation's display.
std::vector<Desktop::WindowHandle> AccessWindows(const SiteNetwork& network, SoakWorkstation& workstation);
// A user closes the Access window, as a click on its close button does.
void CloseAccessWindow(const SiteNetwork& network, SoakWorkstation& workstation, Desktop::WindowHandle window);
}  // namespace SiteProbes
