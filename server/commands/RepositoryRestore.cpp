/*
 * Checks a backup folder and then exchanges the server's repository and settings for the backup's.
 * Run() first gathers faults as lines of text, and creates a Restore only when there are none.
 * Restore::Run() then takes its steps in a fixed order, sharing the target, the staged name and
 * the locks through its members. A step reports failure by throwing Failed, which leads through
 * Undo() and on to Run(), where it becomes the message on the console. What Undo() has to do
 * depends on whether the undo record was already written.
 */
#include "RepositoryRestore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "BackupFolder.h"
#include "BeneathPath.h"
#include "ConsoleSwitches.h"
#include "DatabaseHolders.h"
#include "DatabaseIntegrity.h"
#include "FileDigests.h"
#include "FileSync.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "PathParts.h"
#include "ProgressLine.h"
#include "Registry.h"
#include "RegistryKeys.h"
#include "RepositoryLock.h"
#include "RepositoryMoveRecord.h"
#include "RepositoryPathRewrite.h"
#include "RepositoryRecords.h"
#include "RepositoryStart.h"
#include "RestoreUndo.h"
#include "ServiceControl.h"
#include "SettingsTree.h"
#include "TreeCopy.h"
#include "TreeRemoval.h"
#include "UniqueFd.h"
#include "UtilIdentity.h"
#include "UtilPaths.h"
#include "UtilTimeScale.h"
#include "GlobalsErrors.h"
#include "platform/jet/Database.h"
#include "platform/jet/JetError.h"

namespace RepositoryRestore {
namespace {
constexpr const char* kSwitch = "-restore";
constexpr int64_t kStopWaitMs = 30000;  // scaled by TESSALY_TIME_SCALE
// 64 << 20 is 67108864 bytes (64 MiB), the most that ReadText loads into memory at once; a file of
// exactly this size is still read.
constexpr off_t kLargestText = 64 << 20;

// Restore::Run() undoes its work for this type alone, so a step has to turn other errors into it,
// as RewriteStoredPaths() does.
struct Failed {
    std::string Why;
};

// From /root, "backups/monday/" becomes "/root/backups/monday". Trailing slashes go because
// callers append "/" and a name, but a lone "/" stays. Links and ".." are not resolved.
std::string Absolute(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute.front() != '/') {
        // With a null buffer getcwd allocates the result itself, so it has to be freed here.
        char* cwd = ::getcwd(nullptr, 0);
        absolute = std::string(cwd ? cwd : "") + "/" + path;
        std::free(cwd);
    }
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    return absolute;
}

std::string Lower(std::string text) {
    // tolower is undefined for negative values, which a plain char may hold, hence the cast
    // through unsigned char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A small text file of the backup, or nothing with why set.
bool ReadText(int folder, const std::string& name, std::string& text, std::string& why) {
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer; the type check after it
    // then turns the pipe away. The check uses the open descriptor, so it concerns the same file
    // that is read.
    const UniqueFd file = BeneathPath::Open(folder, name, O_RDONLY | O_NONBLOCK);
    struct stat info {};
    if (!file.Valid() || ::fstat(file.Get(), &info) != 0) {
        why = "missing: " + name;
        return false;
    }
    if (!S_ISREG(info.st_mode) || info.st_size > kLargestText) {
        why = "not a file: " + name;
        return false;
    }
    text.assign(static_cast<size_t>(info.st_size), '\0');
    // One read has to deliver the whole size, so a file that shrank meanwhile counts as
    // unreadable. An empty file passes with an empty text.
    if (::read(file.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        why = "unreadable: " + name;
        return false;
    }
    return true;
}

// No row, or a NULL, gives version 0, which the caller's test for a newer schema lets through.
// Jet::Error is left to the caller.
int64_t DatabaseVersionOf(const std::string& path) {
    Jet::Database::Options options;
    options.readOnly = true;
    int64_t version = 0;
    Jet::Database::Open(path, options)->ForEachRow("SELECT DatabaseVersion FROM Settings", {},
                                                  [&](const std::vector<Jet::Value>& row) {
                                                      version = Jet::IsNull(row[0]) ? 0 : Jet::ToLong(row[0]);
                                                      return false;
                                                  });
    return version;
}

// The listed files against their digests, and nothing unlisted beside them.
void CheckListed(const std::string& folder, int folderFd, const std::vector<BackupFolder::Sum>& sums,
                 std::vector<std::string>& faults) {
    // The paths keep the order of sums, because the results are matched to them by index below.
    std::vector<std::string> paths;
    for (const auto& sum : sums) paths.push_back(folder + "/" + sum.Path);
    std::vector<FileDigests::Result> found;
    {
        ProgressLine progress("Checking the backup");
        progress.SetTotal(static_cast<int64_t>(paths.size()), 0);
        found = FileDigests::Of(paths, {}, [&progress](const FileDigests::Result& r) { progress.Add(1, r.Size); });
    }
    std::map<std::string, bool> listed;
    for (size_t i = 0; i < sums.size(); ++i) {
        // Marked even when the file turns out faulty, so a damaged file is not reported a second
        // time as stray or missing.
        listed[sums[i].Path] = true;
        // The order of the tests decides the wording: first whether there is a regular file at
        // all, then whether it could be read, and only then whether its digest means anything.
        if (!found[i].Regular)
            faults.push_back((found[i].Error == ENOENT ? "missing: " : "not a file: ") + paths[i]);
        else if (found[i].Error != 0)
            faults.push_back("unreadable: " + paths[i] + " (" + std::strerror(found[i].Error) + ")");
        else if (found[i].Md5 != sums[i].Md5)
            faults.push_back("damaged: " + paths[i] + " (digest " + found[i].Md5 + ", listed " + sums[i].Md5 + ")");
    }
    // The walk goes the other way, from the disk to the list. Only the list itself is exempt, as
    // it cannot hold its own digest; the info file needs its line like the others. Folders are not
    // reported, even when empty.
    const TreeCopy::Listing listing = TreeCopy::List(folderFd);
    for (const auto& entry : listing.Entries)
        if (!entry.Folder && entry.Relative != BackupFolder::SumsName && listed.count(entry.Relative) == 0)
            faults.push_back("stray: " + folder + "/" + entry.Relative + " (not listed in " + BackupFolder::SumsName + ")");
    for (const std::string& other : listing.Other)
        faults.push_back("stray: " + folder + "/" + other + " (no file, not listed in " + BackupFolder::SumsName + ")");
    // An empty or shortened list would pass the loops above for files that are absent too, so the
    // two databases a restore cannot do without are asked for by name. The secrets file is not
    // demanded here.
    for (const char* name : {BackupFolder::DatabaseName, BackupFolder::SettingsName})
        if (listed.count(name) == 0) faults.push_back("missing: " + folder + "/" + name);
}

// The databases whole, and every version file the rows name listed as recorded.
void CheckDatabases(const std::string& folder, const std::vector<BackupFolder::Sum>& sums,
                    std::vector<std::string>& faults) {
    std::map<std::string, std::string> listed;
    for (const auto& sum : sums) listed[sum.Path] = sum.Md5;
    for (const char* name : {BackupFolder::DatabaseName, BackupFolder::SettingsName, BackupFolder::SecretsName}) {
        // An absent database or settings file was already reported by CheckListed().
        if (listed.count(name) == 0) continue;
        for (const std::string& problem : DatabaseIntegrity::Problems(folder + "/" + name))
            faults.push_back("database: " + folder + "/" + name + ": " + problem);
    }
    const std::string database = folder + "/" + BackupFolder::DatabaseName;
    if (listed.count(BackupFolder::DatabaseName) == 0) return;
    RepositoryRecords records;
    try {
        const int64_t version = DatabaseVersionOf(database);
        // Looked at before the version files are read, since a newer schema may keep them
        // differently. An equal or older version goes on.
        if (version > GlobalsServer::CurrentDatabaseVersion) {
            faults.push_back("database: " + database + ": made by a newer program (schema version " +
                             std::to_string(version) + ")");
            return;
        }
        records = RepositoryRecords::Read(database);
    } catch (const Jet::Error& error) {
        faults.push_back("database: " + database + ": the rows of the version files cannot be read (" + error.what() + ")");
        return;
    }
    for (const std::string& problem : records.Problems) faults.push_back("database: " + database + ": " + problem);
    for (const auto& file : records.Files) {
        const std::string relative = std::string(BackupFolder::RepositoryName) + "/" + file.Relative();
        // Only the list and the rows are compared here. CheckListed() has compared the files with
        // the list, so the two checks together tie the file on the disk to the digest in its row.
        // For version 42 of frontend 7 the key is the repository's folder name followed by
        // "/7/42/" and the file's name.
        const auto sum = listed.find(relative);
        if (sum == listed.end())
            faults.push_back("missing: " + folder + "/" + relative);
        else if (sum->second != Lower(file.Md5))
            faults.push_back("damaged: " + folder + "/" + relative + " (digest " + sum->second + ", recorded " +
                             Lower(file.Md5) + ")");
    }
}

// The restore itself, once the backup is known whole; undone when it fails.
class Restore {
public:
    // The descriptor is borrowed, not owned: the caller has to keep it open until Run() has
    // returned.
    Restore(std::string backup, int backupFd, BackupFolder::Info info)
        : m_backup(std::move(backup)), m_backupFd(backupFd), m_info(std::move(info)) {}

    // The path has to end with "/", because Stage() and Record() cut off its last character
    // without looking at it.
    std::string Target() const {
        return m_info.RepositoryAtDefault ? GlobalsServer::DefaultRepositoryPath() : m_info.Repository;
    }

    // Until the record of what it changes is on the disk, a restore changes
    // nothing but its hidden copy (and the service is stopped); from then
    // until it is settled, a kill is undone by the next start of the service
    // or the next restore.
    int64_t Run() {
        m_target = Target();
        m_before = GlobalsServer::RepositoryPath();
        try {
            Prepare();
            Stage();
            // Asked after the long copy, so the service keeps running meanwhile, but before the
            // stop, after which the status would no longer tell. The value from Prepare() is kept,
            // since an earlier killed restore may have stopped the service.
            m_serviceRan = m_serviceRan || ServiceControl::GetServiceStatus() == 4;
            StopService();
            LockRepositories();
            Record();
            Swap();
            PutSettings();
            AllowWrites(m_target);
            // In place: a start of the service no longer undoes it, but a
            // failed start here still does.
            Settle();
            StartService();
        } catch (const Failed&) {
            // Reached from any step, including a failed start of the service; Undo() works out
            // from the members how far the restore got.
            Undo();
            throw;
        }
        RestoreUndo::Remove();
        // After an exchange the staged name holds the replaced repository, so this is where the
        // old one is deleted. It has to wait until the service has started, as Undo() needs the
        // old folder up to then. When there was nothing to replace, Swap() has cleared the name.
        if (!m_stagedName.empty()) (void)TreeRemoval::RemoveBeneath(m_parent.Get(), m_stagedName.c_str());
        return m_files;
    }

private:
    void Step(const std::string& what) { Globals::LogMessage("Restore: " + what); }

    void Prepare() {
        Step("checking the repository's place " + m_target);
        if (const std::string refusal = RepositoryStart::FolderRefusal(m_target); !refusal.empty()) throw Failed{refusal};
        // Taken before looking for records of a move or restore, so that no other holder of this
        // lock can begin one between the look and the work.
        if (!m_moveLock.TryLock()) throw Failed{"Another program is moving or restoring the repository."};
        if (RepositoryMoveRecord::Exists())
            throw Failed{"A move of the repository is under way or was left unfinished (" + RepositoryMoveRecord::Path() + ")."};
        if (RestoreUndo::Exists()) {
            Step("undoing a restore that was killed on its way");
            bool ranBefore = false;
            if (const std::string failed = RestoreUndo::Undo(ranBefore); !failed.empty())
                throw Failed{"A restore that was killed on its way cannot be undone: " + failed};
            // The killed restore may have stopped the service, so its present status says nothing;
            // the recorded answer decides whether it is started at the end.
            m_serviceRan = ranBefore;
        }
        RestoreUndo::Remove();
        // Read again, because undoing an earlier restore can put back other settings, and with
        // them another repository path.
        m_target = Target();
        m_before = GlobalsServer::RepositoryPath();
    }

    void Settle() {
        if (const std::string failed = RestoreUndo::Settle(); !failed.empty())
            throw Failed{"The restore cannot be settled: " + failed};
    }

    // Needs the names that Stage() sets, and has to come before Swap(), the first step that
    // touches the live folder.
    void Record() {
        RestoreUndo::Plan plan;
        plan.Parent = PathParts::FolderOf(m_target.substr(0, m_target.size() - 1));
        plan.Name = m_name;
        plan.Staged = m_stagedName;
        plan.Before = m_before;
        plan.ServiceRan = m_serviceRan;
        if (const std::string failed = RestoreUndo::Write(plan); !failed.empty())
            throw Failed{"What the restore changes cannot be recorded: " + failed};
        // Set only after the write succeeded. Until then Undo() merely deletes the staged copy, as
        // there is no plan to follow.
        m_recorded = true;
    }

    void StopService() {
        // Status 4 is what this class takes for running; with another status there is nothing to
        // stop.
        if (ServiceControl::GetServiceStatus() != 4) return;
        Step("stopping the service");
        const int32_t code = ServiceControl::StopService();
        // Code 1062 is let through like 0, and the loop below decides by the status whether the
        // service is still running.
        if (code != 0 && code != 1062) throw Failed{"Unable to stop the service: " + Win32::GetErrorString(code)};
        // Unscaled, 30000 ms with a look every 50 ms make about 600 looks before giving up. The
        // steady clock keeps a change of the system time from shortening or stretching the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Util::ScaledInterval(kStopWaitMs));
        while (ServiceControl::GetServiceStatus() == 4) {
            if (std::chrono::steady_clock::now() > deadline) throw Failed{"The service did not stop."};
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // No publish, delete or move, and no other program on either database.
    void LockRepositories() {
        // The folder in use until now comes first, then the target. When they are the same, the
        // break at the end keeps the folder from being locked twice.
        for (const std::string& folder : {m_before, m_target}) {
            std::string why;
            UniqueFd fd = Util::MachineFolderTrust().Open(folder, why);
            if (!fd.Valid()) continue;  // not there (yet): nothing to hold
            RepositoryLock lock;
            if (!lock.Take(fd.Get(), RepositoryLock::Kind::Exclusive, [] {
                    ConsoleSwitches::Note(kSwitch, "waiting for a publish, a delete, a backup or a check to end");
                }))
                throw Failed{"The repository \"" + folder + "\" cannot be locked: " + std::strerror(errno)};
            // Kept in the member so that the lock outlives this loop; Undo() or the end of the
            // Restore lets go of it.
            m_locks.push_back(std::move(lock));
            const auto holders = DatabaseHolders::Find(folder + GlobalsServer::DatabaseFileName);
            if (!holders.empty())
                throw Failed{"The repository database is in use by another program: " +
                             DatabaseHolders::Describe(holders.front())};
            if (folder == m_target) break;
        }
    }

    // The repository made anew beside its place: every file of the backup's
    // repository and its database, flushed.
    void Stage() {
        // For "/srv/repo/" the name is "repo" and the staged copy ".repo.restoring" in the same
        // parent. Being neighbours lets Swap() rename within one directory instead of copying
        // again.
        const std::string target = m_target.substr(0, m_target.size() - 1);
        const std::string parent = PathParts::FolderOf(target);
        m_name = target.substr(target.rfind('/') + 1);
        if (!Util::CreateLongDirectory(parent)) throw Failed{"\"" + parent + "\" cannot be made"};
        std::string why;
        m_parent = Util::MachineFolderTrust().Open(parent, why);
        if (!m_parent.Valid()) throw Failed{"\"" + parent + "\" cannot be used: " + why};
        m_stagedName = "." + m_name + ".restoring";
        // A copy a killed restore left (never in place: that one was undone).
        (void)TreeRemoval::RemoveBeneath(m_parent.Get(), m_stagedName.c_str());
        // Mode 0700 keeps other users out while the copy is half filled; the final owner and mode
        // follow once the content is there.
        if (::mkdirat(m_parent.Get(), m_stagedName.c_str(), 0700) != 0)
            throw Failed{"\"" + parent + m_stagedName + "\" cannot be made: " + std::strerror(errno)};
        const UniqueFd staged = BeneathPath::Open(m_parent.Get(), m_stagedName, O_RDONLY | O_DIRECTORY);
        const UniqueFd source = BeneathPath::Open(m_backupFd, BackupFolder::RepositoryName, O_RDONLY | O_DIRECTORY);
        if (!staged.Valid() || !source.Valid()) throw Failed{"The repository cannot be staged: " + std::string(std::strerror(errno))};
        Step("copying the backup's repository beside " + m_target);
        const TreeCopy::Listing listing = TreeCopy::List(source.Get());
        int64_t bytes = 0;
        for (const auto& entry : listing.Entries)
            if (!entry.Folder) {
                // Counts for the progress line and for the number Run() returns. The database is
                // copied separately below and is not included.
                ++m_files;
                bytes += entry.Size;
            }
        std::vector<TreeCopy::Copied> copied;
        {
            ProgressLine progress("Restoring");
            progress.SetTotal(m_files, bytes);
            copied = TreeCopy::Copy(source.Get(), staged.Get(), listing, [&progress](int64_t n) { progress.Add(1, n); });
        }
        // One failed entry gives up the whole copy, so a partly filled repository never reaches
        // Swap().
        for (size_t i = 0; i < copied.size(); ++i)
            if (copied[i].Error != 0)
                throw Failed{"\"" + listing.Entries[i].Relative + "\" cannot be restored: " + std::strerror(copied[i].Error)};
        // The database lies at the top of the backup, outside its repository folder, but belongs
        // inside the restored one. A listing of one entry lets the same copier fetch it.
        TreeCopy::Listing database;
        database.Entries.push_back({BackupFolder::DatabaseName, false, 0});
        const auto copiedDatabase = TreeCopy::Copy(m_backupFd, staged.Get(), database);
        if (copiedDatabase.front().Error != 0)
            throw Failed{"The database cannot be restored: " + std::string(std::strerror(copiedDatabase.front().Error))};
        if (::geteuid() == 0) (void)::fchown(staged.Get(), 0, Reg::AdminGroupId(Reg::MachineRegistry()));
        (void)::fchmod(staged.Get(), GlobalsServer::RepositoryFolderMode);
        // Has to succeed before Swap(): otherwise a power cut could leave the repository's name on
        // files whose content never reached the disk.
        if (const int error = FileSync::SyncTree(Util::AddBackslash(parent) + m_stagedName))
            throw Failed{"The restored repository cannot be flushed: " + std::string(std::strerror(error))};
    }

    // The restored repository takes the place of the one there, in one step.
    void Swap() {
        Step("putting the restored repository in place");
        struct stat info {};
        // RENAME_EXCHANGE needs both names to exist, so a first look chooses between an exchange
        // and a plain rename. A link in this place counts as present and is itself exchanged, not
        // what it points to.
        if (::fstatat(m_parent.Get(), m_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (::renameat2(m_parent.Get(), m_stagedName.c_str(), m_parent.Get(), m_name.c_str(), RENAME_EXCHANGE) != 0)
                throw Failed{"The repository cannot be put in place: " + std::string(std::strerror(errno))};
        } else {
            if (::renameat(m_parent.Get(), m_stagedName.c_str(), m_parent.Get(), m_name.c_str()) != 0)
                throw Failed{"The repository cannot be put in place: " + std::string(std::strerror(errno))};
            // The staged name is gone after a plain rename, and nothing old is left for Run() to
            // remove.
            m_stagedName.clear();
        }
        // The rename lives in the parent directory, so that is what has to be flushed. One flush
        // is enough, since both names are in it.
        if (::fsync(m_parent.Get()) != 0) throw Failed{"The repository's folder cannot be flushed: " + std::string(std::strerror(errno))};
    }

    void PutSettings() {
        Step("putting the backup's settings and secrets in place");
        SettingsTree restored = SettingsTree::OfFiles(m_backup + "/" + BackupFolder::SettingsName,
                                                      m_backup + "/" + BackupFolder::SecretsName);
        // The backup's settings name the repository's place at the time of the backup. Both
        // entries are changed in memory before PutInPlace(), so the stored settings do not point
        // to the old place in between.
        restored.SetText(RegistryKeys::RepositoryPath, m_target);
        restored.SetText(RegistryKeys::RepositoryLastSeen, m_target);
        if (const int32_t code = restored.PutInPlace())
            throw Failed{"The settings cannot be restored: " + Win32::GetErrorString(code)};
        GlobalsServer::SecureRepositoryFiles();
        // They can differ only when the backup's repository lay at its default place, because
        // otherwise Target() returns this very path.
        if (m_target != m_info.Repository) RewriteStoredPaths();
    }

    // A repository restored into another folder than it was backed up from
    // names its own files by their old paths: rewritten as a move rewrites them.
    void RewriteStoredPaths() {
        Step("rewriting the paths the database stores from " + m_info.Repository + " to " + m_target);
        try {
            Globals::InitializeDatabase();
            // A copy is passed, so m_target stays the same whatever the call does with its
            // argument.
            std::string target = m_target;
            RepositoryPathRewrite::UpdateRepositoryPaths(m_info.Repository, target);
            GlobalsServer::CloseRecordsets();
            Globals::CloseDatabase();
        } catch (...) {
            // Closed on failure as well, so the database is not held open while Undo() puts the
            // old folder back. The catch-all turns any exception into Failed, without which Run()
            // would not undo.
            GlobalsServer::CloseRecordsets();
            Globals::CloseDatabase();
            throw Failed{"The paths the restored database stores cannot be rewritten (see the log)."};
        }
    }

    // A sandboxed service writes only where its unit lets it: the default
    // place, and a repository elsewhere named in a drop-in.
    void AllowWrites(const std::string& folder) {
        // Without an installed service there is no unit to change. This has to precede
        // StartService(), as a unit's sandbox is set up when the service starts.
        if (!ServiceControl::GetServiceInstalled()) return;
        const std::vector<std::string> folders =
            folder == GlobalsServer::DefaultRepositoryPath() ? std::vector<std::string>{} : std::vector<std::string>{folder};
        if (const int32_t code = ServiceControl::SetWritableFolders("repository", folders))
            throw Failed{"The service cannot be let write to \"" + folder + "\": " + Win32::GetErrorString(code)};
    }

    void StartService() {
        // A service that was not running before the restore stays stopped.
        if (!m_serviceRan) return;
        Step("starting the service");
        if (const int32_t code = ServiceControl::StartService())
            throw Failed{"The service did not start with the restored repository: " + Win32::GetErrorString(code) +
                         "\n" + ServiceControl::StartFailureReport()};
    }

    // Everything as it was: the folder, the settings, the service.
    void Undo() {
        Step("undoing the restore");
        // Once the record exists, the folder and settings are put back from it; before that only
        // the staged copy has to go. Failures are logged rather than thrown, so the first error is
        // the one that reaches the caller.
        if (m_recorded) {
            bool ranBefore = false;
            if (const std::string failed = RestoreUndo::Undo(ranBefore); !failed.empty())
                Globals::LogMessage("Restore: the restore could not be undone: " + failed +
                                    " (the next start of the service tries again)");
        } else if (m_parent.Valid() && !m_stagedName.empty()) {
            (void)TreeRemoval::RemoveBeneath(m_parent.Get(), m_stagedName.c_str());
        }
        // The locks go before the service is started, so that it does not run into those of this
        // program; the move lock follows below for the same reason.
        m_locks.clear();
        if (m_serviceRan && ServiceControl::GetServiceStatus() != 4) {
            m_moveLock.Unlock();
            if (const int32_t code = ServiceControl::StartService())
                Globals::LogMessage("Restore: the service could not be started again: " + Win32::GetErrorString(code));
        }
    }

    std::string m_backup;
    int m_backupFd;
    BackupFolder::Info m_info;
    std::string m_target;
    std::string m_before;
    RepositoryMoveRecord m_moveLock;
    std::vector<RepositoryLock> m_locks;
    UniqueFd m_parent;
    std::string m_name;
    // Names the new copy until Swap(), the replaced repository after an exchange, and is empty
    // when neither is there.
    std::string m_stagedName;
    int64_t m_files = 0;
    bool m_serviceRan = false;
    bool m_recorded = false;
};
// The faults of the backup in folder (its lines), none when it is whole.
std::vector<std::string> BackupFaults(const std::string& folder) {
    std::vector<std::string> faults;
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) return {"missing: " + folder};
    std::string text, why;
    BackupFolder::Info info;
    std::vector<BackupFolder::Sum> sums;
    // Without a readable info file and list nothing else can be judged, so these faults end the
    // check at once. Later faults are collected, so that one run shows them together.
    if (!ReadText(fd.Get(), BackupFolder::InfoName, text, why) || !BackupFolder::ParseInfo(text, info, why))
        return {folder + "/" + BackupFolder::InfoName + ": " + why};
    if (!ReadText(fd.Get(), BackupFolder::SumsName, text, why) || !BackupFolder::ParseSums(text, sums, why))
        return {folder + "/" + BackupFolder::SumsName + ": " + why};
    CheckListed(folder, fd.Get(), sums, faults);
    CheckDatabases(folder, sums, faults);
    return faults;
}
}  // namespace

// Run() reads arguments[0] without a test of its own and relies on this one.
bool Takes(const std::vector<std::string>& arguments) { return arguments.size() == 1 && !arguments[0].empty(); }

int32_t Run(const std::vector<std::string>& arguments) {
    const std::string folder = Absolute(arguments[0]);
    // Comes before the first read, so nothing in a folder that others could change is acted on.
    if (const std::string why = Util::MachineFolderTrust().WhyUntrusted(folder); !why.empty())
        return ConsoleSwitches::Refuse(kSwitch, "The backup \"" + folder + "\" is not used: " + why +
                                                    " (a backup holds the site's keys and settings: it and every folder "
                                                    "above it must be root's own)");
    const std::vector<std::string> faults = BackupFaults(folder);
    if (!faults.empty()) {
        for (const std::string& fault : faults) ConsoleSwitches::Say(fault);
        return ConsoleSwitches::Refuse(kSwitch, "The backup \"" + folder + "\" is not whole: nothing was changed.");
    }
    std::string text, why;
    BackupFolder::Info info;
    // BackupFaults() has closed its own descriptor. This one is declared before the Restore that
    // borrows it, and so is closed after it.
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid() || !ReadText(fd.Get(), BackupFolder::InfoName, text, why) || !BackupFolder::ParseInfo(text, info, why))
        return ConsoleSwitches::Refuse(kSwitch, "The backup \"" + folder + "\" cannot be read again: " + why);
    Restore restore(folder, fd.Get(), info);
    try {
        const int64_t files = restore.Run();
        Globals::LogMessage("Restored the backup " + folder + " (made " + info.Made + ") into " + restore.Target());
        ConsoleSwitches::Say("Restored the backup made " + info.Made + ": the repository (" + std::to_string(files) +
                             " files) in " + restore.Target() + ", the settings and the secrets.");
        return 0;
    } catch (const Failed& failed) {
        Globals::LogMessage("Restore failed: " + failed.Why);
        return ConsoleSwitches::Refuse(kSwitch, failed.Why + "\nNothing was changed.");
    }
}
}  // namespace RepositoryRestore
