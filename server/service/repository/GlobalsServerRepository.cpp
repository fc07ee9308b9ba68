/*
 * Finds the repository folder from its machine setting, brings the database in it to the current
 * schema, and gives both programs access to the one Status row. UpdateDatabaseFormat rejects
 * unknown versions, runs the numbered steps in a transaction each, and then makes the group and
 * path checks together in one more. Reads and writes of Status values pass through InitStatus,
 * which opens the shared recordset when it is missing or closed. SecureRepositoryFiles sets owners
 * and modes separately, after the files exist.
 */
#include "GlobalsServerRepository.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include "OwnerAndMode.h"
#include "ErrorRecord.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "PathParts.h"
#include "Places.h"
#include "RegistryKeys.h"
#include "RegistryTypes.h"
#include "RepositoryStart.h"
#include "SettingsModule.h"
#include "UniqueFd.h"
#include "UtilIdentity.h"
#include "UtilPaths.h"
#include "cRegistry.h"
#include "platform/registry/Registry.h"

namespace GlobalsServer {
namespace {
namespace fs = std::filesystem;

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char gives for bytes above 127, as in a UTF-8 path.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

cRegistry RepositoryPathValue() { return SettingsModule::MachineTextValue(RegistryKeys::RepositoryPath); }

// The ids must match the LogEntryType constants, since log entries carry these numbers.
void AddEntryType(int32_t id, const std::string& description) {
    Globals::ExecuteSQL("INSERT INTO ActivityLogEntryTypes (LogEntryTypeID, TypeDescription) VALUES (?, ?)",
                        {int64_t{id}, description});
}


// One upgrade step: it decides by the version it reads inside its
// transaction and records its version in the same transaction.
void RunStep(int32_t version, const std::function<void()>& work) {
    InTransaction([&] {
        if (Globals::GetDatabaseVersion() < version) {
            Globals::LogMessage("Upgrading to database version " + std::to_string(version));
            work();
            Globals::SetDatabaseVersion(version);
        }
    });
}

void AddFrontendsField(const std::string& name, int type, int size) {
    Jet::TableDef frontends = Globals::Database()->GetTableDef("Frontends");
    Globals::AddField(frontends, name, type, size, false, false, Jet::Value{}, -1, false, false, false);
}

// Steps must stay in ascending order, as RunStep only asks whether the stored version is lower. A
// database at version 4 skips steps 2 to 4 and runs 5, 6 and 7; if 7 ran first, 5 and 6 would be
// skipped for good. A new step also needs CurrentDatabaseVersion raised, or the next opening
// rejects the version it recorded.
void UpgradeSchema() {
    RunStep(2, [] { AddEntryType(1, "Error"); });
    RunStep(3, [] {
        AddEntryType(2, "Workstation Connect/Disconnect");
        AddEntryType(3, "User Logon/Logoff");
        AddEntryType(4, "Frontend Start/Stop");
        AddEntryType(5, "Frontend Add/Remove");
    });
    RunStep(4, [] { AddEntryType(6, "Frontend Change"); });
    RunStep(5, [] {
        Jet::Database& db = *Globals::Database();
        // The old relation goes first because the new one takes the same name. With the cascade,
        // deleting a Frontends row also deletes its DeployedFrontends rows.
        db.DeleteRelation("FrontendsDeployedFrontends");
        Jet::Relation relation = db.CreateRelation(
            "FrontendsDeployedFrontends", "Frontends", "DeployedFrontends",
            Jet::RelationAttribute::DeleteCascade | Jet::RelationAttribute::Left);
        relation.Fields = {{"FrontendID", "FrontendID"}};
        db.AppendRelation(relation);
    });
    RunStep(6, [] { AddFrontendsField("CloseMessage", Jet::FieldType::Memo, 0); });
    RunStep(7, [] {
        AddFrontendsField("DesktopIconName_Name", Jet::FieldType::Text, 255);
        AddFrontendsField("DesktopIconName_Enabled", Jet::FieldType::Boolean, 0);
        AddFrontendsField("MenuIconName_Name", Jet::FieldType::Text, 255);
        AddFrontendsField("MenuIconName_Enabled", Jet::FieldType::Boolean, 0);
        // The new name columns take no empty text: an empty shortcut name
        // (which stands for none) becomes Null, in the old column too.
        Globals::ExecuteSQL(
            "UPDATE Frontends SET DesktopIconName = NULLIF(DesktopIconName, ''), "
            "MenuIconName = NULLIF(MenuIconName, '')");
        // This relies on the update above: an empty name is Null by now, so it gives a Null name
        // with Enabled false, while a name such as "Editor" is copied with Enabled true.
        Globals::ExecuteSQL(
            "UPDATE Frontends SET DesktopIconName_Name = DesktopIconName, "
            "DesktopIconName_Enabled = (DesktopIconName IS NOT NULL)");
        Globals::ExecuteSQL(
            "UPDATE Frontends SET MenuIconName_Name = MenuIconName, "
            "MenuIconName_Enabled = (MenuIconName IS NOT NULL)");
    });
}

void EnsureEveryoneGroup() {
    // The group is looked up by name, so one stored under another id is found here and no second
    // one is added.
    auto rs = Globals::OpenRecordset("SELECT * FROM Groups WHERE GroupName = ?", {std::string(EveryoneGroupName)});
    if (rs->IsEOF()) {
        rs->Close();
        Globals::LogMessage("Adding Everyone group");
        Globals::ExecuteSQL(
            "INSERT INTO Groups (GroupID, GroupName, WindowsGroupName, GroupDescription) VALUES (?, ?, NULL, ?)",
            {int64_t{EveryoneGroupIDDefault}, std::string(EveryoneGroupName), std::string(EveryoneGroupDescription)});
        // The new row already holds the values that the checks below look for.
        return;
    }
    // A different id is only logged and not changed.
    if (Jet::ToLong(rs->Field("GroupID")) != EveryoneGroupIDDefault)
        Globals::LogMessage("Warning: The Everyone group is not group #1. Undefined behavour may occur.");
    if (!Jet::IsNull(rs->Field("WindowsGroupName"))) {
        Globals::LogMessage("Warning: The Everyone group's WindowsGroupName is not null, fixing.");
        rs->Edit();
        rs->SetField("WindowsGroupName", Jet::Value{});
        rs->Update();
    }
    if (Jet::ToText(rs->Field("GroupDescription")).empty()) {
        Globals::LogMessage("Note: Re-adding Everyone group's description");
        rs->Edit();
        rs->SetField("GroupDescription", std::string(EveryoneGroupDescription));
        rs->Update();
    }
    rs->Close();
}

// The folder of the open database is the reference, and the setting inside the database is
// compared with it. An empty setting marks a new repository and is filled in; a differing one is
// logged and kept. Case is ignored, so "/Srv/Repo/" matches "/srv/repo/".
void CheckStoredRepositoryPath() {
    const std::string expected = PathParts::FolderOf(Globals::Database()->Name());
    const std::string stored = Jet::ToText(Globals::GetSettingValue("RepositoryPath"));
    if (stored.empty()) {
        Globals::LogMessage("New repository created in " + expected);
        Globals::SetSettingValue("RepositoryPath", expected);
    } else if (Lower(stored) != Lower(expected)) {
        Globals::LogMessage("Warning: Internal repository path is \"" + stored +
                            "\" instead of the expected value of \"" + expected +
                            "\". Unexpected behaviour may occur.");
    }
}
}  // namespace

// Runs work in one transaction. The transaction takes the write lock before
// work reads anything, so the service and the control panel opening the same
// database at once do such work one after the other, the second seeing what
// the first did.
void InTransaction(const std::function<void()>& work) {
    Jet::Database& db = *Globals::Database();
    db.BeginTrans();
    try {
        work();
        // The commit stands inside the try, so a failed commit is rolled back like failed work.
        db.CommitTrans();
    } catch (...) {
        try {
            // A failed version write leaves the Settings row in edit mode,
            // where it would keep showing the version that was not written.
            if (Globals::SettingsRecordset()) Globals::SettingsRecordset()->CancelUpdate();
        } catch (...) {
        }
        // An error of the rollback is swallowed so that the caller receives the first error, the
        // one that explains the failure.
        try {
            db.Rollback();
        } catch (...) {
        }
        throw;
    }
}

// The static is made on the first call, and the reference lets InitStatus and CloseRecordsets
// replace the pointer that the others use.
std::shared_ptr<Jet::Recordset>& g_rsStatus() {
    static std::shared_ptr<Jet::Recordset> status;
    return status;
}

std::string DefaultRepositoryPath() { return Places::DefaultRepository(); }

std::string RepositoryPath() {
    std::string path;
    try {
        cRegistry reg = RepositoryPathValue();
        path = cRegistry::ToText(reg.Value());
        // Only a non-empty text gets the separator, so an unset value stays recognisable for the
        // test below.
        if (!path.empty()) path = Util::AddBackslash(path);
        if (path.empty()) {
            // The path is assigned before it is written, so the default is still returned when
            // storing it fails.
            path = DefaultRepositoryPath();
            reg.Value(path);
        }
    } catch (...) {
        Globals::HandleError("GlobalsServer.RepositoryPath", false);
    }
    return path;
}

void SetRepositoryPath(const std::string& folder) {
    try {
        cRegistry reg = RepositoryPathValue();
        reg.Value(Util::AddBackslash(folder));
    } catch (...) {
        Globals::HandleError("GlobalsServer.RepositoryPath", false);
    }
}

bool IsOkayRepositoryDir(const std::string& folder, bool databaseRequired) {
    try {
        std::error_code error;
        if (folder.empty() || !fs::is_directory(folder, error)) return false;
        // This iterator throws for a folder that cannot be read, unlike the calls given an error
        // code. Such a folder is therefore reported and raised, while a missing one simply returns
        // false.
        if (!databaseRequired && fs::directory_iterator(folder) == fs::directory_iterator()) return true;
        return fs::is_regular_file(Util::AddBackslash(folder) + DatabaseFileName, error);
    } catch (...) {
        Globals::HandleError("GlobalsServer.IsOkayRepositoryDir", true);
        throw;
    }
}

std::string DatabasePath() { return RepositoryPath() + DatabaseFileName; }

void UpdateDatabaseFormat() {
    try {
        Globals::InitializeDatabase();
        const int32_t version = Globals::GetDatabaseVersion();
        // This must come before the steps. Version 8 would pass through them all unchanged and be
        // taken as current, and version 0 would start at step 2 on an unknown base.
        if (version < 1 || version > CurrentDatabaseVersion)
            RaiseError(ErrNum::UnknownDatabaseVersion, "GlobalsServer.UpdateDatabaseFormat", "Unknown database version");
        UpgradeSchema();
        InTransaction([] {
            EnsureEveryoneGroup();
            CheckStoredRepositoryPath();
        });
        // Reached only when the upgrade and both checks have succeeded.
        RepositoryStart::RecordOpened();
    } catch (...) {
        Globals::HandleError("GlobalsServer.UpdateDatabaseFormat", true);
        throw;
    }
}

void InitStatus() {
    try {
        Globals::InitializeDatabase();
        auto& status = g_rsStatus();
        // A recordset of a database that has been closed since is opened afresh.
        if (status && status->IsOpen()) return;
        status.reset();
        // The recordset stays local until it is ready, so a failure leaves the cache empty and the
        // next call tries again.
        std::shared_ptr<Jet::Recordset> rs;
        // Both programs may find the table empty at once; one row is added.
        InTransaction([&] {
            rs = Globals::OpenRecordset("Status");
            // Being at the end and at the beginning at once means that there are no rows.
            if (rs->IsEOF() && rs->IsBOF()) {
                rs->AddNew();
                rs->Update();
                rs->Requery();
            }
        });
        // The single row is made current here, and later reads and edits rely on it staying so.
        rs->MoveFirst();
        status = rs;
    } catch (...) {
        Globals::HandleError("GlobalsServer.InitStatus", true);
        throw;
    }
}

Jet::Value GetStatusValue(const std::string& fieldName) {
    InitStatus();
    // Read again: the other program sharing the repository may have written it.
    g_rsStatus()->Resync();
    return g_rsStatus()->Field(fieldName);
}

void SetStatusValue(const std::string& fieldName, const Jet::Value& value) {
    InitStatus();
    auto& status = *g_rsStatus();
    status.Edit();
    try {
        status.SetField(fieldName, value);
        status.Update();
    } catch (...) {
        // The recordset is shared, so a failed write must not leave it in edit mode with a value
        // that was not stored.
        status.CancelUpdate();
        throw;
    }
}

int32_t GetActivityLogEntryCount() {
    return static_cast<int32_t>(Jet::ToLong(GetStatusValue("ActivityLogEntryCount")));
}

void SetActivityLogEntryCount(int32_t count) { SetStatusValue("ActivityLogEntryCount", int64_t{count}); }

void CloseRecordsets() {
    try {
        if (g_rsStatus()) g_rsStatus()->Close();
    } catch (...) {
    }
    // This stands outside the try so that the pointer is dropped even when Close throws, and the
    // next InitStatus opens a new recordset.
    g_rsStatus().reset();
}
void SecureRepositoryFiles() {
    try {
        // Only root may give files to another owner, so a run under any other user leaves
        // everything as it is.
        if (::geteuid() != 0) return;
        const gid_t admins = Reg::AdminGroupId(Reg::MachineRegistry());
        const std::string database = DatabasePath();
        std::string why;
        // The descriptor stays open until the end of the block, so the folder and the files in it
        // are all reached through this one opening.
        const UniqueFd folder = Util::MachineFolderTrust().Open(PathParts::FolderOf(database), why);
        if (!folder.Valid()) {
            Globals::LogMessage("The repository's modes are not set: " + why);
            return;
        }
        (void)OwnerAndMode::SetOpen(folder.Get(), S_IFDIR, 0, admins, RepositoryFolderMode);
        // Opened as places only (OwnerAndMode): closing a descriptor opened
        // for reading would drop the locks this process's own connection
        // holds on them.
        for (const std::string suffix : {"", "-wal", "-shm"})
            (void)OwnerAndMode::Set(folder.Get(), (DatabaseFileName + suffix).c_str(), S_IFREG, 0, admins, 0660);
    } catch (...) {
        Globals::HandleError("GlobalsServer.SecureRepositoryFiles");
    }
}
}  // namespace GlobalsServer
