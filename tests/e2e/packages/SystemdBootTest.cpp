// Each package installed into a machine root as an image builder installs it
// (dpkg --root: registered and enabled, nothing started), then that root
// booted with systemd (systemd-nspawn): the service starts at boot inside its
// sandbox and does its work there, which cannot write its programs; it tells
// systemd when it is ready (a start returns once it answers), what it serves
// (its status line) and that its loop turns (a stopped loop is restarted by
// the watchdog); its lines reach the journal with their fields; a stop ends
// it with its children, an upgrade starts it again, and a purge leaves the
// firewall's ruleset loading. An installation of the earlier layout upgraded
// keeps its repository, moved to /var/lib. Needs root and systemd-nspawn
// (scripts/install-deps installs it); skipped with a message otherwise.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "BootedContainer.h"
#include "PackagedMachine.h"
#include "ReadmeBlock.h"
#include "support/MachineRootPlaces.h"

using namespace std::chrono_literals;

namespace {
constexpr const char* Server = PackageBuilds::Server;
constexpr const char* Client = PackageBuilds::Client;

std::string SkipReason() {
    if (::geteuid() != 0) return "needs root: a copy of the machine booted in a container";
    if (Shell("command -v systemd-nspawn").ExitCode != 0) return "systemd-nspawn is not installed";
    return {};
}

// The package installed into the machine's root from beside it, as image
// builders do (the first build, or the earlier layout's package); its starts
// allowed once the machine runs.
void InstallIntoTheRoot(const PackagedMachine& machine, const std::string& package,
                        const std::string& first = std::string()) {
    machine.SetPolicy(0);
    ASSERT_TRUE(machine.Put(PackageBuilds::Package(package, "2"), "/root/2.deb"));
    std::string output;
    ASSERT_TRUE(machine.InstallIntoTheRoot(first.empty() ? PackageBuilds::Package(package, "1") : first, output))
        << output;
    ASSERT_TRUE(Contains(output, "not started: installed into " + machine.RootBeside())) << output;
}

// A process put into the unit's control group ends with the unit's stop;
// the unit stops, and the upgrade to the second build starts it again.
void StopsWithItsChildrenAndRestartsOnUpgrade(const BootedContainer& box, const std::string& unit) {
    const int main = box.MainPid(unit);
    ASSERT_GT(main, 0);
    // (Where the unified hierarchy is mounted depends on the host's layout.)
    ChildResult step = box.Run("group=$(sed -n 's/^0:://p' /proc/" + std::to_string(main) + "/cgroup); "
                               "hierarchy=$(findmnt -n -t cgroup2 -o TARGET | head -n 1); "
                               "sleep 1000 </dev/null >/dev/null 2>&1 & echo $! > $hierarchy$group/cgroup.procs && "
                               "echo $!");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    const std::string child = step.Output.substr(0, step.Output.find('\n'));
    step = box.Run("systemctl stop " + unit);
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    // Killed with the unit, the child is gone once whoever adopted it reaps it.
    EXPECT_TRUE(WaitUntil([&] { return box.Run("kill -0 " + child).ExitCode != 0; }, 10s))
        << "the unit's child outlived its stop";
    EXPECT_NE(box.Run("systemctl is-active --quiet " + unit).ExitCode, 0);

    ASSERT_EQ(box.Run("systemctl start " + unit).ExitCode, 0);
    const int before = box.MainPid(unit);
    step = box.Run("dpkg -i /root/2.deb");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    EXPECT_TRUE(WaitUntil([&] {
        const int after = box.MainPid(unit);
        return after > 0 && after != before;
    }, 30s)) << step.Output;
    EXPECT_EQ(box.Run("systemctl is-active " + unit).Output, "active\n");
}

// A start returns once the service answers on its port; its status line
// says what it serves.
void StartsReadyAndSaysWhatItServes(const BootedContainer& box, const std::string& unit, int port,
                                    const std::string& status) {
    const ChildResult started =
        box.Run("systemctl restart " + unit + " && timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/" +
                std::to_string(port) + "' && echo answered");
    EXPECT_TRUE(Contains(started.Output, "answered")) << started.Output;
    EXPECT_TRUE(WaitUntil([&] {
        return Contains(box.Run("systemctl status --no-pager " + unit).Output, "Status: \"") &&
               Contains(box.Run("systemctl show -p StatusText --value " + unit).Output, status);
    }, 30s)) << box.Run("systemctl status --no-pager " + unit).Output;
}

// The running service, in its own mount namespace, cannot write its
// programs (nor, with settingsReadOnly, the machine settings that name what
// root runs outside its sandbox), and can write its state; systemd rates its
// sandbox at 2.5 or better.
void CannotWriteItsPrograms(const BootedContainer& box, const std::string& unit, bool settingsReadOnly) {
    const std::string inside = "nsenter -t " + std::to_string(box.MainPid(unit)) + " -m -- ";
    std::vector<std::string> refused = {"touch -c /usr/lib/access-tessaly/" + unit.substr(0, unit.find('.')),
                                        "touch /usr/lib/access-tessaly/.written", "touch /usr/bin/.written"};
    if (settingsReadOnly) refused.push_back("touch -c /etc/access-tessaly/HKLM.db");
    for (const std::string& write : refused) {
        const ChildResult tried = box.Run(inside + write);
        EXPECT_NE(tried.ExitCode, 0) << write;
        EXPECT_TRUE(Contains(tried.Output, "Read-only file system")) << write << ": " << tried.Output;
    }
    const ChildResult own = box.Run(inside + "sh -c 'touch /var/lib/access-tessaly/.written && "
                                             "rm /var/lib/access-tessaly/.written'");
    EXPECT_EQ(own.ExitCode, 0) << own.Output;
    const ChildResult rated = box.Run("systemd-analyze security --no-pager " + unit);
    std::smatch figure;
    const std::regex overall("Overall exposure level for [A-Za-z.]+: ([0-9.]+)");
    ASSERT_TRUE(std::regex_search(rated.Output, figure, overall)) << rated.Output;
    EXPECT_LE(std::stod(figure[1]), 2.5) << rated.Output;
}

// A service whose loop stops turning (SIGSTOP) misses the watchdog and is
// started again; the test's drop-in shortens the unit's WatchdogSec.
void TheWatchdogRestartsAStoppedLoop(const BootedContainer& box, const std::string& unit) {
    const std::string folder = "/etc/systemd/system/" + unit + ".d";
    ASSERT_EQ(box.Run("mkdir -p " + folder + " && printf '[Service]\\nWatchdogSec=3s\\n' > " + folder +
                      "/watchdog-test.conf && systemctl daemon-reload && systemctl restart " + unit)
                  .ExitCode,
              0);
    const int stopped = box.MainPid(unit);
    ASSERT_GT(stopped, 0);
    ASSERT_EQ(box.Run("kill -STOP " + std::to_string(stopped)).ExitCode, 0);
    EXPECT_TRUE(WaitUntil([&] {
        const int now = box.MainPid(unit);
        return now > 0 && now != stopped;
    }, 60s)) << box.Run("systemctl status --no-pager " + unit + "; journalctl -b --no-pager -u " + unit).Output;
    EXPECT_TRUE(Contains(box.Run("journalctl -b --no-pager -u " + unit).Output, "Watchdog timeout"));
    EXPECT_EQ(box.Run("rm " + folder + "/watchdog-test.conf && systemctl daemon-reload && systemctl restart " + unit)
                  .ExitCode,
              0);
}

// The values the service's journal entries carry in the field.
std::string JournalValuesOf(const BootedContainer& box, const std::string& unit, const std::string& field) {
    return box.Run("journalctl -b --no-pager -u " + unit + " -F " + field).Output;
}

// The README's ruleset loads while the package's rules are there and once
// the package is purged (checked in the machine's own network, beside the
// container).
void APurgeLeavesTheRulesetLoading(const PackagedMachine& machine, const BootedContainer& box,
                                   const std::string& package) {
    WriteFileText(machine.Outside("/etc/nftables.conf"), "flush ruleset\n" + ReadmeBlock("table inet filter {"));
    const std::string check = "chroot " + Quoted(machine.RootBeside()) + " nft -c -f /etc/nftables.conf";
    ChildResult checked = machine.RunBeside(check);
    EXPECT_EQ(checked.ExitCode, 0) << checked.Output;
    const ChildResult purged = box.Run("dpkg --purge " + package);
    ASSERT_EQ(purged.ExitCode, 0) << purged.Output;
    EXPECT_FALSE(machine.Has("/etc/access-tessaly/" + std::string(package == Server ? "QAVServer" : "QAVClient") +
                             ".nft"));
    checked = machine.RunBeside(check);
    EXPECT_EQ(checked.ExitCode, 0) << checked.Output;
}
}  // namespace

TEST(SystemdBoot, TheServerStartsAtBootAndServesFromItsSandbox) {
    if (const std::string why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(PackageBuilds::Build({"1", "2"}));
    PackagedMachine machine;
    if (!machine.Ready()) GTEST_SKIP() << "no copy of the machine to boot: " << machine.Why();
    ASSERT_NO_FATAL_FAILURE(InstallIntoTheRoot(machine, Server));
    BootedContainer box(machine);
    ASSERT_TRUE(box.Booted()) << box.Why();

    EXPECT_EQ(box.Run("systemctl is-active QAVServer.service").Output, "active\n")
        << box.Run("systemctl status QAVServer.service; journalctl -b -u QAVServer.service").Output;
    EXPECT_EQ(box.Run("grep NoNewPrivs /proc/$(systemctl show -p MainPID --value QAVServer.service)/status").Output,
              "NoNewPrivs:\t1\n");
    // Its work from the sandbox: the repository made, a workstation (the
    // build's program on a machine root of its own) logged in and recorded.
    const std::string repository = MachineRootPlaces::State("/") + "Frontends/Frontends.mdb";
    ASSERT_TRUE(WaitUntil([&] { return machine.Has(repository); }, 30s))
        << machine.Log("QAVServer");
    const std::string bin = std::getenv("TESSALY_BIN_DIR");
    const std::string database = Quoted(MachineRootPlaces::WorkstationDatabase("/root/ws"));
    ChildResult step = box.Run(
        "mkdir -p " + Quoted(MachineRootPlaces::Workstation("/root/ws")) + " && "
        "QAVServer -export-site-keys /root/site-keys.db >/dev/null && "
        "TESSALY_ROOT=/root/ws " + Quoted(bin + "/QAVClient") + " -take-site-keys /root/site-keys.db && "
        "cp " + Quoted(bin + "/QAVClientTemplate.mdb") + " " + database + " && sqlite3 -cmd " +
        Quoted(".load " + bin + "/TessalyCollation") + " " + database +
        " \"UPDATE Settings SET ServerAddress = '127.0.0.1'\" && "
        "(TESSALY_ROOT=/root/ws TESSALY_LOCAL_PORT=16400 QT_QPA_PLATFORM=offscreen setsid " +
        Quoted(bin + "/QAVClient") + " -service_mode </dev/null >/dev/null 2>&1 &)");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    EXPECT_TRUE(machine.WaitLog("QAVServer", "Workstation connected", 60s)) << machine.Log("QAVServer");
    // The journal has its lines, the workstation's with its name as a field.
    std::smatch named;
    const std::string log = machine.Log("QAVServer");
    ASSERT_TRUE(std::regex_search(log, named, std::regex("Workstation connected: ([^\r\n]+)"))) << log;
    const std::string workstation = named[1].str();
    EXPECT_TRUE(WaitUntil([&] {
        return Contains(box.Run("journalctl -b --no-pager -u QAVServer.service -o cat " +
                                Quoted("WORKSTATION=" + workstation))
                            .Output,
                        "Workstation connected: " + workstation);
    }, 30s)) << box.Run("journalctl -b --no-pager -o verbose -u QAVServer.service | tail -n 60").Output;
    EXPECT_TRUE(WaitUntil([&] {
        return box.Run("sqlite3 -cmd " + Quoted(".load " + MachineRootPlaces::InstalledPrograms("/") + "TessalyCollation") +
                       " " + repository + " 'SELECT count(*) FROM Workstations'")
                   .Output == "1\n";
    }, 30s));
    EXPECT_TRUE(WaitUntil([&] {
        return Contains(box.Run("systemctl show -p StatusText --value QAVServer.service").Output,
                        "1 workstations and 0 users connected");
    }, 30s)) << box.Run("systemctl status --no-pager QAVServer.service").Output;

    CannotWriteItsPrograms(box, "QAVServer.service", true);
    StartsReadyAndSaysWhatItServes(box, "QAVServer.service", 16378, "repository /var/lib/access-tessaly/Frontends/");
    TheWatchdogRestartsAStoppedLoop(box, "QAVServer.service");
    StopsWithItsChildrenAndRestartsOnUpgrade(box, "QAVServer.service");
    APurgeLeavesTheRulesetLoading(machine, box, Server);
}

TEST(SystemdBoot, TheWorkstationStartsAtBootAndMakesAUsersCopyFromItsSandbox) {
    if (const std::string why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(PackageBuilds::Build({"1", "2"}));
    PackagedMachine machine;
    if (!machine.Ready()) GTEST_SKIP() << "no copy of the machine to boot: " << machine.Why();
    ASSERT_NO_FATAL_FAILURE(InstallIntoTheRoot(machine, Client));
    // Its server at the machine's own address, known before its first start.
    const std::string bin = std::getenv("TESSALY_BIN_DIR");
    const std::string database = Quoted(MachineRootPlaces::WorkstationDatabase("/"));
    ChildResult step = machine.Command("mkdir -p " + Quoted(MachineRootPlaces::Workstation("/")) + " && cp " +
                                       Quoted(bin + "/QAVClientTemplate.mdb") + " " + database + " && sqlite3 -cmd " +
                                       Quoted(".load " + bin + "/TessalyCollation") + " " + database +
                                       " \"UPDATE Settings SET ServerAddress = '127.0.0.1'\"");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    BootedContainer box(machine);
    ASSERT_TRUE(box.Booted()) << box.Why();

    EXPECT_EQ(box.Run("systemctl is-active QAVClient.service").Output, "active\n")
        << box.Run("systemctl status QAVClient.service; journalctl -b -u QAVClient.service").Output;
    // The server (the build's program on a machine root of its own) with a
    // frontend for everyone; a user of the machine whose helper connects:
    // the service makes the user's copy in the user's home, the user's own.
    step = box.Run("mkdir -p /root/srv && (TESSALY_ROOT=/root/srv QT_QPA_PLATFORM=offscreen setsid " +
                   Quoted(bin + "/QAVServer") + " -service_mode </dev/null >/dev/null 2>&1 &)");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    ASSERT_TRUE(WaitUntil([&] { return box.Run("test -e " + Quoted(bin + "/Frontends/Frontends.mdb")).ExitCode == 0; },
                          30s));
    step = box.Run("echo 'the orders' > /root/orders.mdb && " + std::string(ROAD_TOOL_PATH) + " publish " +
                   Quoted(bin + "/Frontends/Frontends.mdb") + " Orders /root/orders.mdb " + TESSALY_BUILD_SOURCE_DIR +
                   "/data/icons/ACCESS.png");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    ASSERT_TRUE(machine.WaitLog("QAVClient", "Download complete", 60s)) << machine.Log("QAVClient");
    step = box.Run("useradd --create-home tessalyuser && mkdir -p /run/user/$(id -u tessalyuser) && "
                   "chown tessalyuser: /run/user/$(id -u tessalyuser) && "
                   "(setsid runuser -u tessalyuser -- env HOME=/home/tessalyuser "
                   "XDG_RUNTIME_DIR=/run/user/$(id -u tessalyuser) QAVClient -service_helper "
                   "</dev/null >/dev/null 2>&1 &)");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    const auto copy = [&] {
        return box.Run("find /home/tessalyuser -name orders.mdb -user tessalyuser").Output;
    };
    EXPECT_TRUE(WaitUntil([&] { return !copy().empty(); }, 60s)) << machine.Log("QAVClient");
    EXPECT_TRUE(WaitUntil([&] {
        return Contains(box.Run("systemctl show -p StatusText --value QAVClient.service").Output, "1 users connected");
    }, 30s)) << box.Run("systemctl status --no-pager QAVClient.service").Output;
    EXPECT_TRUE(Contains(JournalValuesOf(box, "QAVClient.service", "USER"), "\\tessalyuser\n"))
        << box.Run("journalctl -b --no-pager -o verbose -u QAVClient.service | tail -n 60").Output;

    CannotWriteItsPrograms(box, "QAVClient.service", false);
    StartsReadyAndSaysWhatItServes(box, "QAVClient.service", 16379, "users connected");
    TheWatchdogRestartsAStoppedLoop(box, "QAVClient.service");
    StopsWithItsChildrenAndRestartsOnUpgrade(box, "QAVClient.service");
    APurgeLeavesTheRulesetLoading(machine, box, Client);
}

TEST(SystemdBoot, AnUpgradeFromTheEarlierLayoutKeepsTheRepositoryAndMovesItToVarLib) {
    if (const std::string why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
    const std::string earlier = PackageBuilds::Earlier(Server);
    if (earlier.empty())
        GTEST_SKIP() << "the earlier layout's packages are not made (scripts/earlier-packages "
                     << PackageBuilds::EarlierCommit << ")";
    ASSERT_NO_FATAL_FAILURE(PackageBuilds::Build({"1", "2"}));
    PackagedMachine machine;
    if (!machine.Ready()) GTEST_SKIP() << "no copy of the machine to boot: " << machine.Why();
    ASSERT_NO_FATAL_FAILURE(InstallIntoTheRoot(machine, Server, earlier));
    BootedContainer box(machine);
    ASSERT_TRUE(box.Booted()) << box.Why();

    // The earlier server made its repository beside its programs; a frontend
    // is published there.
    const std::string earlierFolder = MachineRootPlaces::EarlierPrograms("/");
    const std::string before = earlierFolder + "Frontends/Frontends.mdb";
    ASSERT_TRUE(WaitUntil([&] { return machine.Has(before); }, 60s))
        << box.Run("systemctl status --no-pager QAVServer.service").Output;
    ChildResult step = box.Run("echo 'the orders' > /root/orders.mdb && " + std::string(ROAD_TOOL_PATH) + " publish " +
                               before + " Orders /root/orders.mdb " + TESSALY_BUILD_SOURCE_DIR +
                               "/data/icons/ACCESS.png");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;

    step = box.Run("dpkg -i /root/2.deb");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    const std::string after = MachineRootPlaces::State("/") + "Frontends/Frontends.mdb";
    EXPECT_TRUE(machine.Has(after)) << step.Output;
    EXPECT_EQ(machine.Sql(after, "SELECT FrontendName FROM Frontends WHERE FrontendName = 'Orders'"), "Orders\n");
    EXPECT_EQ(box.Run("find /var/lib/access-tessaly/Frontends -name orders.mdb | wc -l").Output, "1\n");
    // The folder's name without its last slash: with it, readlink would follow the link.
    const std::string earlierLink = earlierFolder.substr(0, earlierFolder.find_last_not_of('/') + 1);
    EXPECT_EQ(box.Run("readlink " + earlierLink).Output, "/usr/lib/access-tessaly\n") << step.Output;
    EXPECT_EQ(box.Run("dpkg -L access-tessaly-server | grep '^/opt' || true").Output, "");
    // The site keeps the administrators group it had: root's (no setting).
    EXPECT_EQ(machine.Sql("/etc/access-tessaly/HKLM.db",
                          "SELECT CAST(Data AS TEXT) FROM KeyValues WHERE Fold = 'ADMINISTRATORS GROUP'"),
              "");
    // Its earlier log goes on in the log folder; the service serves the moved repository.
    EXPECT_TRUE(Contains(machine.Log("QAVServer"), "starting (" + earlierFolder + "QAVServer)")) << step.Output;
    EXPECT_EQ(box.Run("systemctl is-active QAVServer.service").Output, "active\n")
        << box.Run("systemctl status --no-pager QAVServer.service").Output;
    EXPECT_TRUE(WaitUntil([&] {
        return Contains(box.Run("systemctl show -p StatusText --value QAVServer.service").Output,
                        "repository /var/lib/access-tessaly/Frontends/");
    }, 30s)) << machine.Log("QAVServer");
}
