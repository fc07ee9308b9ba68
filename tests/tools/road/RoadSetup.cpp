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
int32_t NewestID(Jet::Database& db, const std::string& sql) {
    auto rows = db.OpenRecordset(sql);
    const int32_t id = rows->IsEOF() ? 0 : static_cast<int32_t>(Jet::ToLong(rows->Field(0)));
    rows->Close();
    if (id <= 0) throw std::runtime_error("no row from " + sql);
    return id;
}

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
        db->Execute(
            "INSERT INTO Frontends (FrontendName, SourceFilename, DestinationLocation, AllowedAccessVersions, "
            "DesktopIconName, MenuIconName) VALUES (?, ?, 1, '11', ?, ?)",
            {name, mainName, name, name});
        published.FrontendID = NewestID(*db, "SELECT MAX(FrontendID) FROM Frontends");
        db->Execute(
            "INSERT INTO FrontendVersions (FrontendID, FriendlyVersionNumber, VersionNotes, CommitDate, Released) "
            "VALUES (?, '1.0.0', 'First release', ?, 1)",
            {int64_t{published.FrontendID}, Jet::Now()});
        published.FrontendVersionID = NewestID(*db, "SELECT MAX(FrontendVersionID) FROM FrontendVersions");
        const fs::path folder =
            repository / std::to_string(published.FrontendID) / std::to_string(published.FrontendVersionID);
        published.VersionFolder = folder.string() + "/";
        fs::create_directories(folder);
        CopyInto(databaseFile, folder);
        CopyInto(iconFile, folder);
        db->Execute("UPDATE Frontends SET IconFile = ? WHERE FrontendID = ?",
                    {(folder / iconName).string(), int64_t{published.FrontendID}});
        const std::string copy = (folder / mainName).string();
        db->Execute("INSERT INTO FrontendVersionFiles (FrontendVersionID, Filename, fileSize, MD5Hash) VALUES (?, ?, ?, ?)",
                    {int64_t{published.FrontendVersionID}, mainName, static_cast<int64_t>(fs::file_size(copy)),
                     Util::MD5SumOfFile(copy)});
        db->Execute("INSERT INTO FrontendGroups (FrontendID, GroupID) SELECT ?, GroupID FROM Groups WHERE GroupName = 'Everyone'",
                    {int64_t{published.FrontendID}});
        db->CommitTrans();
    } catch (...) {
        db->Rollback();
        throw;
    }
    db->Close();
    return published;
}

std::vector<std::string> DesktopCommand(const std::string& desktopFile) {
    DesktopFile entry;
    std::vector<std::string> argv;
    if (entry.Load(desktopFile) != 0 || !DesktopExec::Split(entry.Value("Exec"), argv)) argv.clear();
    return argv;
}

void RegisterAccess(int32_t version, const std::string& program) {
    const int32_t code = Reg::MachineRegistry().SetValue(
        Reg::HKEY_CLASSES_ROOT, "Access.Application." + std::to_string(version) + "\\shell\\open\\command", "",
        Reg::RegValue::String("\"" + program + "\" \"%1\""));
    if (code != 0) throw std::runtime_error("the machine hive refused the Access registration (" + std::to_string(code) + ")");
}

void SetSiteKeys(const std::string& leadingKey, const std::string& trailingKey) {
    for (const auto& [name, value] : {std::pair{"Check Value Prefix", leadingKey}, {"Check Value Suffix", trailingKey}}) {
        if (Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Access Tessaly", name,
                                            Reg::RegValue::String(value)) != 0)
            throw std::runtime_error(std::string("the machine hive refused the value \"") + name + "\"");
    }
}
}  // namespace RoadSetup
