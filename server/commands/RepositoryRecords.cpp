/*
 * Five queries run in turn over one database handle, and their row callbacks fill a single
 * RepositoryRecords. A row that names a file ends up either in Files or, as a line of text, in
 * Problems, so a bad row does not stop the reading. Named() later answers from the paths that
 * Read() collected.
 */
#include "RepositoryRecords.h"

#include "UtilPaths.h"
#include "platform/jet/Database.h"

namespace {
// A NULL id or size counts as 0 here, so ToLong is not called on a NULL.
int64_t Number(const Jet::Value& value) { return Jet::IsNull(value) ? 0 : Jet::ToLong(value); }
}  // namespace

std::string RepositoryRecords::VersionFile::Relative() const {
    // Frontend 7, version 42 and the name "app.db" give "7/42/app.db".
    return std::to_string(FrontendID) + "/" + std::to_string(FrontendVersionID) + "/" + Filename;
}

RepositoryRecords RepositoryRecords::Read(const std::string& databasePath) {
    Jet::Database::Options options;
    options.readOnly = true;
    const auto db = Jet::Database::Open(databasePath, options);
    RepositoryRecords records;
    db->ForEachRow("SELECT FrontendVersionID, FrontendID FROM FrontendVersions", {},
                   [&](const std::vector<Jet::Value>& row) {
                       // The query returns the version first, but the folder starts with the
                       // frontend: the row (42, 7) becomes "7/42/".
                       records.VersionFolders.insert(std::to_string(Number(row[1])) + "/" +
                                                     std::to_string(Number(row[0])) + "/");
                       return true;
                   });
    db->ForEachRow(
        // Read without the indexes: a damaged index (which a check reports)
        // must not hide the files from the check.
        "SELECT v.FrontendID, f.FrontendVersionID, f.Filename, f.fileSize, f.MD5Hash FROM FrontendVersionFiles f "
        "NOT INDEXED LEFT JOIN FrontendVersions v NOT INDEXED ON v.FrontendVersionID = f.FrontendVersionID "
        "ORDER BY f.FrontendVersionID, f.Filename",
        {}, [&](const std::vector<Jet::Value>& row) {
            VersionFile file;
            file.FrontendVersionID = static_cast<int32_t>(Number(row[1]));
            file.Filename = Jet::ToText(row[2]);
            // The LEFT JOIN keeps file rows whose version row is gone, and v.FrontendID is then
            // NULL. Without a frontend no path can be built, so the row becomes a problem.
            if (Jet::IsNull(row[0])) {
                records.Problems.push_back("a row of the file \"" + file.Filename + "\" names version " +
                                           std::to_string(file.FrontendVersionID) + ", which has no row");
                return true;
            }
            // A refused name stays out of Files, so nobody joins it to a folder through
            // Relative().
            if (!Util::IsSafeRelativeName(file.Filename)) {
                records.Problems.push_back("a row of version " + std::to_string(file.FrontendVersionID) +
                                           " names the file \"" + file.Filename + "\", which no folder can hold");
                return true;
            }
            file.FrontendID = static_cast<int32_t>(Number(row[0]));
            file.Size = Number(row[3]);
            file.Md5 = Jet::ToText(row[4]);
            records.Files.push_back(std::move(file));
            return true;
        });
    db->ForEachRow("SELECT FrontendID, SourcePath, SourceFilename, IconFile FROM Frontends", {},
                   [&](const std::vector<Jet::Value>& row) {
                       records.FrontendIDs.insert(static_cast<int32_t>(Number(row[0])));
                       const std::string source = Jet::ToText(row[1]);
                       if (!source.empty()) {
                           records.NamedPaths.push_back(Util::AddBackslash(source));
                           if (!Jet::ToText(row[2]).empty())
                               records.NamedPaths.push_back(Util::AddBackslash(source) + Jet::ToText(row[2]));
                       }
                       if (!Jet::ToText(row[3]).empty()) records.NamedPaths.push_back(Jet::ToText(row[3]));
                       return true;
                   });
    db->ForEachRow("SELECT Filename FROM FrontendFiles", {}, [&](const std::vector<Jet::Value>& row) {
        const std::string file = Jet::ToText(row[0]);
        if (!file.empty() && file.front() == '/') records.NamedPaths.push_back(file);
        return true;
    });
    // SQLite keeps the highest AUTOINCREMENT id here even after the row is deleted: with ids 1 to
    // 5 handed out and 5 deleted, this still gives 5. Without a row the field stays 0.
    db->ForEachRow("SELECT seq FROM sqlite_sequence WHERE name = 'Frontends'", {},
                   [&](const std::vector<Jet::Value>& row) {
                       records.HighestFrontendID = Number(row[0]);
                       return false;
                   });
    return records;
}

bool RepositoryRecords::Named(const std::string& path) const {
    for (const std::string& named : NamedPaths) {
        if (path == named) return true;
        // Only an entry ending in "/" covers what lies below it: "/srv/app/" matches "/srv/app/x"
        // but not "/srv/application".
        if (!named.empty() && named.back() == '/' && path.rfind(named, 0) == 0) return true;
    }
    return false;
}
