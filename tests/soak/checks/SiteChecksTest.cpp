// The soak's checks over made-up sites: each check fails on the fault it is
// built for (a lacking copy, an extra row, a wrong digest, a missing
// workstation, a dead crowd, a log without its start-up block, an error
// line) and passes on a whole site.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Database.h"
#include "EventLedger.h"
#include "SiteChecks.h"
#include "UtilDigest.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {
using Copy = WorkstationHoldings::Copy;

// One frontend (#1) granted to "Everyone" with one released version (#1) of
// one file, one user, two workstations the server knows; the repository's
// folder holds the version's file.
class MadeUpSite {
public:
    MadeUpSite() {
        // The copied template supplies the tables that the inserts below fill. TESSALY_BIN_DIR
        // must be set, since a string can't be built from a null pointer.
        fs::copy_file(std::string(std::getenv("TESSALY_BIN_DIR")) + "/QAVServerTemplate.mdb", DatabaseFile());
        fs::create_directories(RepositoryFolder() + "1/1");
        WriteFileText(RepositoryFolder() + "1/1/Main.mdb", "the frontend's bytes");
        // Worked out from the file just written, so it must come after the write and before the
        // insert that stores it. The same value goes into the holdings, which is why disk,
        // database and holdings agree at the start.
        digest = Util::MD5SumOfFile(RepositoryFolder() + "1/1/Main.mdb");
        Sql("INSERT INTO Groups (GroupID, GroupName) VALUES (1, 'Everyone')");
        Sql("INSERT INTO Frontends (FrontendID, FrontendName) VALUES (1, 'One')");
        Sql("INSERT INTO FrontendGroups (FrontendID, GroupID) VALUES (1, 1)");
        Sql("INSERT INTO FrontendVersions (FrontendVersionID, FrontendID, Released) VALUES (1, 1, 1)");
        // 20 is the length of "the frontend's bytes"; a change of that text must change this
        // number and the one in CopyOf.
        Sql("INSERT INTO FrontendVersionFiles (FrontendVersionID, Filename, fileSize, MD5Hash) VALUES (1, 'Main.mdb', 20, '" +
            digest + "')");
        // The escape leaves one backslash in the stored name, which has to equal the user name in
        // Holdings.
        Sql("INSERT INTO Users (UserID, WindowsUsername) VALUES (1, 'SOAK\\u1')");
        // The identities and computer names are repeated in Holdings, and the numbers 1 and 2 in
        // the deployment rows below.
        Sql("INSERT INTO Workstations (WorkstationID, WorkstationUUID, ComputerName) VALUES (1, '{A}', 'WS1'), (2, '{B}', 'WS2')");
        // What the server records: each workstation's own copy, and the user's on WS1.
        Sql("INSERT INTO DeployedFrontends (FrontendID, FrontendVersionID, WorkstationID, UserID) VALUES "
            "(1, 1, 1, 0), (1, 1, 1, 1), (1, 1, 2, 0)");
        // WS1 holds real files: its own copy and the user's.
        for (const char* folder : {"own", "user"}) {
            // Only WS1 gets files on disk; WS2 exists as rows and holdings alone.
            fs::create_directories(m_dir.Path() + "/ws1/" + folder);
            WriteFileText(m_dir.Path() + "/ws1/" + folder + "/Main.mdb", "the frontend's bytes");
        }
    }

    // Opens and closes the database for each statement, so the site keeps no connection of its own
    // while a check reads the file.
    void Sql(const std::string& sql) {
        auto db = Jet::Database::Open(DatabaseFile());
        db->Execute(sql);
        db->Close();
    }
    std::string DatabaseFile() const { return m_dir.Path() + "/Frontends.mdb"; }
    // Ends in a slash because callers append relative names directly.
    std::string RepositoryFolder() const { return m_dir.Path() + "/repository/"; }
    std::string Ws1Folder() const { return m_dir.Path() + "/ws1/"; }

    // Each workstation as the site shows it: whole.
    std::vector<WorkstationHoldings> Holdings() const {
        // The copies listed here mirror the three deployment rows of the constructor: two on WS1,
        // one on WS2. Cases address them by position, so the order matters: h[0] is WS1, and its
        // copies[1] is the user's.
        WorkstationHoldings one;
        one.name = "WS1";
        one.uuid = "{A}";
        one.loggedIn = true;
        one.users = {"SOAK\\u1"};
        // An empty user is the workstation's own copy, which the server's rows give as UserID 0.
        one.copies.push_back(CopyOf("", Ws1Folder() + "own/"));
        one.copies.push_back(CopyOf("SOAK\\u1", Ws1Folder() + "user/"));
        WorkstationHoldings two;
        two.name = "WS2";
        two.uuid = "{B}";
        two.loggedIn = true;
        // With no location there is no folder to look into, so this copy can be judged by its rows
        // only.
        two.copies.push_back(CopyOf("", ""));
        return {one, two};
    }
    // Fills only what identifies a copy and its one file; the main file, the shortcuts and the
    // file count keep their defaults.
    Copy CopyOf(const std::string& user, const std::string& location) const {
        Copy copy;
        copy.frontendID = 1;
        copy.versionID = 1;
        copy.user = user;
        copy.location = location;
        copy.files["Main.mdb"] = {20, digest};
        return copy;
    }
    // Lists WS1 alone, the one workstation with real folders. These paths carry no trailing slash,
    // unlike the locations in the holdings.
    std::vector<SiteChecks::Folders> Folders() const {
        return {{"WS1", Ws1Folder() + "own", {Ws1Folder() + "user"}, {}}};
    }

    std::string digest;

private:
    // Initialised before the constructor's body runs, so the paths built from it are usable there.
    // Each site has its own, which keeps the cases' files apart.
    TempDir m_dir;
};

// A change of the made-up site (its database, files or holdings) before the check.
struct Case {
    const char* what;
    // Gets both the site and the holdings, so that a case can alter one side and leave the other
    // as it was.
    std::function<void(MadeUpSite&, std::vector<WorkstationHoldings>&)> change;
    bool passes;
};

// Builds a new site for each case, so no change carries over to the next. The change comes before
// the check, and the checks read the database inside their own lambda, so they see the altered
// rows.
void Expect(const Case& c, const std::function<SiteChecks::Outcome(MadeUpSite&, const std::vector<WorkstationHoldings>&)>& check) {
    MadeUpSite site;
    std::vector<WorkstationHoldings> holdings = site.Holdings();
    c.change(site, holdings);
    const SiteChecks::Outcome outcome = check(site, holdings);
    EXPECT_EQ(outcome.passed, c.passes) << c.what << "\n" << outcome.Line();
}

// Changes nothing. Its passing case shows that a failure elsewhere in the table comes from the
// change and not from the site itself.
const auto kWhole = [](MadeUpSite&, std::vector<WorkstationHoldings>&) {};
// The crowd did not answer: none of its workstations could be read.
const auto kDeadCrowd = [](MadeUpSite& site, std::vector<WorkstationHoldings>& h) {
    // The server's row is added together with the unreadable holdings. Without it the workstation
    // would be unknown to the server, and the case would no longer be about the missing answer
    // alone.
    site.Sql("INSERT INTO Workstations (WorkstationID, WorkstationUUID, ComputerName) VALUES (3, '{C}', 'CROWD0')");
    h.push_back(WorkstationHoldings::Unreadable("CROWD0", "the crowd did not answer"));
};
// The server knows a workstation that the site did not show.
const auto kMissing = [](MadeUpSite&, std::vector<WorkstationHoldings>& h) { h.pop_back(); };
}  // namespace

// The database gives the workstations the server knows, while the logged-in flag comes from the
// holdings; the cases alter one or the other.
TEST(SiteChecks, LoggedInIsTheServersListOverEveryWorkstationItKnows) {
    const Case cases[] = {
        {"every workstation logged in", kWhole, true},
        {"one not in the server's list", [](MadeUpSite&, std::vector<WorkstationHoldings>& h) { h[1].loggedIn = false; }, false},
        {"a dead crowd", kDeadCrowd, false},
        {"a missing workstation", kMissing, false},
        {"a reinstalled workstation's earlier identity beside its new one",
         [](MadeUpSite& site, std::vector<WorkstationHoldings>&) {
             // No holdings carry the identity {OLD}, yet the case passes, because a workstation
             // named WS2 is shown under {B}. In the missing case neither the identity nor the name
             // is shown, and that fails.
             site.Sql("INSERT INTO Workstations (WorkstationID, WorkstationUUID, ComputerName) VALUES (3, '{OLD}', 'WS2')");
         },
         true},
    };
    for (const Case& c : cases)
        Expect(c, [](MadeUpSite& site, const std::vector<WorkstationHoldings>& h) {
            return SiteChecks::LoggedIn(RepositoryView::Read(site.DatabaseFile()), h);
        });
}

// The cases take away a copy, add one too many, or spoil a digest, each in the holdings, so the
// rules are tested against what a workstation reports.
TEST(SiteChecks, VersionsHeldJudgesEveryCopyOfEveryUserAgainstTheRules) {
    const Case cases[] = {
        {"a whole site", kWhole, true},
        {"a workstation lacks its copy", [](MadeUpSite&, std::vector<WorkstationHoldings>& h) { h[1].copies.clear(); }, false},
        {"a user lacks a copy", [](MadeUpSite&, std::vector<WorkstationHoldings>& h) { h[0].copies.pop_back(); }, false},
        {"a user's second copy of an older version",
         [](MadeUpSite& site, std::vector<WorkstationHoldings>& h) {
             // Gives version 2 a row, released but revoked, so that the added copy names a version
             // the repository knows.
             site.Sql("INSERT INTO FrontendVersions (FrontendVersionID, FrontendID, Released, Revoked) VALUES (2, 1, 1, 1)");
             // The last copy of WS1 is the user's. Its duplicate differs in the version alone, and
             // the original stays, so the user ends up with versions 1 and 2 of one frontend.
             Copy older = h[0].copies.back();
             older.versionID = 2;
             h[0].copies.push_back(older);
         },
         false},
        {"a copy whose row gives another digest",
         [](MadeUpSite&, std::vector<WorkstationHoldings>& h) { h[0].copies[1].files["Main.mdb"].digest = "0"; }, false},
        {"a dead crowd", kDeadCrowd, false},
        {"a missing workstation", kMissing, false},
    };
    for (const Case& c : cases)
        Expect(c, [](MadeUpSite& site, const std::vector<WorkstationHoldings>& h) {
            return SiteChecks::VersionsHeld(RepositoryView::Read(site.DatabaseFile()), h);
        });
}

// The comparison has to work both ways: a row without a copy and a copy without a row are separate
// cases, and both must fail.
TEST(SiteChecks, TheServersRecordIsWhatTheWorkstationsHold) {
    const Case cases[] = {
        {"a whole site", kWhole, true},
        {"an extra row",
         [](MadeUpSite& site, std::vector<WorkstationHoldings>&) {
             // Records a copy for the user on WS2, whose holdings have only the workstation's own.
             site.Sql("INSERT INTO DeployedFrontends (FrontendID, FrontendVersionID, WorkstationID, UserID) VALUES (1, 1, 2, 1)");
         },
         false},
        {"a copy the server does not record",
         [](MadeUpSite& site, std::vector<WorkstationHoldings>&) {
             // The opposite case: the holdings of WS2 still list its copy after the server's row
             // is gone.
             site.Sql("DELETE FROM DeployedFrontends WHERE WorkstationID = 2");
         },
         false},
        {"a dead crowd", kDeadCrowd, false},
        {"a missing workstation", kMissing, false},
    };
    for (const Case& c : cases)
        Expect(c, [](MadeUpSite& site, const std::vector<WorkstationHoldings>& h) {
            return SiteChecks::ServerAgrees(RepositoryView::Read(site.DatabaseFile()), h);
        });
}

// This check compares folders with rows, so it also needs the repository's folder and the
// workstation's folders. Cases change the disk or the rows, but not both.
TEST(SiteChecks, FilesAndRowsFindsFilesNoRowNamesAndRowsWithoutFiles) {
    const Case cases[] = {
        {"a whole site", kWhole, true},
        {"a file no row names in the repository",
         [](MadeUpSite& site, std::vector<WorkstationHoldings>&) { WriteFileText(site.RepositoryFolder() + "1/1/Stray.bin", "x"); },
         false},
        {"the server's own cache of compressed files",
         [](MadeUpSite& site, std::vector<WorkstationHoldings>&) {
             // The cache lies inside the repository folder and no row names its files, just like
             // the stray file above, but it must not count as a finding.
             fs::create_directories(site.RepositoryFolder() + ".transfer-cache");
             WriteFileText(site.RepositoryFolder() + ".transfer-cache/abc-20.def.zst", "x");
         },
         true},
        {"a user's copy deleted",
         [](MadeUpSite& site, std::vector<WorkstationHoldings>&) { fs::remove(site.Ws1Folder() + "user/Main.mdb"); }, false},
        {"a repository file whose row is gone",
         [](MadeUpSite& site, std::vector<WorkstationHoldings>&) { site.Sql("DELETE FROM FrontendVersionFiles"); }, false},
        {"a dead crowd", kDeadCrowd, false},
    };
    for (const Case& c : cases)
        Expect(c, [](MadeUpSite& site, const std::vector<WorkstationHoldings>& h) {
            return SiteChecks::FilesAndRows(RepositoryView::Read(site.DatabaseFile()), site.RepositoryFolder(), h,
                                            site.Folders());
        });
}

// The repository's digest is the measure for both sides: a workstation's file and the repository's
// own file are each spoiled once.
TEST(SiteChecks, DigestsJudgeARealCopysBytesByTheRepositorysDigest) {
    const Case cases[] = {
        {"a whole site", kWhole, true},
        {"a copy that arrived wrong and was recorded as written",
         [](MadeUpSite& site, std::vector<WorkstationHoldings>& h) {
             // The new text is 26 bytes long, against 20 before.
             WriteFileText(site.Ws1Folder() + "user/Main.mdb", "other bytes, the same size");
             // Makes the workstation's record match the wrong bytes in size and digest. A
             // comparison of the file with its own record would pass, so only the repository's
             // digest can reveal the fault.
             h[0].copies[1].files["Main.mdb"] = {26, Util::MD5SumOfFile(site.Ws1Folder() + "user/Main.mdb")};
         },
         false},
        {"a repository file truncated",
         [](MadeUpSite& site, std::vector<WorkstationHoldings>&) { WriteFileText(site.RepositoryFolder() + "1/1/Main.mdb", "the"); },
         false},
        {"a dead crowd", kDeadCrowd, false},
    };
    for (const Case& c : cases)
        Expect(c, [](MadeUpSite& site, const std::vector<WorkstationHoldings>& h) {
            return SiteChecks::Digests(RepositoryView::Read(site.DatabaseFile()), site.RepositoryFolder(), h);
        });
}

namespace {
// A service's log: process 100 started and stopped, process 200 started and runs.
std::string ServiceLog(const std::string& extra = "") {
    // The start-up lines carry no role; the service's own lines say "Service".
    auto start = [](int pid, const std::string& message) {
        // Lines end in CR LF, which Without relies on to find where a line begins and ends.
        return "2026-12-17 02:00:00 [QAVServer " + std::to_string(pid) + "] " + message + "\r\n";
    };
    // Differs from the start-up lines only by the role in the bracket, so a case can pick out one
    // kind by its text.
    auto line = [](int pid, const std::string& message) {
        return "2026-12-17 02:00:00 [QAVServer Service " + std::to_string(pid) + "] " + message + "\r\n";
    };
    // A "-start" command between the two: its own process, not the service's.
    return start(100, "1.0.0 starting (/bin/QAVServer)") + start(100, "Command line parameters: -service") +
           line(100, "Service started") + line(100, "Service stopped") + start(150, "1.0.0 starting (/bin/QAVServer)") +
           start(150, "Command line parameters: -start") + start(200, "1.0.0 starting (/bin/QAVServer)") +
           start(200, "Command line parameters: -service") + line(200, "Service started") + extra;
}

// The log without the line that holds the text.
std::string Without(const std::string& log, const std::string& text) {
    // Finds the first match only, and the text must occur in the log. Texts that include the
    // process number, such as "[QAVServer Service 100] Service stopped", keep the match to one
    // process.
    const size_t at = log.find(text);
    const size_t begin = log.rfind("\r\n", at);
    // The first line has no line end before it and so begins at 0; any other begins two characters
    // after the previous CR LF.
    const size_t from = begin == std::string::npos ? 0 : begin + 2;
    // Joins what comes before the line to what follows its own CR LF, so no blank line is left
    // behind.
    return log.substr(0, from) + log.substr(log.find("\r\n", at) + 2);
}

struct LogCase {
    const char* what;
    std::string text;
    // The processes whose starts the soak knows of, and those it killed itself. Process 150 of the
    // sample log is in neither set, and the whole log still passes, since a "-start" command is
    // not a service start.
    std::set<int> seen, ended;
    bool explained;  // whether a fault was on at every line's time
    bool passes;
};
}  // namespace

// Two cases share one log and differ only in what the soak knows: without its stop line, process
// 100 is a finding unless the soak ended it. A fault that is on excuses an error line, but not a
// service that terminated on an error, so the last case fails although it is explained.
TEST(SiteChecks, LogsJudgeStartsEndsAndErrors) {
    const std::string error = "2026-12-17 02:00:00 [QAVServer Service 200] Error 0x80004005 from Repository.Write: disk I/O error\r\n";
    const LogCase cases[] = {
        {"a whole log", ServiceLog(), {100, 200}, {}, false, true},
        {"the last start-up block trimmed away", Without(ServiceLog(), "[QAVServer 200] 1.0.0 starting"), {100, 200},
         {}, false, false},
        {"an error with no fault on", ServiceLog(error), {100, 200}, {}, false, false},
        {"an error while a fault was on", ServiceLog(error), {100, 200}, {}, true, true},
        {"a process that ended without its stop, not ended by the soak",
         Without(ServiceLog(), "[QAVServer Service 100] Service stopped"), {100, 200}, {}, false, false},
        {"the same, killed by the soak", Without(ServiceLog(), "[QAVServer Service 100] Service stopped"), {100, 200}, {100},
         false, true},
        {"a start the soak did not make", ServiceLog(), {200}, {}, false, false},
        {"a process that ended on an error",
         ServiceLog("2026-12-17 02:00:00 [QAVServer Service 200] Service terminating due to above error\r\n"), {100, 200}, {},
         true, false},
    };
    for (const LogCase& c : cases) {
        TempDir dir;
        WriteFileText(dir.Path() + "/QAVServer.log", c.text);
        SiteChecks::Log log{dir.Path() + "/QAVServer.log", 200, true, -1, c.seen, c.ended};
        const bool explained = c.explained;
        // The callback names the fault that explains a line, and an empty string means there is
        // none. Here it gives the same answer for each line, whatever its time.
        const SiteChecks::Outcome outcome = SiteChecks::Logs(
            {log}, 1 << 20, [explained](const SiteChecks::Log&, std::time_t) { return explained ? "a fault" : ""; });
        EXPECT_EQ(outcome.passed, c.passes) << c.what << "\n" << outcome.Line();
    }
}

TEST(SiteChecks, FailedActionsAreFindingsUnlessAFaultOfTheirMomentExplainsThem) {
    struct LedgerCase {
        const char* what;
        // Plays one short history into an empty ledger; the times are plain numbers chosen by the
        // case.
        std::function<void(EventLedger&)> run;
        bool passes;
    };
    const LedgerCase cases[] = {
        {"every action took effect",
         [](EventLedger& l) {
             // An attempt followed by its effect leaves nothing to explain.
             l.Attempt("publish");
             l.Effect("publish");
         },
         true},
        {"a publish failed with nothing on",
         [](EventLedger& l) { l.Fail("publish", EventLedger::ServerMachine, 100, 100, "the disk is full"); }, false},
        {"a publish failed while the disk was full",
         [](EventLedger& l) {
             // Opened at 90 and never closed, so it still covers the failure at 100 on the same
             // machine.
             l.Open("disk", "the repository's disk full", EventLedger::ServerMachine, 90);
             l.Fail("publish", EventLedger::ServerMachine, 100, 100, "the disk is full");
         },
         true},
        {"a publish failed long after the disk was freed",
         [](EventLedger& l) {
             // Open from 10 to 20 only. The failure at 100 comes 80 later, too late for this fault
             // to explain it.
             l.Open("disk", "the repository's disk full", EventLedger::ServerMachine, 10);
             l.Close("disk", 20);
             l.Fail("publish", EventLedger::ServerMachine, 100, 100, "the disk is full");
         },
         false},
        {"a launcher failed while another workstation's link was cut",
         [](EventLedger& l) {
             // The times overlap, but the fault is on machine 2 and the failure on machine 3, so a
             // match in time is not enough.
             l.Open("link", "a link cut", 2, 90);
             l.Fail("start", 3, 100, 110, "ended with 1");
         },
         false},
        {"an effect never seen by its deadline",
         [](EventLedger& l) {
             // The condition never becomes true, and the poll at 20 is past the deadline of 10,
             // which makes the expectation a finding.
             l.Expect("kill", 1, 0, 10, "the process ended", [] { return false; });
             l.Poll(20);
         },
         false},
    };
    for (const LedgerCase& c : cases) {
        EventLedger ledger;
        c.run(ledger);
        // The message is built only when the expectation fails, so the second judgement doesn't
        // run for a passing case.
        EXPECT_EQ(ledger.Judge().passed, c.passes) << c.what << "\n" << ledger.Judge().Line();
    }
}

// Each series is one start of the server, told apart by its process number. The cases cover growth
// from start to start as well as a single moment within one start.
TEST(SiteChecks, TheServersMemoryFollowsItsLinksNotItsStarts) {
    // A start sampled every 10 s for 100 s at the figures.
    auto start = [](pid_t pid, long mib, long descriptors) {
        // All starts share the label "server", which is also the one passed to the check below.
        ProcessSampler::Series series{"server", pid, {}};
        // Both ends are included, which makes 11 samples, so samples[5] in the series below is the
        // one at 50 s. Memory is multiplied by 1024: 58 becomes 59,392.
        for (double at = 0; at <= 100; at += 10) series.samples.push_back({at, {mib * 1024, descriptors, 3, 0}});
        return series;
    };
    struct MemoryCase {
        const char* what;
        std::vector<ProcessSampler::Series> series;
        bool passes;
    };
    ProcessSampler::Series storm = start(3, 58, 1025);
    // Memory rises by 43 MiB, but 306 more descriptors are open at the same moment, so the rise
    // must pass.
    storm.samples[5].figures = {101 * 1024, 1331, 3, 0};  // a storm's overlapping links, for a moment
    ProcessSampler::Series closed = start(3, 70, 1025);
    // Descriptors drop from 1025 to 96 while memory stays at 70 MiB. Judged by the descriptors of
    // this moment alone it would look far too high, yet it must pass.
    closed.samples[5].figures = {70 * 1024, 96, 3, 0};  // the crowd's links closed, their memory still resident
    ProcessSampler::Series spike = start(3, 58, 1025);
    // The counterpart of the storm: 102 MiB more with the descriptors unchanged at 1025, so no
    // links account for it.
    spike.samples[5].figures = {160 * 1024, 1025, 3, 0};  // far above what its links hold
    // One step up between two starts, from 60 to 70 MiB, is accepted, while 56, 66 and 78 over
    // three starts is not. The first case goes 56, 58, 55 and shows that small differences both
    // ways are no growth.
    const MemoryCase cases[] = {
        {"the same at every start", {start(1, 56, 1025), start(2, 58, 1025), start(3, 55, 1025)}, true},
        {"a storm's moment", {start(1, 56, 1025), storm}, true},
        {"links closed, their memory kept", {start(1, 60, 1025), closed}, true},
        {"each start holds more than the one before", {start(1, 56, 1025), start(2, 66, 1025), start(3, 78, 1025)}, false},
        {"a moment far above its links", {start(1, 56, 1025), spike}, false},
    };
    for (const MemoryCase& c : cases) {
        const SiteChecks::Outcome outcome = SiteChecks::ServerMemory(c.series, "server", {});
        EXPECT_EQ(outcome.passed, c.passes) << c.what << "\n" << outcome.Line();
    }
}
