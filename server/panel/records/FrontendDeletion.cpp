#include "FrontendDeletion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "BeneathPath.h"
#include "FolderListing.h"
#include "GlobalsDatabase.h"
#include "ErrorRecord.h"
#include "GlobalsLog.h"
#include "RepositoryLock.h"
#include "TreeRemoval.h"
#include "UniqueFd.h"
#include "UtilIdentity.h"
#include "UtilPaths.h"
#include "UtilText.h"

namespace FrontendDeletion {
namespace {
// Every path in the repository that a frontend still names as its own: source
// folders and files, icon files, extra files kept by full path. Read before
// the delete. Of the deleted frontend (deletedID, 0 for none) only the source
// counts: its source may lie below one of its version folders, and the
// developer keeps it; its icon and extra files go with it.
std::vector<std::string> NamedPaths(int32_t deletedID) {
    std::vector<std::string> paths;
    auto frontends = Globals::OpenRecordset("SELECT FrontendID, SourcePath, SourceFilename, IconFile FROM Frontends");
    for (; !frontends->IsEOF(); frontends->MoveNext()) {
        const std::string folder = Util::AddBackslash(Jet::ToText(frontends->Field("SourcePath")));
        const std::string file = Jet::ToText(frontends->Field("SourceFilename"));
        const std::string icon = Jet::ToText(frontends->Field("IconFile"));
        const bool deleted = Jet::ToLong(frontends->Field("FrontendID")) == deletedID;
        if (!folder.empty()) paths.push_back(folder);
        if (!file.empty()) paths.push_back(folder + file);
        if (!icon.empty() && !deleted) paths.push_back(icon);
    }
    frontends->Close();
    auto files = Globals::OpenRecordset("SELECT Filename FROM FrontendFiles WHERE FrontendID <> ?", {int64_t{deletedID}});
    for (; !files->IsEOF(); files->MoveNext()) {
        const std::string file = Jet::ToText(files->Field(0));
        if (Util::StartsWith(file, "/")) paths.push_back(file);
    }
    files->Close();
    return paths;
}

struct DeletedRows {
    bool frontend = false;                // its Frontends row was there
    std::vector<std::string> namedPaths;  // what no removal may touch
};

// Inside the transaction (which holds the write lock) no version can be
// published between the reading of the versions and their deletion.
DeletedRows DeleteRows(int32_t FrontendID) {
    Globals::InitializeDatabase();
    Jet::Database& db = *Globals::Database();
    const Jet::Params id{int64_t{FrontendID}};
    DeletedRows rows;
    db.BeginTrans();
    try {
        rows.namedPaths = NamedPaths(FrontendID);
        Globals::ExecuteSQL(
            "DELETE FROM FrontendVersionFiles WHERE FrontendVersionID IN "
            "(SELECT FrontendVersionID FROM FrontendVersions WHERE FrontendID = ?)",
            id);
        for (const char* table : {"FrontendVersions", "FrontendFiles", "FrontendGroups", "FrontendUsers",
                                  "FrontendWorkstations"})
            Globals::ExecuteSQL(std::string("DELETE FROM ") + table + " WHERE FrontendID = ?", id);
        Globals::ExecuteSQL("DELETE FROM Frontends WHERE FrontendID = ?", id);
        rows.frontend = db.RecordsAffected() > 0;
        db.CommitTrans();
        return rows;
    } catch (...) {
        try {
            db.Rollback();
        } catch (...) {
        }
        throw;
    }
}

// The path without its trailing "/": with it, the system follows a final
// symbolic link, and the link's target would be taken for the folder.
std::string WithoutTrailingSlash(const std::string& path) {
    return path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

// The repository as a folder root's own: sweeps and deletes work from it.
UniqueFd OpenRepository(const std::string& repository) {
    std::string why;
    UniqueFd fd = Util::MachineFolderTrust().Open(repository, why);
    if (!fd.Valid()) Globals::LogMessage("Frontend folders are not removed from the repository: " + why);
    return fd;
}

// A frontend's folder below the repository, never through a link.
UniqueFd OpenFrontendFolder(int repository, const std::string& name) {
    return BeneathPath::Open(repository, name, O_RDONLY | O_DIRECTORY);
}

bool HasTombstone(int frontendFolder) {
    struct stat info {};
    return ::fstatat(frontendFolder, TombstoneName, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool HoldsANamedPath(const std::string& folder, const std::vector<std::string>& namedPaths) {
    for (const auto& path : namedPaths)
        if (Util::StartsWith(Util::AddBackslash(path), folder)) return true;
    return false;
}

void LogFailedRemoval(const std::string& folder, const std::string& reason) {
    Globals::LogMessage("Unable to remove the folder \"" + folder + "\" of a deleted frontend: " + reason);
}

bool IsNamed(const std::string& path, const std::vector<std::string>& namedPaths) {
    for (const auto& named : namedPaths)
        if (named == path) return true;
    return false;
}

// Removes the entries of a frontend's folder, keeping what a named path
// needs: a folder holding one is gone through entry by entry.
void RemoveEntries(int folder, const std::string& path, const std::vector<std::string>& namedPaths, bool reportKept) {
    int error = 0;
    for (const std::string& name : FolderListing::NamesIn(folder, &error)) {
        const std::string entry = path + name;
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            const std::string sub = entry + "/";
            if (!HoldsANamedPath(sub, namedPaths)) {
                if (const int failure = TreeRemoval::RemoveBeneath(folder, name.c_str()))
                    LogFailedRemoval(sub, std::strerror(failure));
                continue;
            }
            if (reportKept) LogFailedRemoval(sub, "a frontend's source, icon or extra file lies in it");
            continue;
        }
        if (IsNamed(entry, namedPaths)) continue;
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) LogFailedRemoval(path, std::strerror(errno));
    }
    if (error != 0) LogFailedRemoval(path, std::strerror(error));
}

// reportKept: whether a folder kept for what another frontend names there is
// written to the log (once, at the delete; not again at every sweep).
void RemoveFrontendFolder(int repositoryFd, int32_t FrontendID, const std::string& repository,
                          const std::vector<std::string>& namedPaths, bool reportKept) {
    const std::string name = std::to_string(FrontendID);
    const std::string frontendFolder = Util::AddBackslash(repository) + name + "/";
    const UniqueFd folder = OpenFrontendFolder(repositoryFd, name);
    if (!folder.Valid()) return;
    RemoveEntries(folder.Get(), frontendFolder, namedPaths, reportKept);
    // What stays (a named path) keeps the folder.
    if (::unlinkat(repositoryFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY && errno != EEXIST &&
        errno != ENOENT)
        LogFailedRemoval(frontendFolder, std::strerror(errno));
}

// Written (and flushed) before a frontend's rows go: a delete killed after
// its commit leaves a folder the sweep knows to be a deleted frontend's
// whatever the ids handed out say. A folder with no row and no such mark is
// a deleted frontend's only when the database handed its id out.
void WriteTombstone(int repositoryFd, int32_t FrontendID) {
    const UniqueFd folder = OpenFrontendFolder(repositoryFd, std::to_string(FrontendID));
    if (!folder.Valid()) return;
    const UniqueFd mark = BeneathPath::Open(folder.Get(), TombstoneName, O_WRONLY | O_CREAT, 0600);
    if (mark.Valid()) ::fsync(mark.Get());
    ::fsync(folder.Get());
}

void RemoveTombstone(int repositoryFd, int32_t FrontendID) {
    const UniqueFd folder = OpenFrontendFolder(repositoryFd, std::to_string(FrontendID));
    if (folder.Valid()) ::unlinkat(folder.Get(), TombstoneName, 0);
}

// The highest FrontendID the database handed out (0 when none).
int64_t HighestIdHandedOut() {
    const std::vector<int32_t> seq =
        Globals::GetRecordsetAsLongVector("SELECT seq FROM sqlite_sequence WHERE name = 'Frontends'");
    return seq.empty() ? 0 : seq.front();
}

// Whether the open database is the one of the repository folder: only its
// rows tell which of the folder's frontend folders are orphans.
bool IsOpenDatabaseOf(const std::string& repository) {
    Globals::InitializeDatabase();
    std::error_code error;
    const auto open = std::filesystem::weakly_canonical(
        std::filesystem::path(Globals::Database()->Name()).parent_path(), error);
    const auto folder = std::filesystem::weakly_canonical(WithoutTrailingSlash(repository), error);
    return !error && open == folder;
}
}  // namespace

bool IsIdName(const std::string& name) {
    return !name.empty() && name.size() < 10 && name.front() != '0' &&
           name.find_first_not_of("0123456789") == std::string::npos;
}

namespace {
void RemoveOrphanFoldersBut(const std::string& RepositoryFolder, int32_t skippedID) {
    if (!Util::StartsWith(RepositoryFolder, "/") || !IsOpenDatabaseOf(RepositoryFolder)) return;
    const UniqueFd repository = OpenRepository(RepositoryFolder);
    if (!repository.Valid()) return;
    const std::vector<int32_t> ids = Globals::GetRecordsetAsLongVector("SELECT FrontendID FROM Frontends");
    const int64_t handedOut = HighestIdHandedOut();
    std::vector<std::string> namedPaths;
    int error = 0;
    for (const std::string& name : FolderListing::NamesIn(repository.Get(), &error)) {
        if (!IsIdName(name)) continue;
        const UniqueFd folder = OpenFrontendFolder(repository.Get(), name);
        if (!folder.Valid()) continue;
        const int32_t id = std::stoi(name);
        if (id == skippedID) continue;
        const bool tombstone = HasTombstone(folder.Get());
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
            // A delete that never committed: the frontend stays, its mark goes.
            if (tombstone) ::unlinkat(folder.Get(), TombstoneName, 0);
            continue;
        }
        // An id the database never handed out names a folder of somebody else's ("2024").
        if (id > handedOut && !tombstone) continue;
        if (namedPaths.empty()) namedPaths = NamedPaths(0);
        const std::string path = Util::AddBackslash(RepositoryFolder) + name + "/";
        if (!HoldsANamedPath(path, namedPaths)) Globals::LogMessage("Removing the folder \"" + path + "\" of a deleted frontend");
        RemoveFrontendFolder(repository.Get(), id, RepositoryFolder, namedPaths, false);
    }
}
}  // namespace

bool DeleteFrontend(int32_t FrontendID, const std::string& RepositoryFolder) {
    // Without an absolute repository folder there is no telling what
    // "<FrontendID>/" would name: the rows go, the folders stay.
    UniqueFd repository;
    if (Util::StartsWith(RepositoryFolder, "/")) repository = OpenRepository(RepositoryFolder);
    // Rows and folders go while no backup or check of the repository looks.
    RepositoryLock lock;
    if (repository.Valid() &&
        !lock.Take(repository.Get(), RepositoryLock::Kind::Exclusive, RepositoryLock::LoggedWait("Deleting a frontend")))
        RaiseError(75, "FrontendDeletion.DeleteFrontend", std::string("Cannot lock the repository: ") + std::strerror(errno));
    if (repository.Valid()) WriteTombstone(repository.Get(), FrontendID);
    DeletedRows rows;
    try {
        rows = DeleteRows(FrontendID);
    } catch (...) {
        if (repository.Valid()) RemoveTombstone(repository.Get(), FrontendID);
        throw;
    }
    if (!repository.Valid()) return rows.frontend;
    RemoveFrontendFolder(repository.Get(), FrontendID, RepositoryFolder, rows.namedPaths, true);
    // Its own folder was just dealt with (and what stayed of it reported).
    RemoveOrphanFoldersBut(RepositoryFolder, FrontendID);
    return rows.frontend;
}

void RemoveOrphanFolders(const std::string& RepositoryFolder) { RemoveOrphanFoldersBut(RepositoryFolder, 0); }
}  // namespace FrontendDeletion
