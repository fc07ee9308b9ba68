// The two Debian packages of this build as an administrator uses them, each in
// a machine root of the test's own (dpkg --root, its maintainer scripts run
// without a chroot and take dpkg's root for "/"): installed, upgraded to a
// second build and purged; the README's backup of a live server restored on a
// fresh installation; and lintian's verdict on them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ReadmeBlock.h"
#include "RoadSetup.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/ProgramRun.h"
#include "support/SqliteShell.h"
#include "support/TempDir.h"
#include "support/TestProcess.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* Server = "access-tessaly-server";
constexpr const char* Client = "access-tessaly-client";

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A shell command's exit code and its output, both streams together.
ChildResult Shell(const std::string& command, const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv{"env"};
    for (const auto& [name, value] : env) argv.push_back(name + "=" + value);
    for (const char* arg : {"sh", "-c"}) argv.emplace_back(arg);
    argv.push_back(command + " 2>&1");
    return RunChild(argv);
}

// Builds of the packages, each made once for the test program from the
// programs this build made (as scripts/package makes them from a clean clone
// after building).
class DebianPackages : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_builds = std::make_unique<TempDir>(); }
    static void TearDownTestSuite() { s_builds.reset(); }

    // Makes the builds of the revisions named that this test program has not
    // made yet, at once: each waits mostly on dpkg's database and the compressor.
    static void Build(const std::vector<std::string>& revisions) {
        std::string commands;
        for (const std::string& revision : revisions) {
            if (fs::exists(*s_builds / revision)) continue;
            commands += "{ " + Quoted(std::string(TESSALY_BUILD_SOURCE_DIR) + "/scripts/package") + " --bin " +
                        Quoted(std::getenv("TESSALY_BIN_DIR")) + " --out " + Quoted(*s_builds / revision) +
                        " --revision " + revision + " || echo 'scripts/package failed'; } & ";
        }
        if (commands.empty()) return;
        const ChildResult made = Shell(commands + "wait", {{"TMPDIR", s_builds->Path()}});
        for (const std::string& revision : revisions)
            for (const char* package : {Server, Client})
                ASSERT_TRUE(fs::exists(Package(package, revision))) << made.Output;
    }

    // The package file of a build.
    static std::string Package(const std::string& name, const std::string& revision) {
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(*s_builds / revision, missing))
            if (entry.path().filename().string().rfind(name + "_", 0) == 0) return entry.path().string();
        return *s_builds / (revision + "/none");
    }

    static std::unique_ptr<TempDir> s_builds;
};
std::unique_ptr<TempDir> DebianPackages::s_builds;

// A machine root that dpkg installs into: its own package database and log,
// the machine's own ports and HOME for the services the packages start.
class DpkgMachine {
public:
    DpkgMachine() {
        for (const std::string& folder : BaseFolders()) fs::create_directories(Root() + "/" + folder);
        fs::create_directories(Root() + "/var/lib/dpkg/info");
        fs::create_directories(Root() + "/var/lib/dpkg/updates");
        WriteFileText(Root() + "/var/lib/dpkg/status", "");
    }
    const std::string& Root() const { return m_machine.Root(); }
    const ProgramMachine& Machine() const { return m_machine; }
    // Variables the machine's programs get besides its own (its server's port, say).
    std::map<std::string, std::string>& Env() { return m_env; }
    std::string Log(const std::string& program) const { return ReadFileText(Program(program + ".log")); }
    std::string Program(const std::string& name) const { return Root() + "/opt/access-tessaly/" + name; }

    ChildResult Dpkg(const std::string& arguments) const {
        // Run-time libraries are the host's: this root holds no packages of its own.
        return Shell("dpkg --root=" + Quoted(Root()) + " --log=" + Quoted(Root() + "/dpkg.log") +
                         " --force-script-chrootless --force-depends " + arguments,
                     Environment());
    }
    std::string Query(const std::string& package, const std::string& format) const {
        return Shell("dpkg-query --admindir=" + Quoted(Root() + "/var/lib/dpkg") + " -W -f=" + Quoted(format) + " " +
                     package)
            .Output;
    }
    // One query of a database of this machine, with the collation module of
    // its program folder while it is installed.
    std::string Sql(const std::string& database, const std::string& sql) const {
        const std::string module = Program("TessalyCollation.so");
        const std::string load = fs::exists(module) ? "-cmd " + Quoted(".load " + module) + " " : "";
        return Shell(SqliteShellCommand() + " " + load + Quoted(database) + " " + Quoted(sql)).Output;
    }
    // The check value keys of the site as this machine's secrets hold them.
    std::string SiteKeys() const {
        return Sql(Root() + "/etc/access-tessaly/HKLM-secrets.db",
                   "SELECT Name, hex(Data) FROM KeyValues WHERE Name LIKE 'Check Value %' ORDER BY Name");
    }
    // A command of the installation (a program of it, or the README's lines)
    // run with the machine's environment.
    ChildResult Run(const std::string& command) const {
        std::map<std::string, std::string> env = Environment();
        env["TESSALY_ROOT"] = Root();
        return Shell(command, env);
    }
    ChildResult Run(const std::string& program, const std::string& arguments) const {
        return Run(Quoted(Program(program)) + " " + arguments);
    }
    // What is in the root besides the folders every such machine has, its
    // package database and log, and what the test machine itself made.
    std::vector<std::string> Leftovers() const {
        std::set<std::string> own(BaseFolders().begin(), BaseFolders().end());
        own.insert({"dpkg.log", "bin", "home", "var/lib/dpkg"});
        std::vector<std::string> found;
        for (auto it = fs::recursive_directory_iterator(Root()); it != fs::recursive_directory_iterator(); ++it) {
            const std::string relative = fs::relative(it->path(), Root()).string();
            if (relative == "bin" || relative == "home" || relative == "var/lib/dpkg") it.disable_recursion_pending();
            if (!own.count(relative)) found.push_back(relative);
        }
        return found;
    }

private:
    // Folders of a Debian machine that other packages own: the services' unit
    // and autostart folders stay when ours are removed.
    static const std::vector<std::string>& BaseFolders() {
        static const std::vector<std::string> folders = {"etc",     "etc/systemd", "etc/systemd/system", "etc/xdg",
                                                         "etc/xdg/autostart", "run", "var", "var/lib"};
        return folders;
    }

    std::map<std::string, std::string> Environment() const {
        std::map<std::string, std::string> env = m_machine.Environment(m_env);
        env.erase("TESSALY_ROOT");  // the maintainer scripts take dpkg's root
        return env;
    }

    ProgramMachine m_machine;
    std::map<std::string, std::string> m_env{{"TESSALY_TIME_SCALE", "0.2"}};
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The README's block of commands that starts with the comment given, with
// the installation's folders moved into the machine root and the backups
// into backups.
std::string ReadmeCommands(const std::string& comment, const std::string& root, const std::string& backups) {
    std::string block = ReadmeBlock(comment);
    ReplaceAll(block, "/opt/access-tessaly", root + "/opt/access-tessaly");
    ReplaceAll(block, "/etc/access-tessaly", root + "/etc/access-tessaly");
    ReplaceAll(block, "/var/backups/access-tessaly", backups);
    return SqliteShellFunction() + block;
}

TEST_F(DebianPackages, InstallUpgradeAndPurgeKeepWhatTheyMustAndLeaveNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: dpkg installs the packages' files as root into a machine root";
    ASSERT_NO_FATAL_FAILURE(Build({"1", "2"}));
    DpkgMachine server, workstation;

    // The server: its files, its service with its unit, the site's own keys, its conffile.
    ChildResult step = server.Dpkg("-i " + Quoted(Package(Server, "1")));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    for (const char* file : {"QAVServer", "QAVClient", "TessalyAsUser", "libTessalyTools.so", "TessalyCollation.so",
                             "QAVServerTemplate.mdb", "QAVClientTemplate.mdb", "QAVServer-help", "icons"})
        EXPECT_TRUE(fs::exists(server.Program(file))) << file;
    EXPECT_TRUE(Contains(ReadFileText(server.Root() + "/etc/systemd/system/QAVServer.service"),
                         "ExecStart=\"" + server.Program("QAVServer") + "\""));
    EXPECT_TRUE(Contains(server.Query(Server, "${Conffiles}"), " /etc/access-tessaly/QAVServer.nft "))
        << server.Query(Server, "${Conffiles}");
    ASSERT_TRUE(WaitUntil([&] { return server.Machine().ServicePid("QAVServer") > 0; })) << step.Output;
    const std::string keys = server.SiteKeys();
    ASSERT_TRUE(Contains(keys, "Check Value Prefix|") && Contains(keys, "Check Value Suffix|")) << keys;

    // The workstation takes the keys the server wrote for it, and starts its service.
    fs::create_directories(workstation.Root() + "/etc/access-tessaly");
    const std::string handedOver = workstation.Root() + "/etc/access-tessaly/site-keys.db";
    step = server.Run("QAVServer", "-export-site-keys " + Quoted(handedOver));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    step = workstation.Dpkg("-i " + Quoted(Package(Client, "1")));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    EXPECT_EQ(workstation.SiteKeys(), keys);
    EXPECT_FALSE(fs::exists(handedOver)) << "the copy of the keys stays behind";
    EXPECT_TRUE(fs::exists(workstation.Root() + "/etc/systemd/system/QAVClient.service"));
    EXPECT_TRUE(fs::exists(workstation.Root() + "/etc/xdg/autostart/QAVClientHelper.desktop"));
    EXPECT_TRUE(Contains(workstation.Query(Client, "${Conffiles}"), "/etc/access-tessaly/QAVClient.nft"));
    ASSERT_TRUE(WaitUntil([&] { return workstation.Machine().ServicePid("QAVClient") > 0; })) << step.Output;

    // The second build: the repository, the workstation's settings, the keys
    // and the administrator's change of a conffile stay; the services run again.
    const std::string repository = server.Program("Frontends/Frontends.mdb");
    ASSERT_EQ(server.Sql(repository, "INSERT INTO Frontends (FrontendID, FrontendName) VALUES (4242, 'Kept');"
                                     "SELECT FrontendName FROM Frontends WHERE FrontendID = 4242"),
              "Kept\n");
    const std::string workstationDatabase = workstation.Root() + "/var/lib/Access Tessaly/Client/QAVClient.mdb";
    // The administrator named the server (one that never answers).
    const std::string serverAddress = "SELECT ServerAddress FROM Settings";
    ASSERT_EQ(workstation.Sql(workstationDatabase, "UPDATE Settings SET ServerAddress = '192.0.2.1';" + serverAddress),
              "192.0.2.1\n");
    const std::string rules = server.Root() + "/etc/access-tessaly/QAVServer.nft";
    WriteFileText(rules, ReadFileText(rules) + "ip saddr 192.0.2.0/24 tcp dport 16378 accept\n");
    const int serverPid = server.Machine().ServicePid("QAVServer");
    const int workstationPid = workstation.Machine().ServicePid("QAVClient");
    for (DpkgMachine* machine : {&server, &workstation}) {
        step = machine->Dpkg("-i " + Quoted(Package(machine == &server ? Server : Client, "2")));
        ASSERT_EQ(step.ExitCode, 0) << step.Output;
    }
    for (DpkgMachine* machine : {&server, &workstation}) {
        const std::string version = machine->Query(machine == &server ? Server : Client, "${Version}");
        EXPECT_TRUE(version.size() > 2 && version.substr(version.size() - 2) == "-2") << version;
    }
    EXPECT_EQ(server.Sql(repository, "SELECT FrontendName FROM Frontends WHERE FrontendID = 4242"), "Kept\n");
    EXPECT_EQ(workstation.Sql(workstationDatabase, serverAddress), "192.0.2.1\n");
    EXPECT_EQ(server.SiteKeys(), keys);
    EXPECT_EQ(workstation.SiteKeys(), keys);
    EXPECT_TRUE(Contains(ReadFileText(rules), "192.0.2.0/24"));
    EXPECT_TRUE(WaitUntil([&] {
        const int pid = server.Machine().ServicePid("QAVServer");
        return pid > 0 && pid != serverPid;
    }));
    EXPECT_TRUE(WaitUntil([&] {
        const int pid = workstation.Machine().ServicePid("QAVClient");
        return pid > 0 && pid != workstationPid;
    }));

    // A removal takes the service, its unit and the programs; the repository,
    // the settings with the keys and the conffiles stay for a reinstallation.
    step = server.Dpkg("-r " + std::string(Server));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    EXPECT_EQ(server.Machine().ServicePid("QAVServer"), 0);
    EXPECT_FALSE(fs::exists(server.Root() + "/etc/systemd/system/QAVServer.service"));
    EXPECT_FALSE(fs::exists(server.Program("QAVServer")));
    EXPECT_EQ(server.Sql(repository, "SELECT FrontendName FROM Frontends WHERE FrontendID = 4242"), "Kept\n");
    EXPECT_EQ(server.SiteKeys(), keys);
    EXPECT_TRUE(fs::exists(rules));

    // A purge removes everything the packages and their services made.
    step = server.Dpkg("--purge " + std::string(Server));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    EXPECT_TRUE(Contains(step.Output, "removing the repository")) << step.Output;
    step = workstation.Dpkg("--purge " + std::string(Client));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    for (DpkgMachine* machine : {&server, &workstation}) {
        EXPECT_EQ(machine->Machine().ServicePid("QAVServer"), 0);
        EXPECT_EQ(machine->Machine().ServicePid("QAVClient"), 0);
        EXPECT_EQ(machine->Leftovers(), std::vector<std::string>{}) << machine->Root();
    }
}

// Publishes a frontend whose database has size bytes into the machine's repository.
RoadSetup::PublishedFrontend Publish(const DpkgMachine& server, const TempDir& sources, const std::string& name,
                                     size_t size, unsigned seed) {
    const std::string source = sources / (name + ".mdb");
    WriteFileText(source, RandomBytes(size, seed));
    return RoadSetup::PublishFrontend(server.Program("Frontends/Frontends.mdb"), name, source,
                                      std::string(TESSALY_BUILD_SOURCE_DIR) + "/data/icons/ACCESS.png");
}

// Installs the workstation package on a machine that finds its server at the
// address and port given, with the server's keys.
void InstallWorkstation(DpkgMachine& workstation, const DpkgMachine& server, const std::string& package) {
    workstation.Env()["TESSALY_SERVER_PORT"] = std::to_string(server.Machine().ServerPort());
    const std::string database = workstation.Root() + "/var/lib/Access Tessaly/Client/QAVClient.mdb";
    const std::string bin = std::getenv("TESSALY_BIN_DIR");
    fs::create_directories(fs::path(database).parent_path());
    fs::create_directories(workstation.Root() + "/etc/access-tessaly");
    fs::copy_file(bin + "/QAVClientTemplate.mdb", database);
    ASSERT_EQ(Shell(SqliteShellCommand() + " -cmd " + Quoted(".load " + bin + "/TessalyCollation") + " " + Quoted(database) +
                    " \"UPDATE Settings SET ServerAddress = '127.0.0.1'\"")
                  .ExitCode,
              0);
    const std::string keys = workstation.Root() + "/etc/access-tessaly/site-keys.db";
    ChildResult step = server.Run("QAVServer", "-export-site-keys " + Quoted(keys));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    step = workstation.Dpkg("-i " + Quoted(package));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
}

// Each version file the listing names ("<frontend>/<version>/<file> <digest>"
// lines), with the digest of the copy that the workstation's cache holds, in
// the listing's form; files it does not hold are left out.
std::string CachedDigests(const DpkgMachine& workstation, const std::string& listing) {
    std::istringstream lines(listing);
    std::string cached;
    for (std::string line; std::getline(lines, line);) {
        const std::string file = line.substr(0, line.find(' '));
        const size_t slash = file.find('/');
        const std::string path = workstation.Root() + "/var/lib/Access Tessaly/Client/Frontends/" +
                                 file.substr(0, slash) + "/_template" + file.substr(slash);
        if (!fs::exists(path)) continue;
        cached += file + " " + Shell("md5sum < " + Quoted(path) + " | cut -c1-32").Output;
    }
    return cached;
}

TEST_F(DebianPackages, TheReadmesBackupOfALiveServerRestoresOnAFreshInstallation) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: dpkg installs the packages' files as root into a machine root";
    ASSERT_NO_FATAL_FAILURE(Build({"1"}));
    DpkgMachine server, workstation;
    TempDir backups, sources;
    ChildResult step = server.Dpkg("-i " + Quoted(Package(Server, "1")));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(server.Program("Frontends/Frontends.mdb")); }))
        << server.Log("QAVServer");
    Publish(server, sources, "Orders", 300 * 1024, 1);
    Publish(server, sources, "Invoices", 70 * 1024, 2);
    const std::string digestsQuery =
        "SELECT v.FrontendID || '/' || v.FrontendVersionID || '/' || f.Filename || ' ' || lower(f.MD5Hash) "
        "FROM FrontendVersionFiles f JOIN FrontendVersions v ON v.FrontendVersionID = f.FrontendVersionID ORDER BY 1";
    const std::string digests = server.Sql(server.Program("Frontends/Frontends.mdb"), digestsQuery);
    ASSERT_EQ(std::count(digests.begin(), digests.end(), '\n'), 2) << digests;
    InstallWorkstation(workstation, server, Package(Client, "1"));

    // The service writes while the backup runs: its workstation comes and
    // goes, and each login and logout is recorded in the repository.
    const auto connected = [&] {
        const std::string log = server.Log("QAVServer");
        size_t count = 0;
        for (size_t at = log.find("Workstation connected"); at != std::string::npos;
             at = log.find("Workstation connected", at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(WaitUntil([&] { return connected() >= 1; }, std::chrono::seconds(60))) << server.Log("QAVServer");
    std::atomic<bool> writing{true};
    std::thread comings([&] {
        while (writing) {
            const size_t seen = connected();
            workstation.Run("QAVClient", "-stop");
            workstation.Run("QAVClient", "-start");
            // It goes again only once it has logged in: a service stopped
            // before it looks for its server writes nothing to the repository.
            WaitUntil([&] { return !writing || connected() > seen; }, std::chrono::seconds(10));
        }
    });
    const size_t before = connected();
    const bool busy = WaitUntil([&] { return connected() > before; }, std::chrono::seconds(60));
    step = server.Run(ReadmeCommands("# back up", server.Root(), backups.Path()));
    const size_t during = connected();
    const bool stillBusy = WaitUntil([&] { return connected() > during; }, std::chrono::seconds(60));
    writing = false;
    comings.join();
    ASSERT_TRUE(busy && stillBusy) << server.Log("QAVServer") << workstation.Log("QAVClient");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;

    // The machine is lost; a fresh installation in its place gets the backup back.
    for (DpkgMachine* machine : {&server, &workstation}) {
        step = machine->Dpkg("--purge " + std::string(machine == &server ? Server : Client));
        ASSERT_EQ(step.ExitCode, 0) << step.Output;
    }
    ASSERT_EQ(server.Leftovers(), std::vector<std::string>{});
    step = server.Dpkg("-i " + Quoted(Package(Server, "1")));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    step = server.Run(ReadmeCommands("# restore", server.Root(), backups.Path()));
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    step = server.Run(ReadmeCommands("# check", server.Root(), backups.Path()));
    EXPECT_EQ(step.ExitCode, 0) << step.Output;
    EXPECT_EQ(step.Output, "ok\n");
    EXPECT_EQ(server.Sql(server.Program("Frontends/Frontends.mdb"), digestsQuery), digests);

    // The restored service serves both versions to a new workstation, byte for byte.
    InstallWorkstation(workstation, server, Package(Client, "1"));
    EXPECT_TRUE(WaitUntil([&] { return CachedDigests(workstation, digests) == digests; }, std::chrono::seconds(60)))
        << digests << CachedDigests(workstation, digests) << server.Log("QAVServer") << workstation.Log("QAVClient");
}

TEST_F(DebianPackages, LintianFindsNoError) {
    if (Shell("command -v lintian").ExitCode != 0) GTEST_SKIP() << "lintian is not installed (scripts/install-deps)";
    ASSERT_NO_FATAL_FAILURE(Build({"1"}));
    // Both packages in one run: lintian takes long to start.
    const ChildResult verdict = Shell("lintian --tag-display-limit 0 " + Quoted(Package(Server, "1")) + " " +
                                          Quoted(Package(Client, "1")),
                                      {{"TMPDIR", s_builds->Path()}});
    EXPECT_EQ(verdict.ExitCode, 0) << verdict.Output;
    EXPECT_FALSE(Contains("\n" + verdict.Output, "\nE: ")) << verdict.Output;
    // Its other findings, listed with their reasons in the README.
    std::cout << verdict.Output;
}

}  // namespace
