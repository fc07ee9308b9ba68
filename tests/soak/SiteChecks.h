#pragma once
// The checks at the end of a run, each one line (PASS or FAIL, what it
// looked at, and the first things it found), from what the site left: the
// server's repository, the workstations' databases and files, the crowd's
// account, the databases' own checks, the logs and the sanitizer's reports.

#include <cstdint>
#include <string>
#include <vector>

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
    };

    static constexpr size_t FindingsShown = 8;

    // Every workstation is logged in to the server again.
    static Outcome LoggedIn(const std::vector<WorkstationHoldings>& workstations);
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
    // Every file the rows name has the size and digest they give it.
    static Outcome Digests(const RepositoryView& repository, const std::string& repositoryFolder,
                           const std::vector<WorkstationHoldings>& workstations);
    static Outcome Integrity(const std::vector<std::string>& databases);
    static Outcome Logs(const std::vector<Log>& logs, int64_t trimBytes);
    static Outcome SanitizerReports(const std::string& folder);
};
