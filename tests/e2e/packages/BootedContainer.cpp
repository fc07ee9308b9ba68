/*
 * Boots systemd in a container on a machine's root and runs commands inside it. The constructor
 * goes step by step: it clears the machine's mounts, starts systemd-nspawn in the control group
 * m_group, finds the container's init and waits until the boot is done. A step that fails leaves
 * its reason in m_why and m_init at 0. Run() enters the namespaces of the process m_init, so it
 * works only after that pid is found; MainPid() goes through Run().
 */
#include "BootedContainer.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "support/SqliteShell.h"

namespace {
// The parent of a process, 0 when it has gone.
int ParentOf(int pid) {
    // A process that has gone has no status file: the loop then makes no pass and 0 is returned.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("PPid:", 0) == 0) return std::stoi(line.substr(5));
    return 0;
}

std::string CommandOf(int pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The container's init: a "systemd" whose parent or grandparent is nspawn.
int InitBelow(int nspawn) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only names made of digits are processes; std::stoi would throw on others, such as
        // "self".
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        if (CommandOf(pid) != "systemd") continue;
        const int parent = ParentOf(pid);
        if (parent == nspawn || ParentOf(parent) == nspawn) return pid;
    }
    return 0;
}
}  // namespace

BootedContainer::BootedContainer(const OverlayMachine& machine) {
    // systemd-nspawn mounts the container's /dev, /proc, /run and /tmp itself.
    const std::string root = machine.RootBeside();
    const ChildResult bare = machine.RunBeside("umount -R " + root + "/dev " + root + "/proc " + root + "/run " + root +
                                               "/tmp");
    if (bare.ExitCode != 0) {
        m_why = "the machine's own mounts could not be taken off its root: " + bare.Output;
        return;
    }
    std::vector<std::string> argv = machine.Beside();
    argv.insert(argv.end(), {"systemd-nspawn", "--quiet", "--register=no", "--keep-unit", "--console=passive",
                             "--link-journal=no", "--directory=" + machine.RootBeside(), "--boot"});
    // Its own /tmp would hide a checkout in the real /tmp: laid over it as
    // before the boot, with the same changes.
    if (const std::string checkout = OverlayMachine::CheckoutBelowTmp(); !checkout.empty())
        argv.insert(argv.end() - 1, "--overlay=" + checkout + ":" + machine.CheckoutUpperBeside() + ":" + checkout);
    if (!m_group.Made()) {
        m_why = m_group.Why();
        return;
    }
    // A child begins in its parent's control group, so the process has to be created inside this
    // callback; --keep-unit then leaves the container there.
    m_group.StartIn([&] {
        m_nspawn = std::make_unique<TestProcess>("/usr/bin/nsenter",
                                                 std::vector<std::string>(argv.begin() + 1, argv.end()));
    });
    // Asked a second time because StartIn() reports a group it could not enter only through
    // Made().
    if (!m_group.Made()) {
        m_why = m_group.Why();
        return;
    }
    int nspawn = 0;
    // The first child of the nsenter process is taken as nspawn. Child and init appear with a
    // delay, so both are looked up anew in each round.
    if (!m_nspawn->Started() || !WaitUntil([&] {
            std::ifstream children("/proc/" + std::to_string(m_nspawn->Pid()) + "/task/" +
                                   std::to_string(m_nspawn->Pid()) + "/children");
            return static_cast<bool>(children >> nspawn) && (m_init = InitBelow(nspawn)) != 0;
        }, std::chrono::seconds(60))) {
        m_why = "systemd-nspawn did not start the container's init";
        m_init = 0;
        return;
    }
    // Its bus comes up a moment after its init; then it says when the boot is done.
    ChildResult state;
    // While the bus is down the command fails at once and is repeated; later --wait holds it until
    // the boot ends. "degraded" counts too: the boot is over, though some unit failed.
    const bool booted = WaitUntil([&] {
        state = Run("timeout 180 systemctl is-system-running --wait");
        return state.Output.rfind("running", 0) == 0 || state.Output.rfind("degraded", 0) == 0;
    }, std::chrono::seconds(180));
    if (!booted) {
        m_why = "the container did not finish booting: " + state.Output;
        m_init = 0;
    }
}

ChildResult BootedContainer::Run(const std::string& command) const {
    // Root and working directory are those of init (-r, -w), and env -i keeps the test's own
    // environment out.
    return RunChild({"nsenter", "-t", std::to_string(m_init), "-m", "-u", "-i", "-n", "-p", "-C", "-r", "-w", "--",
                     "/usr/bin/env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "LANG=C.UTF-8",
                     "DEBIAN_FRONTEND=noninteractive", "/bin/sh", "-c", SqliteShellFunction() + command + " 2>&1"});
}

int BootedContainer::MainPid(const std::string& unit) const {
    const ChildResult shown = Run("systemctl show --property=MainPID --value " + unit);
    // "812\n" gives 812; output that does not start with a number makes std::stoi throw and counts
    // as 0.
    try {
        return std::stoi(shown.Output);
    } catch (...) {
        return 0;
    }
}
