#pragma once
// Stand-ins for systemd's commands, for tests of the road the service layer
// takes where systemd runs the machine (TESSALY_TEST_SYSTEMD=1 with these
// first on PATH): each records its arguments, one call a line, in the calls
// file. `systemctl start <unit>` starts the ExecStart of the layer's unit
// file under $TESSALY_ROOT, detached, as systemd would; `systemd-run ... --
// <command>` starts the command detached, as a unit of its own would run.

#include <sys/stat.h>

#include <map>
#include <string>

#include "support/FileText.h"

// Writes both into bin; the variables that put them on the road.
inline std::map<std::string, std::string> WriteSystemdStandIns(const std::string& bin, const std::string& calls) {
    ::mkdir(bin.c_str(), 0755);
    WriteFileText(bin + "/systemctl",
                  "#!/bin/sh\n"
                  "echo \"$*\" >> \"" + calls + "\"\n"
                  "if [ \"$1\" = start ]; then\n"
                  "  line=$(sed -n 's/^ExecStart=//p' \"$TESSALY_ROOT/etc/systemd/system/$2\")\n"
                  "  eval \"setsid $line\" </dev/null >/dev/null 2>&1 &\n"
                  "fi\n");
    WriteFileText(bin + "/systemd-run",
                  "#!/bin/sh\n"
                  "echo \"systemd-run $*\" >> \"" + calls + "\"\n"
                  "while [ \"$1\" != -- ]; do shift; done\n"
                  "shift\n"
                  "setsid \"$@\" </dev/null >/dev/null 2>&1 &\n");
    ::chmod((bin + "/systemctl").c_str(), 0755);
    ::chmod((bin + "/systemd-run").c_str(), 0755);
    return {{"TESSALY_TEST_SYSTEMD", "1"}, {"PATH", bin + ":" + std::getenv("PATH")}};
}
