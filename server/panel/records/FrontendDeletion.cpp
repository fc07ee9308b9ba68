#include "FrontendDeletion.h"

#include <sys/stat.h>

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
// the delete, the deleted frontend's own included (its source may lie below
// one of its version folders, and the developer keeps it).
std::vector<std::string> NamedPaths() {
    std::vector<std::string> paths;
    auto frontends = Globals::OpenRecordset("SELECT SourcePath, SourceFilename, IconFile FROM Frontends");
    for (; !frontends->IsEOF(); frontends->MoveNext()) {
        const std::string folder = Util::AddBackslash(Jet::ToText(frontends->Field("SourcePath")));
        const std::string file = Jet::ToText(frontends->Field("SourceFilename"));
        const std::string icon = Jet::ToText(frontends->Field("IconFile"));
        if (!folder.empty()) paths.push_back(folder);
        if (!file.empty()) paths.push_back(folder + file);
        if (!icon.empty()) paths.push_back(icon);
    }
    frontends->Close();
    auto files = Globals::OpenRecordset("SELECT Filename FROM FrontendFiles");
    for (; !files->IsEOF(); files->MoveNext()) {
        const std::string file = Jet::ToText(files->Field(0));
        if (Util::StartsWith(file, "/")) paths.push_back(file);
    }
    files->Close();
    return paths;
}

std::vector<int32_t> VersionIDs(int32_t FrontendID) {
    return Globals::GetRecordsetAsLongVector("SELECT FrontendVersionID FROM FrontendVersions WHERE FrontendID = ?",
                                             {int64_t{FrontendID}});
}

struct DeletedRows {
    bool frontend = false;             // its Frontends row was there
    std::vector<int32_t> versionIDs;   // the versions whose folders go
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
        rows.namedPaths = NamedPaths();
        rows.versionIDs = VersionIDs(FrontendID);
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

void RemoveFolder(const std::string& folder, const std::vector<std::string>& namedPaths) {
    if (!IsRealFolder(folder)) return;
    if (HoldsANamedPath(folder, namedPaths)) {
        LogFailedRemoval(folder, "a frontend's source, icon or extra file lies in it");
        return;
    }
    std::error_code error;
    std::filesystem::remove_all(WithoutTrailingSlash(folder), error);
    if (error) LogFailedRemoval(folder, error.message());
}

void RemoveFolders(int32_t FrontendID, const std::vector<int32_t>& versionIDs, const std::string& repository,
                   const std::vector<std::string>& namedPaths) {
    // Without an absolute repository folder there is no telling what
    // "<FrontendID>/" would name.
    if (!Util::StartsWith(repository, "/")) return;
    const std::string frontendFolder = Util::AddBackslash(repository) + std::to_string(FrontendID) + "/";
    if (!IsRealFolder(frontendFolder)) return;
    for (int32_t versionID : versionIDs)
        RemoveFolder(frontendFolder + std::to_string(versionID) + "/", namedPaths);
    std::error_code error;
    if (!std::filesystem::is_empty(frontendFolder, error) || error) return;
    std::filesystem::remove(WithoutTrailingSlash(frontendFolder), error);
    if (error) LogFailedRemoval(frontendFolder, error.message());
}
}  // namespace

bool DeleteFrontend(int32_t FrontendID, const std::string& RepositoryFolder) {
    const DeletedRows rows = DeleteRows(FrontendID);
    RemoveFolders(FrontendID, rows.versionIDs, RepositoryFolder, rows.namedPaths);
    return rows.frontend;
}
}  // namespace FrontendDeletion
