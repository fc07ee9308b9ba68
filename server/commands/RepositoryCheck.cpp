#include "RepositoryCheck.h"


#include <algorithm>
#include <set>

#include "ConsoleSwitches.h"
#include "DatabaseIntegrity.h"
#include "FileCheck.h"
#include "FolderListing.h"
#include "FrontendDeletion.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "LockedRepository.h"
#include "ProgressLine.h"
#include "RepositoryRecords.h"
#include "RepositorySweep.h"
#include "platform/jet/JetError.h"

namespace RepositoryCheck {
namespace {
constexpr const char* kSwitch = "-check";

struct Findings {
    std::string Repository;           // the folder checked
    std::vector<std::string> Faults;  // the lines, in order
    int64_t Files = 0;                // version files checked
    int64_t Bytes = 0;
};
constexpr const char* kRepair = "--repair";


// A frontend folder this repository made: a row names it, the database handed
// its id out, or a delete marked it; a folder "2024" of somebody else's is not.
bool OwnFrontendFolder(const RepositoryRecords& records, const std::string& path, const std::string& name) {
    const int32_t id = std::stoi(name);
    return records.FrontendIDs.count(id) != 0 || id <= records.HighestFrontendID ||
           FolderListing::EntryExists(path + FrontendDeletion::TombstoneName);
}

// The entries of the version folders (id-named folders in frontend folders)
// that no row names. A frontend's own files beside its version folders
// (icons, extra files), the staging folders of a running publish and what a
// frontend names as its own (a source kept there) are not strays.
std::vector<FileCheck::Fault> Strays(const std::string& repository, const RepositoryRecords& records) {
    std::set<std::string> recorded;
    for (const auto& file : records.Files) recorded.insert(repository + file.Relative());
    std::vector<FileCheck::Fault> strays;
    for (const std::string& frontend : FolderListing::SortedNamesAt(repository)) {
        const std::string frontendPath = repository + frontend + "/";
        if (!FrontendDeletion::IsIdName(frontend) || !FolderListing::IsFolderItself(frontendPath) ||
            !OwnFrontendFolder(records, frontendPath, frontend))
            continue;
        for (const std::string& version : FolderListing::SortedNamesAt(frontendPath)) {
            const std::string versionPath = frontendPath + version + "/";
            if (!FrontendDeletion::IsIdName(version) || !FolderListing::IsFolderItself(versionPath)) continue;
            for (const std::string& entry : FileCheck::EntriesBelow(versionPath))
                if (recorded.count(entry) == 0 && !records.Named(entry)) strays.push_back(FileCheck::Stray(entry));
        }
    }
    return strays;
}
// Looks at the repository at path (with a trailing "/", its database
// inside); progress counts the version files as they are digested.
Findings Look(const std::string& path, ProgressLine* progress) {
    Findings findings;
    findings.Repository = path;
    const std::string database = path + GlobalsServer::DatabaseFileName;
    for (const std::string& problem : DatabaseIntegrity::Problems(database))
        findings.Faults.push_back("database: " + database + ": " + problem);
    RepositoryRecords records;
    try {
        records = RepositoryRecords::Read(database);
    } catch (const Jet::Error& error) {
        // Without the rows every file would look stray: the files are left alone.
        findings.Faults.push_back("database: " + database + ": the rows of the version files cannot be read (" +
                                  error.what() + ")");
        return findings;
    }
    for (const std::string& problem : records.Problems) findings.Faults.push_back("database: " + database + ": " + problem);
    std::vector<FileCheck::Recorded> files;
    for (const auto& file : records.Files) {
        files.push_back({path + file.Relative(), file.Size, file.Md5});
        findings.Bytes += file.Size;
    }
    findings.Files = static_cast<int64_t>(files.size());
    if (progress) progress->SetTotal(findings.Files, findings.Bytes);
    FileCheck::Progress counted;
    if (progress) counted = [progress](int64_t bytes) { progress->Add(1, bytes); };
    for (const auto& fault : FileCheck::Compare(files, counted)) findings.Faults.push_back(fault.Line);
    for (const auto& fault : Strays(path, records)) findings.Faults.push_back(fault.Line);
    if (progress) progress->Finish();
    return findings;
}

Findings LookLocked(std::string& refusal) {
    LockedRepository repository;
    refusal = repository.Open(RepositoryLock::Kind::Shared, [] {
        ConsoleSwitches::Note(kSwitch, "waiting for a publish, a delete or a move of the repository to end");
    });
    if (!refusal.empty()) return {};
    ProgressLine progress("Checking");
    return Look(repository.Path(), &progress);
}

bool IsDatabaseFault(const std::string& fault, const std::string& database) {
    return fault.rfind("database: " + database + ": ", 0) == 0;
}

// What --repair may mend: index faults alone in the database (REINDEX), and
// strays (the sweep removes those a killed publish or delete left; it never
// touches a live version's folder). Lines of what it did, for the log.
void Repair(const Findings& findings) {
    const std::string database = findings.Repository + GlobalsServer::DatabaseFileName;
    std::vector<std::string> problems;
    bool strays = false;
    for (const std::string& fault : findings.Faults) {
        if (IsDatabaseFault(fault, database)) problems.push_back(fault.substr(("database: " + database + ": ").size()));
        if (fault.rfind("stray: ", 0) == 0) strays = true;
    }
    if (DatabaseIntegrity::OnlyIndexes(problems)) {
        Globals::LogMessage("Check: rebuilding the indexes of " + database);
        if (const std::string failed = DatabaseIntegrity::Reindex(database); !failed.empty())
            ConsoleSwitches::Note(kSwitch, "the indexes could not be rebuilt: " + failed);
    }
    if (strays) {
        Globals::LogMessage("Check: sweeping what killed publishes and deletes left in " + findings.Repository);
        Globals::InitializeDatabase();  // the sweep asks which versions have rows
        RepositorySweep::Run(findings.Repository);
    }
}
}  // namespace

int32_t Run(const std::vector<std::string>& arguments) {
    const bool repair = !arguments.empty();
    std::string refusal;
    Findings findings = LookLocked(refusal);
    if (!refusal.empty()) return ConsoleSwitches::Refuse(kSwitch, refusal);
    if (repair && !findings.Faults.empty()) {
        Repair(findings);
        const std::vector<std::string> before = findings.Faults;
        findings = LookLocked(refusal);
        if (!refusal.empty()) return ConsoleSwitches::Refuse(kSwitch, refusal);
        for (const std::string& fault : before)
            if (std::find(findings.Faults.begin(), findings.Faults.end(), fault) == findings.Faults.end())
                ConsoleSwitches::Say("repaired: " + fault);
    }
    for (const std::string& fault : findings.Faults) ConsoleSwitches::Say(fault);
    Globals::LogMessage("Check of " + findings.Repository + ": " + std::to_string(findings.Faults.size()) + " faults");
    if (!findings.Faults.empty())
        return ConsoleSwitches::Refuse(kSwitch, std::to_string(findings.Faults.size()) +
                                                    (findings.Faults.size() == 1 ? " fault" : " faults") + " in " +
                                                    findings.Repository);
    ConsoleSwitches::Say("The repository " + findings.Repository + " is whole: " + std::to_string(findings.Files) +
                         " version files, " + ProgressLine::Size(findings.Bytes) + ".");
    return 0;
}

bool Takes(const std::vector<std::string>& arguments) {
    return arguments.empty() || (arguments.size() == 1 && arguments[0] == kRepair);
}
}  // namespace RepositoryCheck
