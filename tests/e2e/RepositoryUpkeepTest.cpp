// The server's upkeep switches on a real site: a backup taken while a
// frontend is published and workstations download, restored on a freshly
// installed server, is whole (-check) and served byte for byte with the old
// keys; a damaged backup's restore changes nothing, and neither does a
// backup or a restore killed at any step; -check names each fault of a
// repository and --repair mends only what a killed publish left.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "PushWorkstation.h"
#include "RepositoryUpkeep.h"
#include "SiteLinkKey.h"
#include "WorkstationPeer.h"
#include "support/NssWrapper.h"
#include "support/ScopedEnvironment.h"
#include "support/SqliteShell.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Globals::CheckKeys kSiteKeys{"UpkeepKeyA", "UpkeepKeyB"};

// A workstation that logs in with the site's keys and reports that it holds
// nothing; the server then pushes it what applies to it.
bool LogInHoldingNothing(Probe::WorkstationPeer& peer, int port, const std::string& computer) {
    Probe::WorkstationInfo info;
    info.computer = computer;
    info.uuid = "{6F9619FF-8B86-D011-B42D-0000" + std::to_string(10000000 + std::hash<std::string>{}(computer) % 89999999) + "}";
    if (!peer.Connect("127.0.0.1", port) ||
        !peer.Secure(std::make_shared<const SiteLinkKey>(kSiteKeys.first, kSiteKeys.second), false) ||
        !peer.Login(info))
        return false;
    return peer.SendMessage("", "CURRENT_FRONTENDS_BEGIN", {}) && peer.SendMessage("", "CURRENT_FRONTENDS_END", {});
}

// The files of every version announced to the workstation, as they arrived.
struct Served {
    std::map<std::string, std::string> Files;  // "<FrontendVersionID>/<file>" -> MD5
    std::map<int, int> Counts;                 // FrontendVersionID -> files announced
};

// Whether the process is stopped (held by a signal until it is continued).
bool Stopped(pid_t pid) {
    return ReadFileText("/proc/" + std::to_string(pid) + "/status").find("\nState:\tT") != std::string::npos;
}

// Whether a frontend's folder holds a publish's staging folder.
bool HoldsStaging(const std::string& frontend) {
    for (const auto& entry : fs::directory_iterator(frontend))
        if (entry.path().filename().string().rfind(".publishing-", 0) == 0) return true;
    return false;
}

Served ServeAll(Probe::WorkstationPeer& peer, int versions) {
    Probe::PushWorkstation push(peer);
    push.keepData = false;
    int added = 0, expected = 0;
    std::map<std::string, int> folders;  // template folder -> version
    Served served;
    push.ServeUntil(
        [&](const Probe::Message& m) {
            if (m.cmd == "FRONTEND_ADD") {
                const auto fields = m.Fields();
                const int version = std::stoi(fields[1]);
                folders[fields[3]] = version;
                served.Counts[version] = std::stoi(fields[13]);
                expected += std::stoi(fields[13]);
            }
            if (m.cmd == "FRONTEND_FILE_ADD") ++added;
            return static_cast<int>(served.Counts.size()) == versions && added == expected;
        },
        120000);
    for (auto& [path, file] : push.files)
        for (const auto& [folder, version] : folders)
            if (path.rfind(folder, 0) == 0 && file.complete) {
                served.Files[std::to_string(version) + "/" + path.substr(folder.size())] = file.digest.HexDigest();
            }
    return served;
}
}  // namespace

TEST(RepositoryUpkeep, ABackupDuringAPublishAndDownloadsRestoresWholeOnAFreshServer) {
    UpkeepSite site;
    ASSERT_TRUE(site.Start(&kSiteKeys)) << site.Server().Log();
    ASSERT_EQ(site.Fill(24 << 20), "");
    site.ChangeSource(7);

    // Workstations download the versions again and again meanwhile.
    std::atomic<bool> stop{false};
    std::atomic<int> downloads{0};
    std::vector<std::thread> workstations;
    // They stop and are joined however the block below is left (a failed
    // assertion included: a thread left joinable ends the test program).
    struct Joiner {
        std::atomic<bool>& Stop;
        std::vector<std::thread>& Threads;
        void Join() {
            Stop = true;
            for (auto& thread : Threads)
                if (thread.joinable()) thread.join();
        }
        ~Joiner() { Join(); }
    } workstationsJoined{stop, workstations};
    {
        const ScopedEnvironment keys("TESSALY_ROOT", site.Root());
        for (int w = 0; w < 2; ++w)
            workstations.emplace_back([&, w] {
                for (int round = 0; !stop; ++round) {
                    Probe::WorkstationPeer peer;
                    if (!LogInHoldingNothing(peer, site.Server().Port(), "WS" + std::to_string(w) + "R" + std::to_string(round)))
                        continue;
                    if (!ServeAll(peer, 2).Files.empty()) ++downloads;
                }
            });
        // A publish of a new version of Orders, under way when the backup
        // begins: held as it opens its first file in its staging folder (the
        // third change below the frontend's folder, after the folder found
        // and the staging folder made). Watching for the staging folder from
        // here instead missed it on a loaded machine.
        const std::string frontend = fs::canonical(site.Repository()).string() + "/1";
        const std::string report = site.Root() + "/publish-points";
        const std::unique_ptr<TestProcess> publish = site.Server().Machine().Start(
            "tessaly-repository-step", {"publish", "1"},
            {{"LD_PRELOAD", KILL_POINT_LIBRARY}, {"TESSALY_KILL_POINT_FOLDERS", frontend},
             {"TESSALY_KILL_POINT_AT", "3"}, {"TESSALY_KILL_POINT_STOP", "1"}, {"TESSALY_KILL_POINT_REPORT", report}});
        ASSERT_TRUE(WaitUntil([&] { return Stopped(publish->Pid()) || !publish->Running(); }, 60s));
        ASSERT_TRUE(Stopped(publish->Pid())) << "the publish ended with " << publish->WaitExit(0s).value_or(-1);
        ASSERT_TRUE(HoldsStaging(frontend)) << "the publish was held at:\n" << ReadFileText(report);
        const std::string backup = site.Backups() + "/first";
        const ProgramResult made = site.Run({"-backup", backup});
        EXPECT_EQ(made.ExitCode, 0) << made.Stderr << site.Server().Log();
        EXPECT_EQ(made.Stdout.rfind("Backed up: the repository's database and ", 0), 0u) << made.Stdout;
        ASSERT_EQ(::kill(publish->Pid(), SIGCONT), 0);
        EXPECT_EQ(publish->WaitExit(120s), 0);
        ASSERT_TRUE(WaitUntil([&] { return downloads >= 2; }, 120s));
        workstationsJoined.Join();

        struct stat info {};
        ASSERT_EQ(::stat(backup.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        int status = -1;
        RunCommand("cd " + ShellQuote(backup) + " && md5sum --quiet --strict -c MD5SUMS", &status);
        EXPECT_EQ(status, 0);
    }

    // A fresh server: installed, started, then the backup put in place.
    UpkeepSite fresh;
    ASSERT_TRUE(fresh.Start()) << fresh.Server().Log();
    const ProgramResult restored = fresh.Run({"-restore", site.Backups() + "/first"});
    ASSERT_EQ(restored.ExitCode, 0) << restored.Stdout << restored.Stderr << fresh.Server().Log();
    const ProgramResult checked = fresh.Run({"-check"});
    EXPECT_EQ(checked.ExitCode, 0) << checked.Stdout << checked.Stderr;
    EXPECT_EQ(checked.Stdout.rfind("The repository " + fresh.Repository() + " is whole: ", 0), 0u) << checked.Stdout;

    // Every version file the restored rows name is the original's, byte for byte.
    const std::map<std::string, std::string> original = site.Files(), copy = fresh.Files();
    const std::vector<std::string> rows = fresh.Server().Query(
        "SELECT v.FrontendID || '/' || f.FrontendVersionID || '/' || f.Filename, lower(f.MD5Hash) FROM "
        "FrontendVersionFiles f JOIN FrontendVersions v ON v.FrontendVersionID = f.FrontendVersionID");
    ASSERT_GE(rows.size(), 6u);
    for (const std::string& row : rows) {
        const std::string relative = row.substr(0, row.find('|')), md5 = row.substr(row.find('|') + 1);
        ASSERT_TRUE(copy.count(relative)) << relative;
        EXPECT_EQ(copy.at(relative), original.at(relative)) << relative;
        EXPECT_EQ(copy.at(relative), md5) << relative;
    }

    // And served so, with the keys the backup held: each frontend's version.
    const std::vector<std::string> current = fresh.Server().Query(
        "SELECT max(FrontendVersionID) FROM FrontendVersions WHERE Released <> 0 GROUP BY FrontendID");
    ASSERT_EQ(current.size(), 2u);
    const ScopedEnvironment keys("TESSALY_ROOT", fresh.Root());
    Probe::WorkstationPeer peer;
    ASSERT_TRUE(LogInHoldingNothing(peer, fresh.Server().Port(), "FRESHWS")) << fresh.Server().Log();
    const Served served = ServeAll(peer, 2);
    for (const std::string& version : current) {
        SCOPED_TRACE("version " + version);
        ASSERT_TRUE(served.Counts.count(std::stoi(version)));
        for (const std::string& row : rows) {
            const std::string relative = row.substr(0, row.find('|'));
            const std::string inVersion = relative.substr(relative.find('/') + 1);
            if (inVersion.rfind(version + "/", 0) != 0) continue;
            ASSERT_TRUE(served.Files.count(inVersion)) << inVersion;
            EXPECT_EQ(served.Files.at(inVersion), row.substr(row.find('|') + 1)) << inVersion;
        }
    }
}

namespace {
// The MD5SUMS of a backup with one file's line given the file's digest now.
void Relist(const std::string& backup, const std::string& relative) {
    const std::string sums = backup + "/MD5SUMS";
    std::istringstream lines(ReadFileText(sums));
    std::string text;
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 34 && line.substr(34) == relative)
            line = Md5Digest::HexOf(ReadFileText(backup + "/" + relative)) + "  " + relative;
        text += line + "\n";
    }
    WriteFileText(sums, text);
}

// Overwrites the start of the page that holds the root of a table or an
// index (named in sqlite_schema) of a database file that nobody has open.
void DamagePageOf(const std::string& database, const std::string& name) {
    const std::string root = RunCommand(SqliteShellCommand() + " " + ShellQuote(database) +
                                        " \"SELECT rootpage FROM sqlite_schema WHERE name = '" + name + "'\"");
    const std::string pageSize = RunCommand(SqliteShellCommand() + " " + ShellQuote(database) + " 'PRAGMA page_size'");
    ASSERT_FALSE(root.empty());
    std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>((std::stol(root) - 1) * std::stol(pageSize)));
    file << std::string(64, '\xff');
}

void FlipByte(const std::string& path, std::streamoff at) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(at);
    const char c = static_cast<char>(file.get());
    file.seekp(at);
    file.put(static_cast<char>(c ^ 0x55));
}

// What a restore must leave as it was: the repository's files, its rows,
// the settings and the running service.
struct Installation {
    std::map<std::string, std::string> Files;
    std::vector<std::string> Rows;
    std::string Settings;
    int ServicePid = 0;
    bool operator==(const Installation&) const = default;
};

Installation Look(UpkeepSite& site) {
    return {site.Files(), site.Server().Query("SELECT FrontendID, FrontendName FROM Frontends ORDER BY FrontendID"),
            site.Run({"-setting"}).Stdout, site.Server().Machine().ServicePid("QAVServer")};
}
}  // namespace

TEST(RepositoryUpkeep, ARestoreOfADamagedBackupChangesNothing) {
    UpkeepSite site;
    ASSERT_TRUE(site.Start()) << site.Server().Log();
    ASSERT_EQ(site.Fill(2 << 20), "");
    const std::string good = site.Backups() + "/good";
    ASSERT_EQ(site.Run({"-backup", good}).ExitCode, 0);
    ASSERT_TRUE(site.Server().Stop());

    UpkeepSite other;
    ASSERT_TRUE(other.Start()) << other.Server().Log();
    ASSERT_EQ(other.Fill(1 << 20), "");
    const Installation before = Look(other);
    ASSERT_NE(before.ServicePid, 0);

    const struct {
        std::string name;
        std::function<void(const std::string& backup)> damage;
        std::string fault;  // the start of the line naming it ("<backup>" stands for the copy)
    } cases[] = {
        {"a changed byte", [](const std::string& b) { FlipByte(b + "/repository/1/1/App.mdb", 1000); },
         "damaged: <backup>/repository/1/1/App.mdb (digest "},
        {"a missing file", [](const std::string& b) { fs::remove(b + "/repository/2/2/icon.png"); },
         "missing: <backup>/repository/2/2/icon.png"},
        {"a file beside the listed ones", [](const std::string& b) { WriteFileText(b + "/repository/1/1/notes.txt", "x"); },
         "stray: <backup>/repository/1/1/notes.txt (not listed in MD5SUMS)"},
        {"a changed file listed anew",
         [](const std::string& b) {
             FlipByte(b + "/repository/1/1/Reports/Header.bmp", 5);
             Relist(b, "repository/1/1/Reports/Header.bmp");
         },
         "damaged: <backup>/repository/1/1/Reports/Header.bmp (digest "},
        {"a damaged database page listed anew",
         [](const std::string& b) {
             DamagePageOf(b + "/Frontends.mdb", "FrontendVersionFiles");
             Relist(b, "Frontends.mdb");
         },
         "database: <backup>/Frontends.mdb: "},
        {"no backup-info", [](const std::string& b) { fs::remove(b + "/backup-info"); },
         "<backup>/backup-info: missing: backup-info"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = site.Backups() + "/damaged";
        fs::remove_all(copy);
        fs::copy(good, copy, fs::copy_options::recursive);
        c.damage(copy);
        const ProgramResult run = other.Run({"-restore", copy});
        EXPECT_EQ(run.ExitCode, 1);
        std::string fault = c.fault;
        fault.replace(fault.find("<backup>"), 8, copy);
        EXPECT_NE(("\n" + run.Stdout).find("\n" + fault), std::string::npos) << run.Stdout;
        EXPECT_EQ(run.Stderr, "-restore: The backup \"" + copy + "\" is not whole: nothing was changed.\n");
        EXPECT_TRUE(Look(other) == before);
    }
}

namespace {
// The points (numbers of the changes to files below folders) at which a run
// of QAVServer args meets a kill: every rename, removal and folder made, and
// every fifth write, as a counting run on site reports them. marked: the
// number of the first change of the call markCall on a path that ends in
// markEnd (0: none).
std::vector<int> KillPoints(UpkeepSite& site, const std::vector<std::string>& args, const std::string& folders,
                            const std::string& markCall = {}, const std::string& markEnd = {},
                            int* marked = nullptr) {
    const std::string report = site.Root() + "/kill-points";
    const ProgramResult counted = site.Server().Machine().Run(
        "QAVServer", args, {{"LD_PRELOAD", KILL_POINT_LIBRARY}, {"TESSALY_KILL_POINT_FOLDERS", folders}, {"TESSALY_KILL_POINT_REPORT", report}});
    EXPECT_EQ(counted.ExitCode, 0) << counted.Stderr;
    std::vector<int> points;
    std::istringstream lines(ReadFileText(report));
    int number = 0;
    std::string call;
    while (lines >> number >> call) {
        std::string path;
        std::getline(lines, path);
        if (marked && *marked == 0 && call == markCall && path.size() >= markEnd.size() &&
            path.compare(path.size() - markEnd.size(), markEnd.size(), markEnd) == 0)
            *marked = number;
        if (call.find("write") == std::string::npos || number % 5 == 0) points.push_back(number);
    }
    return points;
}

ProgramResult RunKilledAt(UpkeepSite& site, const std::vector<std::string>& args, const std::string& folders, int point) {
    return site.Server().Machine().Run(
        "QAVServer", args,
        {{"LD_PRELOAD", KILL_POINT_LIBRARY}, {"TESSALY_KILL_POINT_FOLDERS", folders}, {"TESSALY_KILL_POINT_AT", std::to_string(point)}});
}

bool ServiceAnswers(UpkeepSite& site) {
    return WaitUntil([&] { return site.Server().Machine().ServicePid("QAVServer") != 0; }, 30s) &&
           Probe::WorkstationPeer().Connect("127.0.0.1", site.Server().Port(), 15000);
}
}  // namespace

TEST(RepositoryUpkeep, ABackupKilledAtAnyStepLeavesNoBackupAndTheNextOneIsWhole) {
    UpkeepSite site;
    ASSERT_TRUE(site.Start()) << site.Server().Log();
    ASSERT_EQ(site.Fill(256 << 10), "");
    const std::string backups = site.Backups();
    const std::vector<int> points = KillPoints(site, {"-backup", backups + "/counted"}, backups);
    ASSERT_GT(points.size(), 5u);
    for (const int point : points) {
        SCOPED_TRACE("killed before change " + std::to_string(point));
        const ProgramResult killed = RunKilledAt(site, {"-backup", backups + "/b"}, backups, point);
        ASSERT_NE(killed.ExitCode, 0);
        EXPECT_FALSE(fs::exists(backups + "/b"));
    }
    const ProgramResult made = site.Run({"-backup", backups + "/b"});
    ASSERT_EQ(made.ExitCode, 0) << made.Stderr;
    EXPECT_EQ(std::vector<std::string>({"b", "counted"}), [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(backups)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }());
    EXPECT_EQ(RunCommand("cd " + ShellQuote(backups + "/b") + " && md5sum --quiet -c MD5SUMS && echo whole"), "whole\n");
}

// A backup of one site, and two installations alike that it is restored on:
// one counts the restore's steps, the other meets a kill.
class KilledRestore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(site.Start()) << site.Server().Log();
        ASSERT_EQ(site.Fill(256 << 10), "");
        ASSERT_EQ(site.Run({"-backup", backup}).ExitCode, 0);
        ASSERT_TRUE(site.Server().Stop());
        for (UpkeepSite* installation : {&counter, &other}) {
            ASSERT_TRUE(installation->Start()) << installation->Server().Log();
            ASSERT_EQ(installation->Fill(128 << 10), "");
            installation->Run({"-setting", "Domain", "BEFORE"});
        }
    }
    // The folders whose changes count: the repository's parent and the settings'.
    static std::string folders(UpkeepSite& s) {
        return fs::path(s.Repository()).parent_path().parent_path().string() + ":" + s.Root() + "/etc/access-tessaly";
    }

    UpkeepSite site;
    const std::string backup = site.Backups() + "/good";
    UpkeepSite counter, other;
};

TEST_F(KilledRestore, AtAnyStepIsUndoneAtTheServicesNextStart) {
    // The restore is whole from the change that settles its record on.
    int settled = 0;
    const std::vector<int> points =
        KillPoints(counter, {"-restore", backup}, folders(counter), "rename", "/restore-undo", &settled);
    ASSERT_GT(points.size(), 5u);
    ASSERT_GT(settled, points.front());
    const Installation restored = Look(counter);
    Installation before = Look(other);
    before.ServicePid = 0;
    // Each kill before it leaves the installation as it was once the service
    // starts again; a kill after it leaves the restore whole (its last steps
    // remove what it replaced).
    for (const int point : points) {
        SCOPED_TRACE("killed before change " + std::to_string(point));
        const ProgramResult killed = RunKilledAt(other, {"-restore", backup}, folders(other), point);
        ASSERT_NE(killed.ExitCode, 0);
        other.Run({"-start"});
        ASSERT_TRUE(ServiceAnswers(other)) << other.Server().Log();
        Installation after = Look(other);
        after.ServicePid = 0;
        if (point > settled) {
            EXPECT_EQ(after.Files, restored.Files);
            EXPECT_EQ(after.Rows, restored.Rows);
            break;
        }
        ASSERT_TRUE(after == before) << after.Settings << other.Server().Log();
    }
    const ProgramResult again = other.Run({"-restore", backup});
    ASSERT_EQ(again.ExitCode, 0) << again.Stderr;
    EXPECT_EQ(other.Files(), restored.Files);
    EXPECT_EQ(other.Run({"-setting", "Domain"}).Stdout.find("BEFORE"), std::string::npos);
    EXPECT_EQ(other.Run({"-check"}).ExitCode, 0);
}

// A change of the settings between a killed restore and the service's next
// start stays: the restore is undone before the change, not over it at the
// start. Each switch that writes the settings or the keys, in turn.
TEST_F(KilledRestore, AChangeOfTheSettingsBeforeTheNextStartOutlivesItsUndo) {
    int settled = 0;
    KillPoints(counter, {"-restore", backup}, folders(counter), "rename", "/restore-undo", &settled);
    ASSERT_GT(settled, 0);
    // Keys of the site's own, in a file that another server wrote.
    const std::string keys = site.Backups() + "/site-keys.db";
    ASSERT_TRUE(SetSiteKeys(counter.Root(), kSiteKeys));
    ASSERT_EQ(counter.Run({"-export-site-keys", keys}).ExitCode, 0);
    const std::map<std::string, std::string> before = other.Files();

    const struct {
        std::string name;
        std::function<void()> first;  // before the restore is killed
        std::vector<std::string> change;
        std::function<bool()> stayed;  // after the next start
    } cases[] = {
        {"a setting", {}, {"-setting", "Domain", "AFTER"},
         [&] { return other.Run({"-setting", "Domain"}).Stdout == "Domain: AFTER\n"; }},
        {"keys of the site's own", {}, {"-new-site-keys"},
         [&] { return other.Run({"-setting", "Check Value Prefix"}).Stdout == "Check Value Prefix: set\n"; }},
        {"another server's keys", {}, {"-take-site-keys", keys},
         [&] {
             const ScopedEnvironment root("TESSALY_ROOT", other.Root());
             Probe::WorkstationPeer peer;
             return LogInHoldingNothing(peer, other.Server().Port(), "KEYSWS");
         }},
        {"the service installed",
         [&] {
             other.Run({"-stop"});
             ASSERT_EQ(other.Run({"-uninstall"}).ExitCode, 0);
         },
         {"-install"},
         [&] { return other.Run({"-install"}).Stderr.find("Service is already installed") != std::string::npos; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.first) c.first();
        // Killed with everything in place but the record's settling.
        ASSERT_NE(RunKilledAt(other, {"-restore", backup}, folders(other), settled).ExitCode, 0);
        const ProgramResult changed = other.Run(c.change);
        ASSERT_EQ(changed.ExitCode, 0) << changed.Stderr;
        EXPECT_NE(changed.Stderr.find("a restore that was killed on its way was undone first"), std::string::npos)
            << changed.Stderr;
        other.Run({"-start"});
        ASSERT_TRUE(ServiceAnswers(other)) << other.Server().Log();
        EXPECT_TRUE(c.stayed());
        EXPECT_EQ(other.Files(), before);
    }
}

TEST(RepositoryUpkeep, CheckNamesEachFaultAndRepairsOnlyWhatIsSafe) {
    UpkeepSite site;
    ASSERT_TRUE(site.Start()) << site.Server().Log();
    ASSERT_EQ(site.Fill(1 << 20), "");
    ASSERT_TRUE(site.Server().Stop());
    const std::string repository = site.Repository();
    const std::string database = repository + "Frontends.mdb";
    const std::string saved = site.Root() + "/saved/";
    for (const std::string name : {"Frontends.mdb", "1/1/App.mdb", "2/2/icon.png"}) {
        fs::create_directories(fs::path(saved + name).parent_path());
        fs::copy_file(repository + name, saved + name);
    }
    const ProgramResult whole = site.Run({"-check"});
    ASSERT_EQ(whole.ExitCode, 0) << whole.Stdout << whole.Stderr;

    // A truncated, a missing and a stray version file, and a damaged page
    // (an index's: the rows still read, so every file is still checked).
    fs::resize_file(repository + "1/1/App.mdb", 1000);
    fs::remove(repository + "2/2/icon.png");
    WriteFileText(repository + "1/1/notes.txt", "mine");
    DamagePageOf(database, "FrontendVersionFiles.FrontendVersionID");
    const ProgramResult faults = site.Run({"-check"});
    EXPECT_EQ(faults.ExitCode, 1);
    for (const std::string& line :
         {"truncated: " + repository + "1/1/App.mdb (1000 of " + std::to_string(1 << 20) + " bytes)\n",
          "missing: " + repository + "2/2/icon.png\n", "stray: " + repository + "1/1/notes.txt (no row names it)\n",
          "database: " + database + ": "})
        EXPECT_NE(faults.Stdout.find(line), std::string::npos) << line << "\n" << faults.Stdout;
    EXPECT_EQ(faults.Stderr.rfind("-check: ", 0), 0u) << faults.Stderr;

    // The repository as it was, then what --repair may mend: what a publish
    // killed before its commit left (its staging folder and the version
    // folder it had renamed into place) and an index that disagrees with its
    // table. A stray in a live version's folder stays.
    for (const std::string name : {"Frontends.mdb", "1/1/App.mdb", "2/2/icon.png"})
        fs::copy_file(saved + name, repository + name, fs::copy_options::overwrite_existing);
    fs::create_directories(repository + "2/.publishing-99999-0");
    fs::create_directories(repository + "2/99");
    WriteFileText(repository + "2/.publishing-99999-0/lock", "");
    WriteFileText(repository + "2/.publishing-99999-0/target", "99\n");
    WriteFileText(repository + "2/99/App.mdb", "half a release");
    RunCommand(SqliteShellCommand() + " " + ShellQuote(database) +
               " \"DROP INDEX [FrontendVersionFiles.FrontendVersionID]; "
               "CREATE INDEX [FrontendVersionFiles.FrontendVersionID] ON FrontendVersionFiles (FrontendVersionID) "
               "WHERE FrontendVersionID < 2; PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = "
               "'CREATE INDEX [FrontendVersionFiles.FrontendVersionID] ON FrontendVersionFiles (FrontendVersionID)' "
               "WHERE name = 'FrontendVersionFiles.FrontendVersionID'\"");
    const ProgramResult repaired = site.Run({"-check", "--repair"});
    EXPECT_EQ(repaired.ExitCode, 1);
    EXPECT_NE(repaired.Stdout.find("repaired: stray: " + repository + "2/99/App.mdb (no row names it)\n"),
              std::string::npos)
        << repaired.Stdout;
    EXPECT_NE(repaired.Stdout.find("repaired: database: " + database + ": row "), std::string::npos) << repaired.Stdout;
    EXPECT_FALSE(fs::exists(repository + "2/99"));
    EXPECT_FALSE(fs::exists(repository + "2/.publishing-99999-0"));
    const ProgramResult after = site.Run({"-check"});
    EXPECT_EQ(after.ExitCode, 1);
    EXPECT_EQ(after.Stdout, "stray: " + repository + "1/1/notes.txt (no row names it)\n");
    EXPECT_TRUE(fs::exists(repository + "1/1/notes.txt"));
}
