// Procedures of the window that later work on the control panel fills in:
// the other lists' computed columns and re-reading, and the page commands the
// dispatcher leads to. Until then each one says once per window that it is
// not available yet (the commands by their keys, "(2)" standing for the key
// and its pop-up twin), so that the timers that call them every second do not
// fill the log.
#include "frmServerMain.h"

#include "GlobalsLog.h"

void frmServerMain::NotYetAvailable(const std::string& procedure) {
    if (m_reportedPending.insert(procedure).second) Globals::LogNotYetAvailable(procedure);
}

