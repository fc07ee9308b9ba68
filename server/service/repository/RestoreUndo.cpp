/*
 * Keeps on disk what is needed to take back a restore, and takes it back. Write gathers copies of
 * the two hive files and a text record under a partial name, then renames that folder to the name
 * that Exists and Resume look for. Settle renames it once more, out of their sight but still
 * within reach of Undo. Undo reads the record and puts back the repository, the hive files and the
 * writable folders in that order, stopping at the first failure with the record kept for another
 * try. Helpers return an empty text for success.
 */
#include "RestoreUndo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

#include "BeneathPath.h"
#include "FileSync.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "MachineHiveFolder.h"
#include "PathParts.h"
#include "ReplacementFile.h"
#include "RepositoryMoveRecord.h"
#include "ServiceControl.h"
#include "TreeRemoval.h"
#include "UniqueFd.h"
#include "UtilIdentity.h"
#include "UtilPaths.h"
#include "GlobalsErrors.h"
#include "platform/jet/DatabaseCopy.h"
#include "platform/registry/RegistryPaths.h"

namespace RestoreUndo {
namespace {
// First line of a record, compared whole by ReadRecord: changing it makes records already on disk
// unreadable to an undo.
constexpr const char* kHeading = "Access Tessaly restore 1";
constexpr const char* kFolderName = "restore-undo";
constexpr const char* kPartName = ".restore-undo.partial";
// The folder's name tells its state: partial while it is written, plain while a start must undo
// it, settled once a start must leave it alone.
constexpr const char* kSettledName = ".restore-undo.settled";
constexpr const char* kRecordName = "record";
constexpr const char* kHiveName = "HKLM.db";
constexpr const char* kSecretsName = "HKLM-secrets.db";
// 65536 bytes; a larger record is refused before memory is taken for it.
constexpr off_t kLargestRecord = 64 << 10;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// "uid:gid:mode" of a file, "none" when there is none.
std::string OwnerOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "none";
    std::ostringstream text;
    // The mode is written in octal and must be read back so: a root file of mode 0640 gives
    // "0:0:640".
    text << info.st_uid << ':' << info.st_gid << ':' << std::oct << (info.st_mode & 07777);
    return text.str();
}

// The hive file at path into the record folder, as it is now (none: nothing).
std::string Save(const std::string& path, const std::string& into) {
    struct stat info {};
    // A missing file is no failure: nothing is saved, and the record's "none" later tells PutBack
    // to remove whatever the restore put there.
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? std::string() : Errno(path);
    return Jet::DatabaseCopy::Take(path, into);
}

// The saved file put back at path whole, with the owner and mode it had.
std::string PutBack(const std::string& saved, const std::string& path, const std::string& owner) {
    // There was no file before, so going back means having none; one that is already gone is fine,
    // as when an undo is repeated.
    if (owner == "none") return ::unlink(path.c_str()) == 0 || errno == ENOENT ? std::string() : Errno(path);
    unsigned uid = 0, gid = 0, mode = 0;
    char colon1 = 0, colon2 = 0;
    std::istringstream text(owner);
    // "0:0:640" gives uid 0, gid 0 and, read as octal, mode 0640. The separators are checked so
    // that a damaged entry is refused before anything is written.
    if (!(text >> uid >> colon1 >> gid >> colon2 >> std::oct >> mode) || colon1 != ':' || colon2 != ':')
        return "the record names no owner for " + path;
    // The copy is made in the target's own folder, because a rename replaces a file in one step
    // only within one file system. For "HKLM.db" the name is ".HKLM.db.undo".
    const std::string temporary = PathParts::FolderOf(path) + "." + path.substr(path.rfind('/') + 1) + ".undo";
    (void)::unlink(temporary.c_str());
    if (const std::string failed = Jet::DatabaseCopy::Take(saved, temporary); !failed.empty()) return failed;
    // Owner before mode, since a change of owner can clear mode bits; both before the rename, so
    // the file never stands at its place with the wrong access. Syncing first keeps a crash from
    // leaving the name on unwritten contents. Only root can give a file away, so others skip that
    // step.
    if ((::geteuid() == 0 && ::lchown(temporary.c_str(), uid, gid) != 0) || ::chmod(temporary.c_str(), mode) != 0 ||
        FileSync::SyncPath(temporary) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // Taken before the unlink, which may change errno.
        const std::string failed = Errno(path);
        (void)::unlink(temporary.c_str());
        return failed;
    }
    return {};
}

std::map<std::string, std::string> ReadRecord(int folder, std::string& why) {
    std::map<std::string, std::string> entries;
    // Non-blocking, so that a FIFO under this name cannot hang the open; the check below then
    // turns away whatever is not a regular file.
    const UniqueFd file = BeneathPath::Open(folder, std::string(kFolderName) + "/" + kRecordName, O_RDONLY | O_NONBLOCK);
    struct stat info {};
    if (!file.Valid() || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kLargestRecord) {
        why = "the restore's record cannot be read";
        return {};
    }
    std::string text(static_cast<size_t>(info.st_size), '\0');
    if (::read(file.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        why = Errno("the restore's record");
        return {};
    }
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kHeading) {
        why = "the restore's record is no record of this program's";
        return {};
    }
    while (std::getline(lines, line)) {
        // Split at the first "=", so a path may itself contain one: "name=a=b" gives the value
        // "a=b".
        const size_t equals = line.find('=');
        if (equals != std::string::npos) entries[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // Checked here so that the undo's at() calls cannot throw halfway through, with part of the
    // work done.
    for (const char* key : {"parent", "name", "staged", "staged-inode", "before", "service", "hive", "secrets"})
        if (entries.count(key) == 0) why = "the restore's record lacks \"" + std::string(key) + "\"";
    return entries;
}

// The old repository back in its place, the restored copy gone.
std::string PutRepositoryBack(const std::map<std::string, std::string>& record) {
    std::string why;
    const UniqueFd parent = Util::MachineFolderTrust().Open(record.at("parent"), why);
    if (!parent.Valid()) return "\"" + record.at("parent") + "\" is not used: " + why;
    const char* name = record.at("name").c_str();
    const char* staged = record.at("staged").c_str();
    struct stat placed {};
    // The restored copy is known by device and inode, which a rename keeps. If it stands under the
    // repository's name the swap took place; if not, the old repository is still there and must
    // not be moved.
    const bool swapped = ::fstatat(parent.Get(), name, &placed, AT_SYMLINK_NOFOLLOW) == 0 &&
                         std::to_string(placed.st_dev) + ":" + std::to_string(placed.st_ino) == record.at("staged-inode");
    if (swapped) {
        struct stat old {};
        const bool oldThere = ::fstatat(parent.Get(), staged, &old, AT_SYMLINK_NOFOLLOW) == 0;
        // The exchange leaves no moment without a repository at its place. With nothing under the
        // staged name there is nothing to exchange, and the restored copy just goes back to that
        // name.
        const int moved = oldThere ? ::renameat2(parent.Get(), staged, parent.Get(), name, RENAME_EXCHANGE)
                                   : ::renameat(parent.Get(), name, parent.Get(), staged);
        if (moved != 0) return Errno("the repository cannot be put back in \"" + record.at("parent") + "\"");
    }
    // By now the staged name holds the restored copy, swapped or not. An undo killed after the
    // exchange finds the old repository in place next time, skips the swap and goes on here; a
    // copy already removed is no failure.
    if (const int error = TreeRemoval::RemoveBeneath(parent.Get(), staged); error != 0 && error != ENOENT)
        return "the restored copy cannot be removed: " + std::string(std::strerror(error));
    return ::fsync(parent.Get()) == 0 ? std::string() : Errno("\"" + record.at("parent") + "\"");
}

std::string AllowWritesBefore(const std::string& before) {
    if (!ServiceControl::GetServiceInstalled()) return {};
    // The default repository folder needs no entry of its own, so an empty list is set for it.
    const std::vector<std::string> folders =
        before == GlobalsServer::DefaultRepositoryPath() ? std::vector<std::string>{} : std::vector<std::string>{before};
    const int32_t code = ServiceControl::SetWritableFolders("repository", folders);
    return code == 0 ? std::string() : "the service's writable folders: " + Win32::GetErrorString(code);
}
}  // namespace

std::string Write(const Plan& plan) {
    std::string why;
    const UniqueFd folder = MachineHiveFolder::Open(why);
    if (!folder.Valid()) return "\"" + MachineHiveFolder::Path() + "\" is not used: " + why;
    struct stat staged {};
    const std::string stagedPath = plan.Parent + "/" + plan.Staged;
    // The restored copy must already exist, because its inode goes into the record.
    if (::lstat(stagedPath.c_str(), &staged) != 0) return Errno(stagedPath);
    (void)TreeRemoval::RemoveBeneath(folder.Get(), kPartName);
    // A partial folder left by a killed run was removed just above, as mkdirat would fail on it.
    // Mode 0700 keeps the copy of the secrets file to its owner.
    if (::mkdirat(folder.Get(), kPartName, 0700) != 0) return Errno("the restore's record");
    const std::string part = MachineHiveFolder::Path() + kPartName + "/";
    std::string failed = Save(Reg::MachineHivePath(), part + kHiveName);
    if (failed.empty()) failed = Save(Reg::SecretsHivePath(), part + kSecretsName);
    std::ostringstream text;
    text << kHeading << "\nparent=" << plan.Parent << "\nname=" << plan.Name << "\nstaged=" << plan.Staged
         << "\nstaged-inode=" << staged.st_dev << ':' << staged.st_ino << "\nbefore=" << plan.Before
         << "\nservice=" << (plan.ServiceRan ? "ran" : "stopped") << "\nhive=" << OwnerOf(Reg::MachineHivePath())
         << "\nsecrets=" << OwnerOf(Reg::SecretsHivePath()) << "\n";
    const std::string record = text.str();
    const UniqueFd into = BeneathPath::Open(folder.Get(), kPartName, O_RDONLY | O_DIRECTORY);
    ReplacementFile file;
    // The first failure is kept in failed, and the steps after it are skipped.
    if (failed.empty() && (!into.Valid() || !file.Create(into.Get(), kRecordName, ".record.new", 0600, ReplacementFile::Leftover::Remove) ||
                           !file.Write(record.data(), record.size()) || !file.Commit(ReplacementFile::Flush::ToDisk)))
        failed = Errno("the restore's record");
    // The contents must be on disk before the rename below, or a crash could leave a record that
    // counts but is not whole.
    if (failed.empty() && FileSync::SyncTree(MachineHiveFolder::Path() + kPartName) != 0) failed = Errno("the restore's record");
    // From this rename on a start will undo the restore. It fails when a filled record folder
    // already has the name, so an earlier restore still to be undone is not overwritten.
    if (failed.empty() && (::renameat(folder.Get(), kPartName, folder.Get(), kFolderName) != 0 || ::fsync(folder.Get()) != 0))
        failed = Errno("the restore's record");
    if (!failed.empty()) (void)TreeRemoval::RemoveBeneath(folder.Get(), kPartName);
    return failed;
}

bool Exists() {
    struct stat info {};
    return ::lstat((MachineHiveFolder::Path() + kFolderName).c_str(), &info) == 0;
}

std::string Settle() {
    std::string why;
    const UniqueFd folder = MachineHiveFolder::Open(why);
    if (!folder.Valid()) return "\"" + MachineHiveFolder::Path() + "\" is not used: " + why;
    // One rename changes the state, so a kill leaves the record either counting or settled; the
    // sync makes the new name last.
    if (::renameat(folder.Get(), kFolderName, folder.Get(), kSettledName) != 0 || ::fsync(folder.Get()) != 0)
        return Errno("the restore's record");
    return {};
}

void Remove() {
    std::string why;
    const UniqueFd folder = MachineHiveFolder::Open(why);
    if (!folder.Valid()) return;
    // All three names are cleared, whichever state the record was in; one that is absent does no
    // harm.
    for (const char* name : {kFolderName, kSettledName, kPartName}) (void)TreeRemoval::RemoveBeneath(folder.Get(), name);
    (void)::fsync(folder.Get());
}

std::string Undo(bool& ranBefore) {
    std::string why;
    const UniqueFd folder = MachineHiveFolder::Open(why);
    if (!folder.Valid()) return "\"" + MachineHiveFolder::Path() + "\" is not used: " + why;
    // A settled record counts again while it is undone, so that a kill meanwhile is undone at the next start.
    struct stat info {};
    // When both names are there, the one that counts is used and the settled one is left alone.
    // With neither, the rename fails and the undo ends before it changes anything.
    if (::fstatat(folder.Get(), kFolderName, &info, AT_SYMLINK_NOFOLLOW) != 0 &&
        (::renameat(folder.Get(), kSettledName, folder.Get(), kFolderName) != 0 || ::fsync(folder.Get()) != 0))
        return Errno("the restore's record");
    const std::map<std::string, std::string> record = ReadRecord(folder.Get(), why);
    if (!why.empty()) return why;
    // Set before the first change, so the caller learns it even when a later step fails.
    ranBefore = record.at("service") == "ran";
    const std::string saved = MachineHiveFolder::Path() + kFolderName + "/";
    // The steps can be run again after a failure or a kill: the swap is decided by inode, and the
    // hive files are copied from the saved ones, which stay until Remove.
    std::string failed = PutRepositoryBack(record);
    if (failed.empty()) failed = PutBack(saved + kHiveName, Reg::MachineHivePath(), record.at("hive"));
    if (failed.empty()) failed = PutBack(saved + kSecretsName, Reg::SecretsHivePath(), record.at("secrets"));
    if (failed.empty()) failed = AllowWritesBefore(record.at("before"));
    if (!failed.empty()) return failed;
    Remove();
    return {};
}

Outcome Resume() {
    if (!Exists()) return Outcome::NoneFound;
    RepositoryMoveRecord lock;
    // The lock is tried only once a record is found. If it is taken, the restore is still at work
    // and its record must not be touched.
    if (!lock.TryLock()) return Outcome::Running;
    bool ranBefore = false;
    if (const std::string failed = Undo(ranBefore); !failed.empty()) {
        Globals::LogMessage("A restore that was killed on its way could not be undone: " + failed);
        return Outcome::Failed;
    }
    Globals::LogMessage("A restore that was killed on its way was undone: the repository and the settings are as before it");
    return Outcome::Undone;
}
}  // namespace RestoreUndo
