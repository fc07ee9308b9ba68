/*
 * Prepares the data of a demo or test run by writing straight to a repository database, its
 * version folders and the machine registry. Publishing does the most: one transaction inserts the
 * frontend, reads its number back, inserts the version, copies the files into a folder named after
 * both numbers, then records the icon path, the file's size and hash, and the group. The other
 * functions stand alone and share no state here. Failures leave as exceptions, except in
 * DesktopCommand, which answers with an empty list.
 */
#include "RoadSetup.h"

#include <filesystem>
#include <stdexcept>

#include "Database.h"
#include "DesktopExec.h"
#include "DesktopFile.h"
#include "Registry.h"
#include "UtilDigest.h"

namespace fs = std::filesystem;

namespace RoadSetup {
namespace {
// Expects a query giving one number in its first column, here a MAX over the key. That is the row
// just inserted only while new keys are higher than the old ones. No row, or a number of zero or
// less, throws with the SQL text as the reason.
int32_t NewestID(Jet::Database& db, const std::string& sql) {
    auto rows = db.OpenRecordset(sql);
    const int32_t id = rows->IsEOF() ? 0 : static_cast<int32_t>(Jet::ToLong(rows->Field(0)));
    rows->Close();
    if (id <= 0) throw std::runtime_error("no row from " + sql);
    return id;
}

// The path is made absolute first, so "orders.mdb" in /home/demo gives "/home/demo/". A file
// directly under the root gives "/", which gets no second slash.
std::string SourceFolder(const std::string& databaseFile) {
    std::string folder = fs::absolute(databaseFile).parent_path().string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// The check comes first so that a missing file or a directory is reported by its name. A file of
// the same name already in the folder is replaced.
void CopyInto(const std::string& file, const fs::path& folder) {
    if (!fs::is_regular_file(file)) throw std::runtime_error("\"" + file + "\" is not a file");
    fs::copy_file(file, folder / fs::path(file).filename(), fs::copy_options::overwrite_existing);
}
}  // namespace

PublishedFrontend PublishFrontend(const std::string& repositoryDatabase, const std::string& name,
                                  const std::string& databaseFile, const std::string& iconFile) {
    const fs::path repository = fs::path(repositoryDatabase).parent_path();
    const std::string mainName = fs::path(databaseFile).filename().string();
    const std::string iconName = fs::path(iconFile).filename().string();
    auto db = Jet::Database::Open(repositoryDatabase);
    PublishedFrontend published;
    // The icon's server path is known only once the version has its number:
    // the row is completed below, in the same transaction.
    db->BeginTrans();
    try {
        // Every column the control panel writes for such a frontend: the
        // source's folder (ending in "/") with the file's name inside it, and
        // both shortcuts switched on under the frontend's name.
        db->Execute(
            "INSERT INTO Frontends (FrontendName, SourcePath, SourceFilename, CompileFrontend, DestinationLocation, "
            "AllowedAccessVersions, IsAvailable, OnDemandUpdate, DesktopIconName_Enabled, DesktopIconName_Name, "
            "DesktopIconName, MenuIconName_Enabled, MenuIconName_Name, MenuIconName) "
            "VALUES (?, ?, ?, 0, 1, '11', 1, 0, 1, ?, ?, 1, ?, ?)",
            {name, SourceFolder(databaseFile), mainName, name, name, name, name});
        published.FrontendID = NewestID(*db, "SELECT MAX(FrontendID) FROM Frontends");
        db->Execute(
            "INSERT INTO FrontendVersions (FrontendID, FriendlyVersionNumber, VersionNotes, CommitDate, Released) "
            "VALUES (?, '1.0.0', 'First release', ?, 1)",
            {int64_t{published.FrontendID}, Jet::Now()});
        published.FrontendVersionID = NewestID(*db, "SELECT MAX(FrontendVersionID) FROM FrontendVersions");
        const fs::path folder =
            repository / std::to_string(published.FrontendID) / std::to_string(published.FrontendVersionID);
        // With the database at /srv/repo/Frontends.mdb, frontend 3 and version 7, this is
        // "/srv/repo/3/7/".
        published.VersionFolder = folder.string() + "/";
        fs::create_directories(folder);
        CopyInto(databaseFile, folder);
        CopyInto(iconFile, folder);
        db->Execute("UPDATE Frontends SET IconFile = ? WHERE FrontendID = ?",
                    {(folder / iconName).string(), int64_t{published.FrontendID}});
        // Size and hash are taken from the copy, so the row describes the very file in the version
        // folder.
        const std::string copy = (folder / mainName).string();
        db->Execute("INSERT INTO FrontendVersionFiles (FrontendVersionID, Filename, fileSize, MD5Hash) VALUES (?, ?, ?, ?)",
                    {int64_t{published.FrontendVersionID}, mainName, static_cast<int64_t>(fs::file_size(copy)),
                     Util::MD5SumOfFile(copy)});
        db->Execute("INSERT INTO FrontendGroups (FrontendID, GroupID) SELECT ?, GroupID FROM Groups WHERE GroupName = 'Everyone'",
                    {int64_t{published.FrontendID}});
        db->CommitTrans();
    } catch (...) {
        // Undoes the rows of every step above, then passes the first error on to the caller
        // unchanged.
        db->Rollback();
        throw;
    }
    db->Close();
    return published;
}

void MakeSourceDatabase(const std::string& path) {
    // A bare file name has an empty parent path, so it is resolved against the current directory
    // before the folder is created.
    fs::create_directories(fs::absolute(path).parent_path());
    auto db = Jet::Database::Create(path);
    db->ExecuteScript(
        "CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, Customer TEXT(100));"
        "INSERT INTO Orders (Customer) VALUES ('Fenwick Trading');");
    db->AppendProperty("AccessVersion", Jet::FieldType::Text, std::string("09.50"));
    db->Close();
}

std::vector<std::string> DesktopCommand(const std::string& desktopFile) {
    DesktopFile entry;
    std::vector<std::string> argv;
    // Cleared on failure, so that arguments split off before an error never reach the caller as a
    // command.
    if (entry.Load(desktopFile) != 0 || !DesktopExec::Split(entry.Value("Exec"), argv)) argv.clear();
    return argv;
}

void RegisterAccess(int32_t version, const std::string& program) {
    // For version 11 and /opt/access the command is "/opt/access" "%1", under
    // Access.Application.11. The quotes keep a path with spaces in one piece.
    const int32_t code = Reg::MachineRegistry().SetValue(
        Reg::HKEY_CLASSES_ROOT, "Access.Application." + std::to_string(version) + "\\shell\\open\\command", "",
        Reg::RegValue::String("\"" + program + "\" \"%1\""));
    if (code != 0) throw std::runtime_error("the machine hive refused the Access registration (" + std::to_string(code) + ")");
}

void SetSiteKeys(const std::string& leadingKey, const std::string& trailingKey) {
    // The prefix is written first, and a refusal throws at once, so a refused prefix leaves the
    // suffix as it was.
    for (const auto& [name, value] : {std::pair{"Check Value Prefix", leadingKey}, {"Check Value Suffix", trailingKey}}) {
        if (Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Access Tessaly", name,
                                            Reg::RegValue::String(value)) != 0)
            throw std::runtime_error(std::string("the machine hive refused the value \"") + name + "\"");
    }
}
}  // namespace RoadSetup
