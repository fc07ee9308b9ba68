/*
 * Builds a backup under a temporary name and gives it its real name as the last step. Run creates
 * the NewFolder, Take fills it while holding the shared repository lock, and Keep renames it.
 * Inside Take the order matters: the databases are copied first, the rows are read from the copied
 * database, the files are copied and compared with those rows, and the digest list is written
 * last. Helpers report trouble by throwing Failed, which Run turns into the switch's refusal.
 */
#include "RepositoryBackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include "BackupFolder.h"
#include "BeneathPath.h"
#include "ConsoleSwitches.h"
#include "FileDigests.h"
#include "FileSync.h"
#include "FolderListing.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "LockedRepository.h"
#include "NoFollowWalk.h"
#include "PathParts.h"
#include "ProgressLine.h"
#include "RegistryPaths.h"
#include "RepositoryRecords.h"
#include "StagingFolder.h"
#include "TreeCopy.h"
#include "TransferCache.h"
#include "TreeRemoval.h"
#include "UniqueFd.h"
#include "UtilIdentity.h"
#include "UtilPaths.h"
#include "platform/jet/DatabaseCopy.h"
#include "platform/jet/JetError.h"

namespace RepositoryBackup {
namespace {
constexpr const char* kSwitch = "-backup";

// Carries the reason for a failure up to Run. The NewFolder lives inside Run's try block, so its
// destructor has run by the time the reason is reported.
struct Failed {
    std::string Why;
};

// A relative path is put below the current folder: "out" in /srv becomes "/srv/out". Parts such as
// ".." inside the path are not resolved.
std::string Absolute(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    char* cwd = ::getcwd(nullptr, 0);
    const std::string absolute = std::string(cwd ? cwd : "") + "/" + path;
    std::free(cwd);
    return absolute;
}

// The last part of the path becomes the backup's name, so "/srv/b//" has to be cut to "/srv/b" or
// that name would be empty. A lone "/" is kept.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The backup's folder. It is made under a hidden name beside its place, in a
// folder that is root's own, mode 0700, and takes its name (an empty folder
// of that name is replaced) only when Keep is called: a backup killed on its
// way leaves no folder that looks like a backup, only the hidden one, which
// the next backup into the same place removes. Removed unless kept.
class NewFolder {
public:
    explicit NewFolder(const std::string& path) : m_path(WithoutTrailingSlashes(Absolute(path))) {
        const std::string parent = PathParts::FolderOf(m_path);
        m_name = m_path.substr(m_path.rfind('/') + 1);
        // The name is used as a single entry of the parent folder. "/" arrives here with an empty
        // name, and "." or ".." would mean a folder that already exists.
        if (m_name.empty() || m_name == "." || m_name == "..") throw Failed{"\"" + path + "\" names no folder"};
        std::string why;
        m_parent = Util::MachineFolderTrust().Open(parent, why);
        if (!m_parent.Valid())
            throw Failed{"the backup cannot be written into \"" + parent + "\": " + why +
                         " (it holds the site's keys: its folder and every folder above it must be root's own)"};
        // Checked before the long copy so that an occupied place is refused at once. Keep checks
        // again, since the place may have been filled in the meantime.
        RefuseAnythingButAnEmptyFolder();
        // For "/srv/b" this is ".b.partial" in /srv. Being in the same parent folder as the final
        // name, it can take that name by a plain rename.
        m_partName = "." + m_name + ".partial";
        (void)TreeRemoval::RemoveBeneath(m_parent.Get(), m_partName.c_str());
        if (::mkdirat(m_parent.Get(), m_partName.c_str(), 0700) != 0)
            throw Failed{"\"" + m_path + "\" cannot be made: " + std::strerror(errno)};
        m_made = true;
        m_folder = UniqueFd(NoFollowWalk::OpenSubfolder(m_parent.Get(), m_partName.c_str()));
        // The mode given to mkdirat is cut by the umask; fchmod sets exactly 0700.
        if (!m_folder.Valid() || ::fchmod(m_folder.Get(), 0700) != 0)
            throw Failed{"\"" + m_path + "\" cannot be opened: " + std::strerror(errno)};
    }
    ~NewFolder() {
        if (m_kept || !m_made) return;
        (void)TreeRemoval::RemoveBeneath(m_parent.Get(), m_partName.c_str());
    }
    // The backup takes its name, and the name is on the disk.
    void Keep() {
        RefuseAnythingButAnEmptyFolder();
        // A rename replaces an existing folder only when it is empty, so files put there after the
        // check make this fail instead of being lost.
        if (::renameat(m_parent.Get(), m_partName.c_str(), m_parent.Get(), m_name.c_str()) != 0)
            throw Failed{"\"" + m_path + "\" cannot take its name: " + std::strerror(errno)};
        m_kept = true;
        // The new name is an entry of the parent folder, so it is the parent that needs flushing.
        // The contents were flushed at the end of Take.
        if (::fsync(m_parent.Get()) != 0) throw Failed{"\"" + m_path + "\" cannot be flushed: " + std::strerror(errno)};
    }
    int Fd() const { return m_folder.Get(); }
    // A file of the backup where it is being made.
    std::string operator/(const std::string& name) const { return PathParts::FolderOf(m_path) + "/" + m_partName + "/" + name; }
    const std::string& Path() const { return m_path; }
    std::string PartPath() const { return PathParts::FolderOf(m_path) + "/" + m_partName; }

private:
    // The place is free, or an empty folder of this user's (which the backup replaces).
    void RefuseAnythingButAnEmptyFolder() const {
        struct stat info {};
        // A symbolic link is looked at itself, not its target, so a link to an empty folder is
        // refused below as no folder.
        if (::fstatat(m_parent.Get(), m_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return;
            throw Failed{"\"" + m_path + "\": " + std::strerror(errno)};
        }
        const UniqueFd existing(NoFollowWalk::OpenSubfolder(m_parent.Get(), m_name.c_str()));
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || !existing.Valid() ||
            !FolderListing::NamesIn(existing.Get()).empty())
            throw Failed{"\"" + m_path + "\" exists and is not an empty folder of this user's"};
    }

    std::string m_path;
    std::string m_name;
    std::string m_partName;
    UniqueFd m_parent;
    UniqueFd m_folder;
    bool m_made = false;
    bool m_kept = false;
};

// What the repository folder holds that is not backed up as a file: its
// database (copied whole by SQLite) with the files beside it, the staging
// folders of a publish that runs, and the transfer cache (compressed files
// and patches, made again as they are needed).
bool NotCopied(const std::string& relative, bool) {
    const std::string database = GlobalsServer::DatabaseFileName;
    // These are compared with the whole relative path, so they apply at the top of the repository
    // only; a file of the same name in a subfolder is copied.
    if (relative == database || relative == database + "-wal" || relative == database + "-shm" ||
        relative == database + "-journal" || relative == TransferCache::FolderName)
        return true;
    // The prefix is tested on the last part of the path, at whatever depth. For a name without a
    // slash, rfind gives npos and adding 1 wraps to 0, which keeps the whole name.
    const std::string name = relative.substr(relative.rfind('/') + 1);
    return name.rfind(StagingFolder::Prefix, 0) == 0;
}

void WriteText(int folder, const std::string& name, const std::string& text) {
    // O_EXCL makes this fail if the name already exists, so a file of the backup is never
    // overwritten.
    const UniqueFd file = BeneathPath::Open(folder, name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!file.Valid() || ::write(file.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw Failed{"\"" + name + "\" cannot be written: " + std::strerror(errno)};
}

void TakeDatabase(const std::string& source, const NewFolder& backup, const std::string& name) {
    // Take answers with an empty string on success and with the reason otherwise.
    if (const std::string failed = Jet::DatabaseCopy::Take(source, backup / name); !failed.empty()) throw Failed{failed};
    if (::fchmodat(backup.Fd(), name.c_str(), 0600, 0) != 0)
        throw Failed{"\"" + backup / name + "\": " + std::strerror(errno)};
}

// The version files as the copied database records them, each against its
// copy: a row whose file was not copied, or not as recorded, fails the backup.
std::vector<std::string> VersionFaults(const RepositoryRecords& records, const std::string& repository,
                                       const std::map<std::string, TreeCopy::Copied>& copied) {
    std::vector<std::string> faults;
    // Problems found while reading the rows count as faults too, so they fail the backup even when
    // each file matches.
    for (const std::string& problem : records.Problems) faults.push_back("database: " + problem);
    for (const auto& file : records.Files) {
        const std::string path = repository + file.Relative();
        // Both sides use the path below the repository folder as the key, so Relative() has to be
        // spelled as the listing spells it.
        const auto found = copied.find(file.Relative());
        if (found == copied.end()) {
            faults.push_back("missing: " + path);
            continue;
        }
        const TreeCopy::Copied& copy = found->second;
        std::string md5 = file.Md5;
        // The recorded digest may be in capitals, so it is lowered before the comparison. The cast
        // to unsigned char is needed because tolower is undefined for negative values.
        for (char& c : md5) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Sizes are compared before digests, and each file gets one line at most. With 1000 bytes
        // recorded, a copy of 400 is "truncated", one of 1200 is "size differs", and only one of
        // exactly 1000 has its digest compared.
        if (copy.Size < file.Size)
            faults.push_back("truncated: " + path + " (" + std::to_string(copy.Size) + " of " + std::to_string(file.Size) + " bytes)");
        else if (copy.Size != file.Size)
            faults.push_back("size differs: " + path + " (" + std::to_string(copy.Size) + " bytes, recorded " +
                             std::to_string(file.Size) + ")");
        else if (copy.Md5 != md5)
            faults.push_back("damaged: " + path + " (digest " + copy.Md5 + ", recorded " + md5 + ")");
    }
    return faults;
}

// Files and Bytes cover the repository folder's files only; the copied databases are not counted
// in them.
struct Totals {
    int64_t Files = 0;
    int64_t Bytes = 0;
    bool Secrets = false;
};

Totals Take(NewFolder& backup) {
    // Holds the lock until Take returns, so the database copy, the file copy and the comparison
    // between them all see the same state of the repository.
    LockedRepository repository;
    const std::string refusal = repository.Open(RepositoryLock::Kind::Shared, [] {
        ConsoleSwitches::Note(kSwitch, "waiting for a publish, a delete or a move of the repository to end");
    });
    if (!refusal.empty()) throw Failed{refusal};
    Globals::LogMessage("Backup of " + repository.Path() + " into " + backup.Path());
    TakeDatabase(repository.DatabasePath(), backup, BackupFolder::DatabaseName);
    TakeDatabase(Reg::MachineHivePath(), backup, BackupFolder::SettingsName);
    Totals totals;
    struct stat secrets {};
    totals.Secrets = ::stat(Reg::SecretsHivePath().c_str(), &secrets) == 0;
    if (totals.Secrets) TakeDatabase(Reg::SecretsHivePath(), backup, BackupFolder::SecretsName);

    RepositoryRecords records;
    try {
        // Reads the copy, not the live database, so the files are judged by the very rows that a
        // restore would bring back.
        records = RepositoryRecords::Read(backup / BackupFolder::DatabaseName);
    } catch (const Jet::Error& error) {
        // Run catches nothing but Failed, so a database error has to be turned into one here.
        throw Failed{"the repository's rows cannot be read: " + std::string(error.what()) + " (-check says more)"};
    }
    const TreeCopy::Listing listing = TreeCopy::List(repository.Folder(), NotCopied);
    if (listing.Error != 0) throw Failed{"the repository cannot be read whole: " + std::string(std::strerror(listing.Error))};
    for (const std::string& other : listing.Other)
        ConsoleSwitches::Note(kSwitch, "not backed up, being no file: " + repository.Path() + other);
    if (::mkdirat(backup.Fd(), BackupFolder::RepositoryName, 0700) != 0)
        throw Failed{"the repository's folder cannot be made in the backup: " + std::string(std::strerror(errno))};
    const UniqueFd into = BeneathPath::Open(backup.Fd(), BackupFolder::RepositoryName, O_RDONLY | O_DIRECTORY);
    // Counted before the copy starts, because the progress line needs its totals first. Folders
    // are entries of the listing too, but carry no bytes to count.
    for (const auto& entry : listing.Entries)
        if (!entry.Folder) {
            ++totals.Files;
            totals.Bytes += entry.Size;
        }
    std::vector<TreeCopy::Copied> results;
    {
        ProgressLine progress("Backing up");
        progress.SetTotal(totals.Files, totals.Bytes);
        results = TreeCopy::Copy(repository.Folder(), into.Get(), listing,
                                 [&progress](int64_t bytes) { progress.Add(1, bytes); });
    }
    std::vector<BackupFolder::Sum> sums;
    std::map<std::string, TreeCopy::Copied> copied;
    for (size_t i = 0; i < listing.Entries.size(); ++i) {
        const auto& entry = listing.Entries[i];
        // results[i] belongs to listing.Entries[i]. The error is looked at before folders are
        // skipped, so a folder that could not be made fails the backup as well.
        if (results[i].Error != 0)
            throw Failed{"\"" + repository.Path() + entry.Relative + "\" cannot be copied: " + std::strerror(results[i].Error)};
        if (entry.Folder) continue;
        copied[entry.Relative] = results[i];
        // Paths in the sums are relative to the backup folder, so "12/34/x" is listed as
        // "repository/12/34/x".
        sums.push_back({std::string(BackupFolder::RepositoryName) + "/" + entry.Relative, results[i].Md5});
    }
    if (const auto faults = VersionFaults(records, repository.Path(), copied); !faults.empty()) {
        // Prints every fault before failing, so that one run shows all of them.
        for (const std::string& fault : faults) ConsoleSwitches::Say(fault);
        throw Failed{"the repository is not whole, so no backup of it would restore (-check names its faults)"};
    }
    BackupFolder::Info info;
    info.Made = Now();
    info.Program = Util::AppVersion();
    info.Repository = repository.Path();
    info.RepositoryAtDefault = repository.Path() == GlobalsServer::DefaultRepositoryPath();
    WriteText(backup.Fd(), BackupFolder::InfoName, BackupFolder::InfoText(info));
    std::vector<std::string> whole = {BackupFolder::InfoName, BackupFolder::DatabaseName, BackupFolder::SettingsName};
    if (totals.Secrets) whole.push_back(BackupFolder::SecretsName);
    std::vector<std::string> paths;
    for (const std::string& name : whole) paths.push_back(backup / name);
    // The repository's files were digested while being copied, but these were not, so they are
    // read back from the backup. The info file must already be written by now.
    const std::vector<FileDigests::Result> digests = FileDigests::Of(paths);
    for (size_t i = 0; i < whole.size(); ++i) {
        if (!digests[i].Regular || digests[i].Error != 0)
            throw Failed{"\"" + paths[i] + "\" cannot be read back: " + std::strerror(digests[i].Error)};
        // Inserting at i puts these files ahead of the repository's in their own order: {r}
        // becomes {info, r}, then {info, database, r}.
        sums.insert(sums.begin() + static_cast<std::ptrdiff_t>(i), {whole[i], digests[i].Md5});
    }
    // Written after all other files, since it lists their digests and cannot contain its own.
    WriteText(backup.Fd(), BackupFolder::SumsName, BackupFolder::SumsText(sums));
    // On the disk before it counts as made: the copies are, their folders and the rest now.
    if (const int error = FileSync::SyncTree(backup.PartPath()))
        throw Failed{"the backup cannot be flushed: " + std::string(std::strerror(error))};
    return totals;
}
}  // namespace

// Run reads arguments[0] without looking, so it relies on this check having passed.
bool Takes(const std::vector<std::string>& arguments) { return arguments.size() == 1 && !arguments[0].empty(); }

int32_t Run(const std::vector<std::string>& arguments) {
    try {
        NewFolder backup(arguments[0]);
        const Totals totals = Take(backup);
        // Reached only when Take returned without throwing, so a faulty or unflushed backup does
        // not get the final name. The repository lock is already released by then.
        backup.Keep();
        ConsoleSwitches::Say("Backed up: the repository's database and " + std::to_string(totals.Files) + " files (" +
                             ProgressLine::Size(totals.Bytes) + "), the machine settings" +
                             (totals.Secrets ? " and the secrets" : "") + ", in " + backup.Path());
        return 0;
    } catch (const Failed& failed) {
        Globals::LogMessage("Backup failed: " + failed.Why);
        return ConsoleSwitches::Refuse(kSwitch, failed.Why + "; nothing was kept");
    }
}
}  // namespace RepositoryBackup
