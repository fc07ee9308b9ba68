#include "FrontendDeletion.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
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

bool IsRealFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(WithoutTrailingSlash(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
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
void RemoveEntries(const std::string& folder, const std::vector<std::string>& namedPaths, bool reportKept) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string path = entry.path().string();
        if (IsRealFolder(path)) {
            const std::string sub = path + "/";
            if (!HoldsANamedPath(sub, namedPaths)) {
                std::error_code failure;
                std::filesystem::remove_all(path, failure);
                if (failure) LogFailedRemoval(sub, failure.message());
                continue;
            }
            if (reportKept) LogFailedRemoval(sub, "a frontend's source, icon or extra file lies in it");
            continue;
        }
        if (IsNamed(path, namedPaths)) continue;
        std::error_code failure;
        std::filesystem::remove(path, failure);
        if (failure) LogFailedRemoval(folder, failure.message());
    }
    if (error) LogFailedRemoval(folder, error.message());
}

// reportKept: whether a folder kept for what another frontend names there is
// written to the log (once, at the delete; not again at every sweep).
void RemoveFrontendFolder(int32_t FrontendID, const std::string& repository,
                          const std::vector<std::string>& namedPaths, bool reportKept) {
    // Without an absolute repository folder there is no telling what
    // "<FrontendID>/" would name.
    if (!Util::StartsWith(repository, "/")) return;
    const std::string frontendFolder = Util::AddBackslash(repository) + std::to_string(FrontendID) + "/";
    if (!IsRealFolder(frontendFolder)) return;
    RemoveEntries(frontendFolder, namedPaths, reportKept);
    std::error_code error;
    if (!std::filesystem::is_empty(frontendFolder, error) || error) return;
    std::filesystem::remove(WithoutTrailingSlash(frontendFolder), error);
    if (error) LogFailedRemoval(frontendFolder, error.message());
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
    const std::vector<int32_t> ids = Globals::GetRecordsetAsLongVector("SELECT FrontendID FROM Frontends");
    std::vector<std::string> namedPaths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(RepositoryFolder, error)) {
        const std::string name = entry.path().filename().string();
        if (!IsIdName(name) || !IsRealFolder(entry.path().string())) continue;
        const int32_t id = std::stoi(name);
        if (id == skippedID || std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
        if (namedPaths.empty()) namedPaths = NamedPaths(0);
        const std::string folder = entry.path().string() + "/";
        if (!HoldsANamedPath(folder, namedPaths))
            Globals::LogMessage("Removing the folder \"" + folder + "\" of a deleted frontend");
        RemoveFrontendFolder(id, RepositoryFolder, namedPaths, false);
    }
}
}  // namespace

bool DeleteFrontend(int32_t FrontendID, const std::string& RepositoryFolder) {
    const DeletedRows rows = DeleteRows(FrontendID);
    RemoveFrontendFolder(FrontendID, RepositoryFolder, rows.namedPaths, true);
    // Its own folder was just dealt with (and what stayed of it reported).
    RemoveOrphanFoldersBut(RepositoryFolder, FrontendID);
    return rows.frontend;
}

void RemoveOrphanFolders(const std::string& RepositoryFolder) { RemoveOrphanFoldersBut(RepositoryFolder, 0); }
}  // namespace FrontendDeletion
