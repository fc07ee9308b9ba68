// Each package installed into a machine root as an image builder installs it
// (dpkg --root: registered and enabled, nothing started), then that root
// booted with systemd (systemd-nspawn): the service starts at boot inside its
// sandbox and does its work there, a stop ends it with its children, and an
// upgrade starts it again. Needs root and systemd-nspawn (scripts/install-deps
// installs it); skipped with a message otherwise.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "BootedContainer.h"
#include "PackagedMachine.h"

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
// builders do; its starts allowed once the machine runs.
void InstallIntoTheRoot(const PackagedMachine& machine, const std::string& package) {
    machine.SetPolicy(0);
    ASSERT_TRUE(machine.Put(PackageBuilds::Package(package, "1"), "/root/1.deb"));
    ASSERT_TRUE(machine.Put(PackageBuilds::Package(package, "2"), "/root/2.deb"));
    const ChildResult step = machine.RunBeside("dpkg --root=" + Quoted(machine.RootBeside()) +
                                               " --force-script-chrootless -i " +
                                               Quoted(machine.RootBeside() + "/root/1.deb"));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    ASSERT_TRUE(Contains(step.Output, "not started: installed into " + machine.RootBeside())) << step.Output;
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
    EXPECT_NE(box.Run("kill -0 " + child).ExitCode, 0) << "the unit's child outlived its stop";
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
    ASSERT_TRUE(WaitUntil([&] { return machine.Has("/opt/access-tessaly/Frontends/Frontends.mdb"); }, 30s))
        << machine.Log("QAVServer");
    const std::string bin = std::getenv("TESSALY_BIN_DIR");
    const std::string database = "'/root/ws/var/lib/Access Tessaly/Client/QAVClient.mdb'";
    ChildResult step = box.Run(
        "mkdir -p '/root/ws/var/lib/Access Tessaly/Client' && "
        "/opt/access-tessaly/QAVServer -export-site-keys /root/site-keys.db >/dev/null && "
        "TESSALY_ROOT=/root/ws " + Quoted(bin + "/QAVClient") + " -take-site-keys /root/site-keys.db && "
        "cp " + Quoted(bin + "/QAVClientTemplate.mdb") + " " + database + " && sqlite3 -cmd " +
        Quoted(".load " + bin + "/TessalyCollation") + " " + database +
        " \"UPDATE Settings SET ServerAddress = '127.0.0.1'\" && "
        "(TESSALY_ROOT=/root/ws TESSALY_LOCAL_PORT=16400 QT_QPA_PLATFORM=offscreen setsid " +
        Quoted(bin + "/QAVClient") + " -service_mode </dev/null >/dev/null 2>&1 &)");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    EXPECT_TRUE(machine.WaitLog("QAVServer", "Workstation connected", 60s)) << machine.Log("QAVServer");
    EXPECT_TRUE(WaitUntil([&] {
        return box.Run("sqlite3 -cmd '.load /opt/access-tessaly/TessalyCollation' "
                       "/opt/access-tessaly/Frontends/Frontends.mdb 'SELECT count(*) FROM Workstations'")
                   .Output == "1\n";
    }, 30s));

    StopsWithItsChildrenAndRestartsOnUpgrade(box, "QAVServer.service");
}

TEST(SystemdBoot, TheWorkstationStartsAtBootAndMakesAUsersCopyFromItsSandbox) {
    if (const std::string why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(PackageBuilds::Build({"1", "2"}));
    PackagedMachine machine;
    if (!machine.Ready()) GTEST_SKIP() << "no copy of the machine to boot: " << machine.Why();
    ASSERT_NO_FATAL_FAILURE(InstallIntoTheRoot(machine, Client));
    // Its server at the machine's own address, known before its first start.
    const std::string bin = std::getenv("TESSALY_BIN_DIR");
    ChildResult step = machine.Command("mkdir -p '/var/lib/Access Tessaly/Client' && cp " +
                                       Quoted(bin + "/QAVClientTemplate.mdb") +
                                       " '/var/lib/Access Tessaly/Client/QAVClient.mdb' && sqlite3 -cmd " +
                                       Quoted(".load " + bin + "/TessalyCollation") +
                                       " '/var/lib/Access Tessaly/Client/QAVClient.mdb' "
                                       "\"UPDATE Settings SET ServerAddress = '127.0.0.1'\"");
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
                   "XDG_RUNTIME_DIR=/run/user/$(id -u tessalyuser) /opt/access-tessaly/QAVClient -service_helper "
                   "</dev/null >/dev/null 2>&1 &)");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    const auto copy = [&] {
        return box.Run("find /home/tessalyuser -name orders.mdb -user tessalyuser").Output;
    };
    EXPECT_TRUE(WaitUntil([&] { return !copy().empty(); }, 60s)) << machine.Log("QAVClient");

    StopsWithItsChildrenAndRestartsOnUpgrade(box, "QAVClient.service");
}
