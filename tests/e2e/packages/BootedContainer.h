#pragma once
// A container booted with systemd on a machine's root (systemd-nspawn -b, in
// the machine's namespaces and network): its own init and units, as a
// Debian machine boots. The machine's root loses its own /dev, /proc, /run
// and /tmp for it (commands then run in the container). It runs in a
// control group of its own, and ends with this object (or with the machine,
// should that go first).

#include <memory>
#include <string>
#include <vector>

#include "ControlGroupOfItsOwn.h"
#include "OverlayMachine.h"
#include "support/ChildProcess.h"
#include "support/TestProcess.h"

class BootedContainer {
public:
    explicit BootedContainer(const OverlayMachine& machine);
    BootedContainer(const BootedContainer&) = delete;
    BootedContainer& operator=(const BootedContainer&) = delete;

    // True once systemd in it has finished booting (running or degraded);
    // Why() says what went wrong otherwise.
    bool Booted() const { return m_init != 0; }
    const std::string& Why() const { return m_why; }
    // Runs a shell command as root inside the container, both output streams
    // together; its sqlite3 runs as SqliteShellCommand() says.
    ChildResult Run(const std::string& command) const;
    // The main process of a unit as the container knows it, 0 when it runs none.
    int MainPid(const std::string& unit) const;

private:
    // Declared first: the group goes once the container has.
    ControlGroupOfItsOwn m_group;
    std::unique_ptr<TestProcess> m_nspawn;
    int m_init = 0;
    std::string m_why;
};
