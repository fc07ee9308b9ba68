// The two Debian packages of this build installed into another machine root
// as image builders install them (dpkg --root, DPKG_ROOT): registered, enabled
// and started nowhere; upgraded and purged keeping what an administrator made
// and what the site's workstations rely on. And what lintian and systemd's
// own judge say of them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "DpkgMachine.h"
#include "PackageBuilds.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/TestProcess.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* Server = PackageBuilds::Server;
constexpr const char* Client = PackageBuilds::Client;

std::string Package(const std::string& name, const std::string& revision) {
    return PackageBuilds::Package(name, revision);
}

constexpr const char* ServerRecord = "SYSTEM\\CurrentControlSet\\Services\\QAVServer";
constexpr const char* HelperRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// The package's own unit for the program, as dpkg-deb unpacks it.
std::string PackagedUnit(const std::string& package, const std::string& program, const TempDir& folder) {
    const std::string into = folder / package;
    EXPECT_EQ(Shell("dpkg-deb -x " + Quoted(Package(package, "1")) + " " + Quoted(into)).ExitCode, 0);
    return into + "/lib/systemd/system/" + program + ".service";
}
}  // namespace

TEST(DebianPackages, InAnotherRootTheyAreRegisteredAndStartNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: dpkg installs the packages' files as root into a machine root";
    ASSERT_NO_FATAL_FAILURE(PackageBuilds::Build({"1", "2"}));
    DpkgMachine server, workstation;

    // The server: its files, its registration and keys; its unit is the
    // package's, enabled for the machine's boot (a unit that -install wrote
    // by hand before would hide it, and goes); nothing runs.
    WriteFileText(server.Root() + "/etc/systemd/system/QAVServer.service",
                  "# The service \"QAVServer\" as Access Tessaly's service layer installed it; removing the service "
                  "deletes this file.\n[Service]\nExecStart=/bin/false\n");
    ChildResult step = server.Dpkg("-i " + Quoted(Package(Server, "1")));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    EXPECT_TRUE(Contains(step.Output, "access-tessaly-server: service QAVServer not started: installed into " +
                                          server.Root() + ", where it starts at boot"))
        << step.Output;
    EXPECT_TRUE(Contains(step.Output, "access-tessaly-server: service QAVServer registered")) << step.Output;
    EXPECT_TRUE(Contains(step.Output, "access-tessaly-server: site keys made")) << step.Output;
    for (const char* file : {"QAVServer", "QAVClient", "TessalyAsUser", "libTessalyTools.so", "TessalyCollation.so",
                             "QAVServerTemplate.mdb", "QAVClientTemplate.mdb", "QAVServer-help", "icons"})
        EXPECT_TRUE(fs::exists(server.Program(file))) << file;
    EXPECT_TRUE(server.Program("QAVServer").rfind(server.Root() + "/usr/lib/access-tessaly/", 0) == 0);
    EXPECT_EQ(fs::read_symlink(server.Root() + "/usr/bin/QAVServer"), "../lib/access-tessaly/QAVServer");
    const std::string unit = server.Root() + "/lib/systemd/system/QAVServer.service";
    EXPECT_TRUE(Contains(ReadFileText(unit), "\nExecStart=\"/usr/lib/access-tessaly/QAVServer\" \"-service_mode\"\n"));
    EXPECT_TRUE(Contains(server.Query(Server, "${Conffiles}"), " /etc/access-tessaly/QAVServer.nft "));
    EXPECT_FALSE(fs::exists(server.Root() + "/etc/systemd/system/QAVServer.service"));
    EXPECT_EQ(fs::read_symlink(server.Root() + "/etc/systemd/system/multi-user.target.wants/QAVServer.service"),
              "/lib/systemd/system/QAVServer.service");
    // What it records names the machine's own paths, not the root it was
    // installed from.
    EXPECT_EQ(server.MachineText(Reg::HKEY_LOCAL_MACHINE, ServerRecord, "ImagePath"),
              "\"/usr/lib/access-tessaly/QAVServer\" -service_mode");
    const std::string keys = server.SiteKeys();
    ASSERT_TRUE(Contains(keys, "Check Value Prefix|") && Contains(keys, "Check Value Suffix|")) << keys;

    // The workstation takes the keys the server wrote for it; its helper's
    // logon entries name the machine's program.
    fs::create_directories(workstation.Root() + "/etc/access-tessaly");
    const std::string handedOver = workstation.Root() + "/etc/access-tessaly/site-keys.db";
    ASSERT_EQ(server.Run("QAVServer", "-export-site-keys " + Quoted(handedOver)).ExitCode, 0);
    step = workstation.Dpkg("-i " + Quoted(Package(Client, "1")));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    EXPECT_TRUE(Contains(step.Output, "access-tessaly-client: site keys taken from " + handedOver)) << step.Output;
    EXPECT_EQ(workstation.SiteKeys(), keys);
    EXPECT_FALSE(fs::exists(handedOver)) << "the copy of the keys stays behind";
    EXPECT_TRUE(Contains(ReadFileText(workstation.Root() + "/etc/xdg/autostart/QAVClientHelper.desktop"),
                         "\nExec=\"/usr/lib/access-tessaly/QAVClient\" -service_helper\n"));
    EXPECT_EQ(workstation.MachineText(Reg::HKEY_LOCAL_MACHINE, HelperRun, "QAVClientHelper"),
              "\"/usr/lib/access-tessaly/QAVClient\" -service_helper");
    for (DpkgMachine* machine : {&server, &workstation}) {
        EXPECT_EQ(machine->ProcessesOfTheInstallation(), std::vector<int>{});
        // No setting names the root it was installed from (the tools
        // module's registration among them).
        EXPECT_EQ(machine->Sql(machine->Root() + "/etc/access-tessaly/HKLM.db",
                               "SELECT Name, CAST(Data AS TEXT) FROM KeyValues WHERE instr(CAST(Data AS TEXT), " +
                                   Quoted(machine->Root()) + ") > 0"),
                  "");
    }

    // The second build: the administrator's drop-in and change of a conffile
    // stay, as do the keys; still nothing runs.
    const std::string dropIn = server.Root() + "/etc/systemd/system/QAVServer.service.d/local.conf";
    fs::create_directories(fs::path(dropIn).parent_path());
    WriteFileText(dropIn, "[Service]\nEnvironment=SITE=north\n");
    const std::string rules = server.Root() + "/etc/access-tessaly/QAVServer.nft";
    WriteFileText(rules, ReadFileText(rules) + "ip saddr 192.0.2.0/24 tcp dport 16378 accept\n");
    for (DpkgMachine* machine : {&server, &workstation}) {
        step = machine->Dpkg("-i " + Quoted(Package(machine == &server ? Server : Client, "2")));
        ASSERT_EQ(step.ExitCode, 0) << step.Output;
        const std::string version = machine->Query(machine == &server ? Server : Client, "${Version}");
        EXPECT_TRUE(version.size() > 2 && version.substr(version.size() - 2) == "-2") << version;
        EXPECT_EQ(machine->ProcessesOfTheInstallation(), std::vector<int>{});
    }
    EXPECT_EQ(ReadFileText(dropIn), "[Service]\nEnvironment=SITE=north\n");
    EXPECT_TRUE(Contains(ReadFileText(rules), "192.0.2.0/24"));
    EXPECT_EQ(server.SiteKeys(), keys);

    // Removed, then purged without an answer (this root has no debconf): the
    // registration goes; the settings with the keys and the drop-in stay.
    step = server.Dpkg("-r " + std::string(Server));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    EXPECT_EQ(server.MachineText(Reg::HKEY_LOCAL_MACHINE, ServerRecord, "ImagePath"), "");
    EXPECT_FALSE(fs::exists(server.Program("QAVServer")));
    for (DpkgMachine* machine : {&server, &workstation}) {
        step = machine->Dpkg("--purge " + std::string(machine == &server ? Server : Client));
        ASSERT_EQ(step.ExitCode, 0) << step.Output;
        EXPECT_TRUE(Contains(step.Output, "kept: the machine settings and the site keys in " + machine->Root() +
                                              "/etc/access-tessaly"))
            << step.Output;
    }
    EXPECT_EQ(server.SiteKeys(), keys);
    EXPECT_EQ(ReadFileText(dropIn), "[Service]\nEnvironment=SITE=north\n");
    const std::vector<std::string> kept = {"etc/access-tessaly", "etc/access-tessaly/HKLM-secrets.db",
                                           "etc/access-tessaly/HKLM.db"};
    std::vector<std::string> serverKept = kept;
    serverKept.insert(serverKept.end(), {"etc/systemd/system/QAVServer.service.d",
                                         "etc/systemd/system/QAVServer.service.d/local.conf"});
    std::vector<std::string> left = server.Leftovers();
    std::sort(left.begin(), left.end());
    std::sort(serverKept.begin(), serverKept.end());
    EXPECT_EQ(left, serverKept);
    left = workstation.Leftovers();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, kept);
}

TEST(DebianPackages, LintianFindsNoErrorWithoutAnOverrideAndNothingLiesInOpt) {
    if (Shell("command -v lintian").ExitCode != 0) GTEST_SKIP() << "lintian is not installed (scripts/install-deps)";
    ASSERT_NO_FATAL_FAILURE(PackageBuilds::Build({"1"}));
    for (const char* package : {Server, Client}) {
        const ChildResult listed = Shell("dpkg-deb -c " + Quoted(Package(package, "1")));
        ASSERT_EQ(listed.ExitCode, 0) << listed.Output;
        EXPECT_FALSE(Contains(listed.Output, " ./opt/")) << listed.Output;
        EXPECT_FALSE(Contains(listed.Output, "lintian/overrides")) << listed.Output;
        EXPECT_TRUE(Contains(listed.Output, " ./usr/share/man/man1/")) << listed.Output;
    }
    // Both packages in one run: lintian takes long to start.
    const ChildResult verdict = Shell("lintian --tag-display-limit 0 " + Quoted(Package(Server, "1")) + " " +
                                          Quoted(Package(Client, "1")),
                                      {{"TMPDIR", PackageBuilds::Folder().Path()}});
    EXPECT_EQ(verdict.ExitCode, 0) << verdict.Output;
    EXPECT_FALSE(Contains("\n" + verdict.Output, "\nE: ")) << verdict.Output;
    // Its other findings, listed with their reasons in docs/administration.md.
    std::cout << verdict.Output;
}

// systemd's own rating of each package's unit ("Overall exposure level",
// 0 safe to 10 unsafe), printed: each at 2.5 or less.
TEST(DebianPackages, SystemdRatesTheUnitsSandboxes) {
    if (Shell("command -v systemd-analyze").ExitCode != 0) GTEST_SKIP() << "systemd-analyze is not installed";
    ASSERT_NO_FATAL_FAILURE(PackageBuilds::Build({"1"}));
    TempDir folder;
    const struct {
        const char* package;
        const char* program;
        double highest;
    } units[] = {{Server, "QAVServer", 2.5}, {Client, "QAVClient", 2.5}};
    for (const auto& u : units) {
        const ChildResult rated = Shell("systemd-analyze security --offline=true --no-pager " +
                                        Quoted(PackagedUnit(u.package, u.program, folder)));
        std::smatch figure;
        const std::regex overall("Overall exposure level for " + std::string(u.program) + "\\.service: ([0-9.]+)");
        ASSERT_TRUE(std::regex_search(rated.Output, figure, overall)) << rated.Output;
        const double exposure = std::stod(figure[1]);
        std::cout << u.program << ".service: exposure " << figure[1] << " (at most " << u.highest << ")\n";
        EXPECT_LE(exposure, u.highest) << rated.Output;
    }
}
