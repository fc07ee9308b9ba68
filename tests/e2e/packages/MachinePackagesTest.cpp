// The two Debian packages installed on machines as an administrator installs
// them (copies of this machine, PackagedMachine): starts and stops as the
// machine's policy allows, upgrades that keep the site's data, purges that
// keep the repository and keys unless asked; the README's backup of a live
// server restored on a fresh installation; and a user's frontend opened by
// the program the workstation's switch named. Needs root (as in CI).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PackagedMachine.h"
#include "ReadmeBlock.h"
#include "support/FileText.h"
#include "Places.h"
#include "support/MachineRootPlaces.h"

using namespace std::chrono_literals;

namespace {
constexpr const char* Server = PackageBuilds::Server;
constexpr const char* Client = PackageBuilds::Client;
const std::string Repository = MachineRootPlaces::State("/") + "Frontends/Frontends.mdb";
const std::string WorkstationDatabase = MachineRootPlaces::WorkstationDatabase("/");

// The server installed and running on a machine that allows starts.
void InstallServer(const PackagedMachine& server, const std::string& revision = "1") {
    server.SetPolicy(0);
    const ChildResult step = server.Install(Server, revision);
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    ASSERT_TRUE(WaitUntil([&] { return server.Has(Repository); })) << step.Output << server.Log("QAVServer");
}

// The workstation installed on the server's network with the server's keys
// and its address, and running.
void InstallWorkstation(const PackagedMachine& workstation, const PackagedMachine& server,
                        const std::string& revision = "1") {
    workstation.SetPolicy(0);
    ASSERT_EQ(workstation.Command("mkdir -p " + Quoted(MachineRootPlaces::Workstation("/")) + " /etc/access-tessaly").ExitCode,
              0);
    std::filesystem::copy_file(std::string(std::getenv("TESSALY_BIN_DIR")) + "/QAVClientTemplate.mdb",
                               workstation.Outside(WorkstationDatabase));
    const std::string module = std::string(std::getenv("TESSALY_BIN_DIR")) + "/TessalyCollation";
    ASSERT_EQ(workstation.Run(SqliteShellFunction() + "sqlite3 -cmd " + Quoted(".load " + module) + " " +
                              Quoted(WorkstationDatabase) + " \"UPDATE Settings SET ServerAddress = '127.0.0.1'\"")
                  .ExitCode,
              0);
    ChildResult step = server.Command("QAVServer -export-site-keys /root/site-keys.db");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    std::filesystem::copy_file(server.Outside("/root/site-keys.db"),
                               workstation.Outside("/etc/access-tessaly/site-keys.db"));
    std::filesystem::remove(server.Outside("/root/site-keys.db"));
    step = workstation.Install(Client, revision);
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
}

// The machine setting "Administrators Group", with a line end; "" when unset.
std::string AdministratorsGroup(const PackagedMachine& machine) {
    return machine.Sql("/etc/access-tessaly/HKLM.db",
                       "SELECT CAST(Data AS TEXT) FROM KeyValues WHERE Fold = 'ADMINISTRATORS GROUP'");
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A site of two copies of this machine on one network: a server and a workstation.
class MachinePackages : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: a copy of the machine in namespaces of its own";
        m_server = std::make_unique<PackagedMachine>();
        if (!m_server->Ready()) GTEST_SKIP() << "no copy of the machine to install into: " << m_server->Why();
        m_workstation = std::make_unique<PackagedMachine>(m_server.get());
        ASSERT_TRUE(m_workstation->Ready()) << m_workstation->Why();
    }
    // Publishes a frontend in the server's repository, its source the server's file.
    ChildResult Publish(const std::string& name, const std::string& file) const {
        return m_server->Command(std::string(ROAD_TOOL_PATH) + " publish " + Repository + " " + name + " " + file +
                                 " " + TESSALY_BUILD_SOURCE_DIR + "/data/icons/ACCESS.png");
    }

    // The server and the workstation installed, a frontend for everyone published.
    void SiteWithAFrontend() const {
        ASSERT_NO_FATAL_FAILURE(PackageBuilds::Build({"1"}));
        ASSERT_NO_FATAL_FAILURE(InstallServer(*m_server));
        WriteFileText(m_server->Outside("/root/orders.mdb"), "the orders\n");
        const ChildResult step = Publish("Orders", "/root/orders.mdb");
        ASSERT_EQ(step.ExitCode, 0) << step.Output;
        ASSERT_NO_FATAL_FAILURE(InstallWorkstation(*m_workstation, *m_server));
    }
    // A session's run of a .desktop file's command line on the workstation,
    // in the background; session: the shell's settings of the session. An
    // entry that cannot be read fails the step (a pipe would run nothing and
    // say nothing).
    ChildResult RunDesktopEntry(const std::string& session, const std::string& file) const {
        return m_workstation->Command(session + std::string(ROAD_TOOL_PATH) + " exec-line " + Quoted(file) +
                                      " >/tmp/exec-line && xargs -0 -a /tmp/exec-line sh -c "
                                      "'\"$@\" </dev/null >/dev/null 2>&1 &' _");
    }
    // The desktop shortcut of the user's copy, once the service has made it.
    std::string UsersDesktopShortcut() const {
        const std::string shortcut = "SELECT DesktopIconPath FROM DeployedFrontends WHERE length(Username) > 0";
        std::string desktopFile;
        EXPECT_TRUE(WaitUntil([&] {
            desktopFile = m_workstation->Sql(WorkstationDatabase, shortcut);
            if (!desktopFile.empty() && desktopFile.back() == '\n') desktopFile.pop_back();
            return !desktopFile.empty() && m_workstation->Has(desktopFile);
        }, 60s)) << m_workstation->Log("QAVClient");
        return desktopFile;
    }

    std::unique_ptr<PackagedMachine> m_server;
    std::unique_ptr<PackagedMachine> m_workstation;
};
}  // namespace

TEST_F(MachinePackages, StartsFollowThePolicyAndUpgradesAndPurgesKeepTheSitesData) {
    ASSERT_NO_FATAL_FAILURE(PackageBuilds::Build({"1", "2"}));
    const PackagedMachine& server = *m_server;
    const PackagedMachine& workstation = *m_workstation;

    // A policy that forbids starts (a chroot being built) is honoured, and said.
    server.SetPolicy(101);
    ChildResult step = server.Install(Server, "1");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    EXPECT_TRUE(Contains(step.Output,
                         "access-tessaly-server: service QAVServer not started: /usr/sbin/policy-rc.d forbids it (101)"))
        << step.Output;
    EXPECT_EQ(server.ServicePid("QAVServer"), 0);
    // Allowed, the next configuration starts it (without systemd: the program's own supervisor).
    ASSERT_NO_FATAL_FAILURE(InstallServer(server));
    EXPECT_GT(server.ServicePid("QAVServer"), 0);
    const std::string keys = server.SiteKeys();
    ASSERT_TRUE(Contains(keys, "Check Value Prefix|") && Contains(keys, "Check Value Suffix|")) << keys;
    // Its administrators' own group, the new installation's "Administrators
    // Group": the settings and the keys are that group's.
    const std::string group = Places::AdministratorsGroup;
    EXPECT_EQ(server.Command("getent group " + group + " | cut -d: -f1").Output, group + "\n");
    EXPECT_EQ(AdministratorsGroup(server), group + "\n");
    EXPECT_EQ(server.Command("stat -c %G /etc/access-tessaly/HKLM.db /etc/access-tessaly/HKLM-secrets.db").Output,
              group + "\n" + group + "\n");

    ASSERT_NO_FATAL_FAILURE(InstallWorkstation(workstation, server));
    EXPECT_EQ(workstation.SiteKeys(), keys);
    ASSERT_TRUE(server.WaitLog("QAVServer", "Workstation connected", 60s)) << server.Log("QAVServer");

    // The second build: the repository, the workstation's settings, the keys,
    // the administrators' drop-ins and conffile changes stay; each service
    // runs again.
    ASSERT_EQ(server.Sql(Repository, "INSERT INTO Frontends (FrontendID, FrontendName) VALUES (4242, 'Kept');"
                                     "SELECT FrontendName FROM Frontends WHERE FrontendID = 4242"),
              "Kept\n");
    const std::string address = "SELECT ServerAddress FROM Settings";
    ASSERT_EQ(workstation.Sql(WorkstationDatabase, address), "127.0.0.1\n");
    for (const PackagedMachine* machine : {&server, &workstation}) {
        const std::string program = machine == &server ? "QAVServer" : "QAVClient";
        ASSERT_EQ(machine->Command("mkdir -p /etc/systemd/system/" + program + ".service.d && "
                                   "printf '[Service]\\nEnvironment=SITE=north\\n' > /etc/systemd/system/" +
                                   program + ".service.d/local.conf && "
                                   "echo 'ip saddr 192.0.2.0/24 accept' >> /etc/access-tessaly/" + program + ".nft")
                      .ExitCode,
                  0);
    }
    // A site's own choice of group stays through the upgrade.
    ASSERT_EQ(server.Command("groupadd --system tessaly-site-admins").ExitCode, 0);
    ASSERT_EQ(server.Sql("/etc/access-tessaly/HKLM.db", "UPDATE KeyValues SET Data = CAST('tessaly-site-admins' AS "
                                                          "BLOB) || x'00' WHERE Fold = 'ADMINISTRATORS GROUP'; "
                                                          "SELECT changes()"),
              "1\n");
    // (The repository carries the administrators group: the site gave it
    // the group it chose, or the service would refuse a folder another group
    // may write.)
    ASSERT_EQ(server.Command("chgrp -R tessaly-site-admins /var/lib/access-tessaly/Frontends").ExitCode, 0);
    const int serverPid = server.ServicePid("QAVServer");
    const int workstationPid = workstation.ServicePid("QAVClient");
    std::string upgrades;
    for (const PackagedMachine* machine : {&server, &workstation}) {
        step = machine->Install(machine == &server ? Server : Client, "2");
        ASSERT_EQ(step.ExitCode, 0) << step.Output;
        upgrades += step.Output;
    }
    EXPECT_TRUE(WaitUntil([&] {
        const int pid = server.ServicePid("QAVServer");
        return pid > 0 && pid != serverPid;
    })) << upgrades << server.Log("QAVServer");
    EXPECT_TRUE(WaitUntil([&] {
        const int pid = workstation.ServicePid("QAVClient");
        return pid > 0 && pid != workstationPid;
    }));
    EXPECT_EQ(server.Sql(Repository, "SELECT FrontendName FROM Frontends WHERE FrontendID = 4242"), "Kept\n");
    EXPECT_EQ(AdministratorsGroup(server), "tessaly-site-admins\n");
    EXPECT_EQ(workstation.Sql(WorkstationDatabase, address), "127.0.0.1\n");
    EXPECT_EQ(server.SiteKeys(), keys);
    EXPECT_EQ(workstation.SiteKeys(), keys);
    for (const PackagedMachine* machine : {&server, &workstation}) {
        const std::string program = machine == &server ? "QAVServer" : "QAVClient";
        EXPECT_TRUE(machine->Has("/etc/systemd/system/" + program + ".service.d/local.conf"));
        EXPECT_TRUE(Contains(ReadFileText(machine->Outside("/etc/access-tessaly/" + program + ".nft")), "192.0.2.0"));
    }

    // Removed: the service and the programs go, the data stays. Purged without
    // an answer: the repository and the keys still stay, and it says where.
    step = server.Command("dpkg -r " + std::string(Server));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    EXPECT_EQ(server.ServicePid("QAVServer"), 0);
    EXPECT_FALSE(server.Has(MachineRootPlaces::InstalledPrograms("/") + "QAVServer"));
    EXPECT_FALSE(server.Has("/usr/bin/QAVServer"));
    step = server.Command("dpkg --purge " + std::string(Server));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    EXPECT_TRUE(Contains(step.Output, "access-tessaly-server: kept: the repository in /var/lib/access-tessaly/Frontends"))
        << step.Output;
    EXPECT_TRUE(Contains(step.Output, "kept: the machine settings and the site keys in /etc/access-tessaly"));
    EXPECT_EQ(server.Sql(Repository, "SELECT FrontendName FROM Frontends WHERE FrontendID = 4242"), "Kept\n");
    EXPECT_EQ(server.SiteKeys(), keys);
    EXPECT_FALSE(server.Has("/var/log/access-tessaly"));

    // Asked to remove them, the purge does, and leaves nothing of ours but
    // the administrator's drop-in.
    ASSERT_EQ(workstation.AnswerPurge(Client, true).ExitCode, 0);
    step = workstation.Command("dpkg --purge " + std::string(Client));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    EXPECT_TRUE(Contains(step.Output, "removing the machine settings and the site keys in /etc/access-tessaly"))
        << step.Output;
    EXPECT_EQ(workstation.ServicePid("QAVClient"), 0);
    for (const char* path : {"/etc/access-tessaly", "/usr/lib/access-tessaly", "/var/lib/access-tessaly",
                             "/var/log/access-tessaly", "/usr/bin/QAVClient",
                             "/lib/systemd/system/QAVClient.service", "/etc/systemd/system/QAVClient.service",
                             "/etc/systemd/system/multi-user.target.wants/QAVClient.service",
                             "/etc/xdg/autostart/QAVClientHelper.desktop"})
        EXPECT_FALSE(workstation.Has(path)) << path;
    EXPECT_TRUE(workstation.Has("/etc/systemd/system/QAVClient.service.d/local.conf"));
}

TEST_F(MachinePackages, TheReadmesBackupOfALiveServerRestoresOnAFreshInstallation) {
    ASSERT_NO_FATAL_FAILURE(PackageBuilds::Build({"1"}));
    const PackagedMachine& server = *m_server;
    const PackagedMachine& workstation = *m_workstation;
    ASSERT_NO_FATAL_FAILURE(InstallServer(server));
    for (const auto& [name, size] : {std::pair{"Orders", 300 * 1024}, {"Invoices", 70 * 1024}}) {
        const std::string source = std::string("/root/") + name + ".mdb";
        WriteFileText(server.Outside(source), RandomBytes(size, size));
        const ChildResult published = Publish(name, source);
        ASSERT_EQ(published.ExitCode, 0) << published.Output;
    }
    const std::string digestsQuery =
        "SELECT v.FrontendID || '/' || v.FrontendVersionID || '/' || f.Filename || ' ' || lower(f.MD5Hash) "
        "FROM FrontendVersionFiles f JOIN FrontendVersions v ON v.FrontendVersionID = f.FrontendVersionID ORDER BY 1";
    const std::string digests = server.Sql(Repository, digestsQuery);
    ASSERT_EQ(std::count(digests.begin(), digests.end(), '\n'), 2) << digests;
    ASSERT_NO_FATAL_FAILURE(InstallWorkstation(workstation, server));

    // The service writes while the backup runs: its workstation comes and
    // goes, and each login and logout is recorded in the repository.
    const auto connected = [&] { return Occurrences(server.Log("QAVServer"), "Workstation connected"); };
    ASSERT_TRUE(WaitUntil([&] { return connected() >= 1; }, 60s)) << server.Log("QAVServer");
    std::atomic<bool> writing{true};
    std::thread comings([&] {
        while (writing) {
            const size_t seen = connected();
            workstation.Command("QAVClient -stop; sleep 0.2; QAVClient -start");
            // It goes again only once it has logged in: a service stopped
            // before it looks for its server writes nothing to the repository.
            WaitUntil([&] { return !writing || connected() > seen; }, 10s);
        }
    });
    const size_t before = connected();
    const bool busy = WaitUntil([&] { return connected() > before; }, 60s);
    ChildResult step = server.Command(ReadmeBlock("mkdir -p /var/backups/access-tessaly"));
    const size_t during = connected();
    const bool stillBusy = WaitUntil([&] { return connected() > during; }, 60s);
    writing = false;
    comings.join();
    ASSERT_TRUE(busy && stillBusy) << server.Log("QAVServer") << workstation.Log("QAVClient");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;

    // The server is lost: purged with everything it had, then installed anew
    // with keys of its own; the backup goes in place of the new, empty
    // repository, and its check finds it whole.
    ASSERT_EQ(server.AnswerPurge(Server, true).ExitCode, 0);
    step = server.Command("dpkg --purge " + std::string(Server));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    ASSERT_FALSE(server.Has("/etc/access-tessaly"));
    ASSERT_NO_FATAL_FAILURE(InstallServer(server));
    step = server.Command(ReadmeBlock("QAVServer -restore"));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    // The check's block names the workstation's check too: the server runs its own line.
    const std::string check = ReadmeBlock("QAVServer -check");
    step = server.Command(check.substr(0, check.find('\n')));
    EXPECT_EQ(step.ExitCode, 0) << step.Output;
    EXPECT_NE(step.Output.find(" is whole: 2 version files"), std::string::npos) << step.Output;
    EXPECT_EQ(server.Sql(Repository, digestsQuery), digests);

    // The restored service serves both versions to a new workstation, byte for byte.
    ASSERT_EQ(workstation.AnswerPurge(Client, true).ExitCode, 0);
    ASSERT_EQ(workstation.Command("dpkg --purge " + std::string(Client)).ExitCode, 0);
    ASSERT_NO_FATAL_FAILURE(InstallWorkstation(workstation, server));
    const auto cached = [&] {
        std::istringstream lines(digests);
        std::string found;
        for (std::string line; std::getline(lines, line);) {
            const std::string file = line.substr(0, line.find(' '));
            const size_t slash = file.find('/');
            const std::string path = MachineRootPlaces::WorkstationFrontends("/") + file.substr(0, slash) +
                                     "/_template" + file.substr(slash);
            if (!workstation.Has(path)) continue;
            found += file + " " + workstation.Command("md5sum < " + Quoted(path) + " | cut -c1-32").Output;
        }
        return found;
    };
    EXPECT_TRUE(WaitUntil([&] { return cached() == digests; }, 60s))
        << digests << cached() << server.Log("QAVServer") << workstation.Log("QAVClient");
}

// The README's first steps on a workstation: the program that opens frontends
// for Access 11 named by the switch, then a user's start from the desktop
// shortcut opens the frontend in it, and the server sees it running.
TEST_F(MachinePackages, AUsersFrontendOpensInTheProgramTheSwitchNamed) {
    const PackagedMachine& server = *m_server;
    const PackagedMachine& workstation = *m_workstation;
    ASSERT_NO_FATAL_FAILURE(SiteWithAFrontend());
    ASSERT_TRUE(workstation.WaitLog("QAVClient", "Download complete", 60s)) << workstation.Log("QAVClient");

    ChildResult step = workstation.Command("QAVClient -access-program 11 " + Quoted(STANDIN_ACCESS_PATH));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    EXPECT_TRUE(Contains(step.Output, std::string("Access 2003 (11): ") + STANDIN_ACCESS_PATH)) << step.Output;

    // The user's session: a display, the helper from its autostart entry,
    // the launcher from the desktop shortcut the service made. The display
    // stays as it is while its clients come and go, as a session's does
    // (-noreset): a bare X server resets when its last client leaves and
    // drops a client that connects meanwhile, and the helper's check of the
    // display is such a client, closed just before Qt connects. It is used
    // once it says it accepts clients (-displayfd), not once its socket is there.
    const std::string session = "export DISPLAY=:5 HOME=/root XDG_RUNTIME_DIR=/run/user/0 QT_QPA_PLATFORM=xcb; ";
    ASSERT_EQ(workstation
                  .Command("mkdir -m 0700 -p /run/user/0; "
                           "Xvfb :5 -displayfd 3 -nolisten tcp -noreset 3>/tmp/xvfb-display >/dev/null 2>&1 &")
                  .ExitCode,
              0);
    ASSERT_TRUE(WaitUntil([&] { return ReadFileText(workstation.Outside("/tmp/xvfb-display")) == "5\n"; }, 30s));
    step = RunDesktopEntry(session, "/etc/xdg/autostart/QAVClientHelper.desktop");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    ASSERT_TRUE(server.WaitLog("QAVServer", "Helper connected for user ", 60s))
        << server.Log("QAVServer") << workstation.Log("QAVClient");
    const std::string desktopFile = UsersDesktopShortcut();
    ASSERT_FALSE(desktopFile.empty());
    step = RunDesktopEntry(session, desktopFile);
    ASSERT_EQ(step.ExitCode, 0) << step.Output;

    // The named program's window is the frontend's, and the server hears it start.
    step = workstation.Command(session + std::string(ROAD_TOOL_PATH) + " access-window 60");
    EXPECT_EQ(step.ExitCode, 0) << step.Output << workstation.Log("QAVClient");
    EXPECT_TRUE(server.WaitLog("QAVServer", "Frontend started: Orders 1.0.0", 60s))
        << server.Log("QAVServer") << workstation.Log("QAVClient");
}

// The client removed while a user's helper runs: the helper, whose program
// goes with the package, is told to end and does; the user's shortcuts stay
// in the home, naming the program they need, which menus then leave out.
TEST_F(MachinePackages, RemovingTheClientEndsTheUsersHelpers) {
    const PackagedMachine& server = *m_server;
    const PackagedMachine& workstation = *m_workstation;
    ASSERT_NO_FATAL_FAILURE(SiteWithAFrontend());

    // The user's session (no display) starts the helper from its autostart entry.
    const std::string session = "export HOME=/root XDG_RUNTIME_DIR=/run/user/0; mkdir -m 0700 -p /run/user/0; ";
    ChildResult step = RunDesktopEntry(session, "/etc/xdg/autostart/QAVClientHelper.desktop");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    ASSERT_TRUE(server.WaitLog("QAVServer", "Helper connected for user ", 60s))
        << server.Log("QAVServer") << workstation.Log("QAVClient");
    const std::string desktopFile = UsersDesktopShortcut();
    ASSERT_FALSE(desktopFile.empty());
    const auto helpers = [&] {
        return workstation.Command("for p in /proc/[0-9]*; do tr '\\0' ' ' < $p/cmdline 2>/dev/null; echo; done | "
                                   "grep -c -- ' -service_[h]elper' || true").Output;
    };
    ASSERT_EQ(helpers(), "1\n");

    step = workstation.Command("apt-get remove -y access-tessaly-client");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    EXPECT_TRUE(WaitUntil([&] { return helpers() == "0\n"; }, 30s)) << workstation.Log("QAVClient");
    EXPECT_TRUE(Contains(workstation.Log("QAVClient"), " is told to end: its program is removed"))
        << workstation.Log("QAVClient");
    EXPECT_TRUE(Contains(workstation.Log("QAVClient"), "Client Helper exiting (")) << workstation.Log("QAVClient");
    // The shortcut stays, and names the program that is gone.
    ASSERT_TRUE(workstation.Has(desktopFile));
    const std::string shortcut = ReadFileText(workstation.Outside(desktopFile));
    EXPECT_TRUE(Contains(shortcut, "\nTryExec=/usr/lib/access-tessaly/QAVClient\n")) << shortcut;
    EXPECT_FALSE(workstation.Has("/usr/lib/access-tessaly/QAVClient"));
}
