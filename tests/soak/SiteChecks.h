#pragma once
// The checks at the end of a run, each one line (PASS or FAIL, what it
// looked at, and the first things it found), from what the site left: the
// server's repository, the workstations' databases and files, the crowd's
// account, the databases' own checks, the logs and the sanitizer's reports.

#include <cstdint>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ProcessSampler.h"
#include "RepositoryView.h"
#include "WorkstationHoldings.h"

class SiteChecks {
public:
    struct Outcome {
        std::string name;
        bool passed = true;
        std::string summary;
        std::vector<std::string> findings;  // the first ones
        std::string Line() const;
    };
    // A real workstation's folders, where its files and shortcuts lie.
    struct Folders {
        std::string name;
        std::string cache;  // the workstation's own copies (its Frontends folder)
        std::vector<std::string> userCopies;    // each user's Frontends folder
        std::vector<std::string> userShortcuts;  // each user's desktop and menu folders
    };
    // A log and the process whose start it must hold.
    struct Log {
        std::string file;
        int pid = 0;
        bool service = false;  // a service's start ends with "Service started"
        int host = 0;          // the machine it is on (for the faults that explain its errors)
        std::set<int> seen;    // the service's processes the soak saw run
        std::set<int> ended;   // those the soak ended without their stop (killed, a power cut)
    };
    // The faults that were on when a log line was written on the log's
    // machine (its time as written), "" when none.
    using Explainer = std::function<std::string(const Log&, std::time_t)>;

    static constexpr size_t FindingsShown = 8;

    // Every check begins with the site's coverage: a workstation whose
    // holdings could not be read, and one the server knows that the site did
    // not show (a reinstalled one's earlier identity aside, when its name is
    // shown under its new one), is a finding of the check.

    // Every workstation is logged in to the server again (as the server's own list says).
    static Outcome LoggedIn(const RepositoryView& repository, const std::vector<WorkstationHoldings>& workstations);
    // Every workstation holds the versions its rules give it (the newest
    // usable one of each frontend allowed to it or to one of its users), and
    // each of its users exactly one copy of the newest usable version of each
    // frontend allowed to the user, every copy whole.
    static Outcome VersionsHeld(const RepositoryView& repository, const std::vector<WorkstationHoldings>& workstations);
    // The server's record of what each workstation and user holds
    // (DeployedFrontends) is what they hold.
    static Outcome ServerAgrees(const RepositoryView& repository, const std::vector<WorkstationHoldings>& workstations);
    // No file that no row names and no row whose file is missing, in the
    // repository and on each real workstation (copies and shortcuts).
    static Outcome FilesAndRows(const RepositoryView& repository, const std::string& repositoryFolder,
                                const std::vector<WorkstationHoldings>& workstations, const std::vector<Folders>& folders);
    // Every file of the repository has the size and digest its row gives
    // it; every file of a real workstation's copy has the bytes of the
    // repository's file of that version (its digest there).
    static Outcome Digests(const RepositoryView& repository, const std::string& repositoryFolder,
                           const std::vector<WorkstationHoldings>& workstations);
    static Outcome Integrity(const std::vector<std::string>& databases);
    // Each log within its trim size and holding its last process's start-up
    // block; no service ended without its stop unless the soak ended it, no
    // start the soak did not make, no "terminating due to above error"; each
    // error line explained by a fault on its machine at its time.
    static Outcome Logs(const std::vector<Log>& logs, int64_t trimBytes, const Explainer& explain);
    static Outcome SanitizerReports(const std::string& folder);

    // The server's resident memory over its starts: it follows the links
    // it holds and the data in flight to them, not its start's number or the
    // record it read. Each start's median within the allowance of the first
    // start's (no start holds more than the first at the same work), and
    // every sample within a base and a share per descriptor it held so far
    // (a storm's overlapping links and a release to every workstation are
    // transient; what closed links freed stays resident).
    struct MemoryBound {
        long baseKiB = 64 * 1024;
        long perDescriptorKiB = 48;
        double startAllowance = 0.25;
    };
    static Outcome ServerMemory(const std::vector<ProcessSampler::Series>& series, const std::string& label,
                                const MemoryBound& bound);
};
