// The repository database: a new one from the template, the stored path, the
// group "Everyone", upgrades that resume, an old repository with rows, a
// version from the future, and the repository folder setting.
#include <cctype>
#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

#include "ErrorRecord.h"
#include "RegistryKeys.h"
#include "RepositoryFixture.h"
#include "SettingsModule.h"
#include "UtilPaths.h"
#include "cRegistry.h"

namespace fs = std::filesystem;

namespace {
// Entry i belongs to the step that reaches version i + 2, and the tests rely on that order: they
// compare whole vectors, and the interrupted upgrade takes a tail of this list by index.
const std::vector<std::string> kUpgradeLines = {
    "Upgrading to database version 2", "Upgrading to database version 3", "Upgrading to database version 4",
    "Upgrading to database version 5", "Upgrading to database version 6", "Upgrading to database version 7",
};

// Listed by ascending ID, the order in which EntryTypes() reads them, so one vector comparison
// catches a missing, extra or renamed type.
const std::vector<std::pair<int64_t, std::string>> kEntryTypes = {
    {1, "Error"},
    {2, "Workstation Connect/Disconnect"},
    {3, "User Logon/Logoff"},
    {4, "Frontend Start/Stop"},
    {5, "Frontend Add/Remove"},
    {6, "Frontend Change"},
};

// Sorting by the first column makes the result independent of insertion order. An empty table
// gives an empty vector, which the tests of failed upgrades count on.
std::vector<std::pair<int64_t, std::string>> EntryTypes() {
    std::vector<std::pair<int64_t, std::string>> rows;
    auto rs = Globals::OpenRecordset("SELECT LogEntryTypeID, TypeDescription FROM ActivityLogEntryTypes ORDER BY 1");
    for (; !rs->IsEOF(); rs->MoveNext()) rows.emplace_back(Jet::ToLong(rs->Field(0)), Jet::ToText(rs->Field(1)));
    return rows;
}

// Looks at the table definition, not at rows, so it also works on a template without frontends. A
// database must be open.
bool FrontendsHas(const std::string& field) { return Globals::Database()->GetTableDef("Frontends").HasField(field); }

// Everything version 7 has beyond the template.
void ExpectVersion7Schema() {
    // The checks here run against whatever database Globals has open, so a caller opens and
    // upgrades it first. They are EXPECTs, so one run reports every difference.
    EXPECT_EQ(Globals::GetDatabaseVersion(), 7);
    EXPECT_EQ(EntryTypes(), kEntryTypes);
    for (const char* field :
         {"CloseMessage", "DesktopIconName_Name", "DesktopIconName_Enabled", "MenuIconName_Name", "MenuIconName_Enabled"})
        EXPECT_TRUE(FrontendsHas(field)) << field;
    const auto frontends = Globals::Database()->GetTableDef("Frontends");
    EXPECT_EQ(frontends.GetField("CloseMessage").Type(), Jet::FieldType::Memo);
    EXPECT_EQ(frontends.GetField("DesktopIconName_Name").Size(), 255);
    EXPECT_EQ(frontends.GetField("MenuIconName_Enabled").Type(), Jet::FieldType::Boolean);
    EXPECT_FALSE(frontends.GetField("CloseMessage").AllowZeroLength());
    // The checks in the loop run only for a relation of the right name. Without this flag a
    // missing relation would pass unnoticed.
    bool related = false;
    for (const auto& r : Globals::Database()->Relations()) {
        if (r.Name != "FrontendsDeployedFrontends") continue;
        related = true;
        EXPECT_EQ(r.Table, "Frontends");
        EXPECT_EQ(r.ForeignTable, "DeployedFrontends");
        EXPECT_EQ(r.Attributes, 0x1001000);
        EXPECT_EQ(r.Fields, (std::vector<std::pair<std::string, std::string>>{{"FrontendID", "FrontendID"}}));
    }
    EXPECT_TRUE(related);
}
}  // namespace

TEST_F(RepositoryFixture, NewRepositoryIsUpgradedToSevenOnceAndOpensQuietlyAfterwards) {
    OpenNewRepository();
    ExpectVersion7Schema();
    // The group and the path are dealt with after the last version step, so their two lines follow
    // the six upgrade lines. The comparison is of the whole list, so a step logged twice fails
    // too.
    std::vector<std::string> expected = kUpgradeLines;
    expected.push_back("Adding Everyone group");
    expected.push_back("New repository created in " + repository);
    EXPECT_EQ(UpgradeLines(LogMessages()), expected);

    auto everyone = Globals::OpenRecordset("SELECT * FROM Groups");
    // An ASSERT, because the field reads below need a current row.
    ASSERT_FALSE(everyone->IsEOF());
    EXPECT_EQ(Jet::ToLong(everyone->Field("GroupID")), 1);
    EXPECT_EQ(Jet::ToText(everyone->Field("GroupName")), "Everyone");
    EXPECT_EQ(Jet::ToText(everyone->Field("GroupDescription")), "All users and workstations");
    EXPECT_TRUE(Jet::IsNull(everyone->Field("WindowsGroupName")));
    // Moving on must reach the end: the group was added exactly once.
    everyone->MoveNext();
    EXPECT_TRUE(everyone->IsEOF());
    EXPECT_EQ(Jet::ToText(Globals::GetSettingValue("RepositoryPath")), repository);

    // Opened again: nothing to do, nothing logged.
    Globals::CloseDatabase();
    // Marks the end of the log so far, so that the lines of the first opening are not counted
    // against the second.
    const size_t before = LogMessages().size();
    Globals::InitializeDatabase();
    EXPECT_TRUE(UpgradeLines(LogMessagesSince(before)).empty());
    EXPECT_EQ(Long("SELECT COUNT(*) FROM Groups"), 1);
}

TEST_F(RepositoryFixture, StoredRepositoryPathWarnsOnlyWhenTheFolderReallyDiffers) {
    // Creates the file with its path already stored, then closes it, so that each case below goes
    // through a full opening.
    OpenNewRepository();
    Globals::CloseDatabase();
    struct Case {
        std::string stored;
        bool warns;
    };
    // The same path and its upper-case form are both accepted, so the comparison must ignore case.
    // Only the third names another folder.
    const std::vector<Case> cases = {
        {repository, false},
        {[&] { std::string upper = repository; for (auto& c : upper) c = static_cast<char>(std::toupper(c)); return upper; }(), false},
        {"/srv/old place/", true},
    };
    for (const auto& c : cases) {
        // Written through a separate handle, closed before the opening under test, so the
        // differing path is already in the file when InitializeDatabase checks it.
        auto other = Jet::Database::Open(DatabaseFile());
        other->Execute("UPDATE Settings SET RepositoryPath = ?", {c.stored});
        other->Close();
        const size_t before = LogMessages().size();
        Globals::InitializeDatabase();
        const auto lines = UpgradeLines(LogMessagesSince(before));
        if (c.warns) {
            EXPECT_EQ(lines, std::vector<std::string>{"Warning: Internal repository path is \"" + c.stored +
                                                      "\" instead of the expected value of \"" + repository +
                                                      "\". Unexpected behaviour may occur."});
        } else {
            EXPECT_TRUE(lines.empty()) << c.stored;
        }
        // Nothing is changed: the warning comes again at the next opening.
        EXPECT_EQ(Jet::ToText(Globals::GetSettingValue("RepositoryPath")), c.stored);
        // Without this the next case would change the row while the database is still open and
        // would not test an opening.
        Globals::CloseDatabase();
    }
}

TEST_F(RepositoryFixture, EveryoneGroupIsFoundInAnyCaseAndRepaired) {
    OpenNewRepository();
    // Spoils three things at once: the case of the name, the null Windows name and the
    // description. Only the last two are reported below, and the count of one group shows that
    // "EVERYONE" was recognised and not joined by a second row.
    Globals::ExecuteSQL("UPDATE Groups SET GroupName = 'EVERYONE', WindowsGroupName = 'staff', GroupDescription = ''");
    size_t before = LogMessages().size();
    // Called directly on an open database already at version 7, so no version step runs and only
    // the group checks have something to log.
    GlobalsServer::UpdateDatabaseFormat();
    EXPECT_EQ(UpgradeLines(LogMessagesSince(before)),
              (std::vector<std::string>{"Warning: The Everyone group's WindowsGroupName is not null, fixing.",
                                        "Note: Re-adding Everyone group's description"}));
    EXPECT_EQ(Long("SELECT COUNT(*) FROM Groups"), 1);
    EXPECT_TRUE(Jet::IsNull(Single("SELECT WindowsGroupName FROM Groups")));
    EXPECT_EQ(Jet::ToText(Single("SELECT GroupDescription FROM Groups")), "All users and workstations");

    // Another number is only warned about.
    Globals::ExecuteSQL("UPDATE Groups SET GroupID = 5");
    before = LogMessages().size();
    GlobalsServer::UpdateDatabaseFormat();
    EXPECT_EQ(UpgradeLines(LogMessagesSince(before)),
              std::vector<std::string>{"Warning: The Everyone group is not group #1. Undefined behavour may occur."});
    // The number stays as it was found; the warning does not renumber the group.
    EXPECT_EQ(Long("SELECT GroupID FROM Groups"), 5);
}

// An upgrade that fails at the end of any step (here: when it records the
// step's version) leaves nothing of that step, and the next opening resumes
// there.
TEST_F(RepositoryFixture, InterruptedUpgradeResumesAtTheStepThatFailed) {
    for (int32_t failing = 2; failing <= 7; ++failing) {
        SCOPED_TRACE("interrupted at version " + std::to_string(failing));
        PlaceTemplate();
        // The upgrade must not run yet: the trigger below has to be in place before the first
        // step.
        OpenWithoutUpgrade();
        // The trigger lets every other version through and aborts the one update that would record
        // the failing version. With failing = 4, versions 2 and 3 are recorded, the update to 4
        // raises the error, and the database stays at 3.
        Globals::ExecuteSQL(
            "CREATE TRIGGER interrupt BEFORE UPDATE OF DatabaseVersion ON Settings WHEN NEW.DatabaseVersion = " +
            std::to_string(failing) + " BEGIN SELECT RAISE(ABORT, 'interrupted'); END");
        EXPECT_NE(ErrorOf(GlobalsServer::UpdateDatabaseFormat), 0);
        EXPECT_EQ(Globals::GetDatabaseVersion(), failing - 1);
        // Follows from the steps that were completed: version 2 brings one type, version 3 four
        // more and version 4 the sixth. Failing at 4 therefore leaves 1 + 4 = 5, and from 5
        // onwards all six are there.
        EXPECT_EQ(EntryTypes().size(), failing <= 2 ? 0u : failing == 3 ? 1u : failing == 4 ? 5u : 6u);
        // The column comes with version 6, so it is present only when the step to 7 is the one
        // that fails.
        EXPECT_EQ(FrontendsHas("CloseMessage"), failing > 6);
        // This column belongs to version 7, which is not completed in any round of the loop.
        EXPECT_FALSE(FrontendsHas("DesktopIconName_Name"));
        // Version 5 makes the relation again, so a failure there must bring the old one back:
        // neither none nor two may remain.
        EXPECT_EQ(Globals::Database()->Relations().size(), 1u);
        // Left in place, the trigger would stop the next opening at the same version.
        Globals::ExecuteSQL("DROP TRIGGER interrupt");
        Globals::CloseDatabase();

        const size_t before = LogMessages().size();
        Globals::InitializeDatabase();
        ExpectVersion7Schema();
        const auto lines = UpgradeLines(LogMessagesSince(before));
        // Skips the steps already done: failing = 4 drops two entries and starts with "Upgrading
        // to database version 4", while failing = 2 keeps all six.
        std::vector<std::string> expected(kUpgradeLines.begin() + (failing - 2), kUpgradeLines.end());
        // Expected whichever step failed, since the interrupted run ended before it came to the
        // group and the path.
        expected.push_back("Adding Everyone group");
        expected.push_back("New repository created in " + repository);
        EXPECT_EQ(lines, expected);
        Globals::CloseDatabase();
    }
}

TEST_F(RepositoryFixture, VersionOneRepositoryWithRowsKeepsThemAndFillsTheNewColumns) {
    PlaceDatabase(Fixture("repository/Frontends-v1.mdb"));
    Globals::InitializeDatabase();
    ExpectVersion7Schema();

    struct Row {
        int64_t id;
        std::string name;
        // A Jet::Value and not a string, because a missing shortcut name must be null and not
        // merely empty.
        Jet::Value desktopName, menuName;
        bool desktopEnabled, menuEnabled;
    };
    // The enabled flag follows from the name: "Sales" has a desktop name and no menu name, so it
    // gets true and false; "Stock" is the reverse.
    const std::vector<Row> expected = {
        {1, "Sales", std::string("Sales"), Jet::Value{}, true, false},
        {2, "Stock", Jet::Value{}, std::string("Stock Menu"), false, true},
    };
    auto rs = Globals::OpenRecordset("SELECT * FROM Frontends ORDER BY FrontendID");
    for (const auto& row : expected) {
        ASSERT_FALSE(rs->IsEOF());
        EXPECT_EQ(Jet::ToLong(rs->Field("FrontendID")), row.id);
        EXPECT_EQ(Jet::ToText(rs->Field("FrontendName")), row.name);
        EXPECT_EQ(rs->Field("DesktopIconName_Name"), row.desktopName) << row.name;
        EXPECT_EQ(rs->Field("MenuIconName_Name"), row.menuName) << row.name;
        EXPECT_EQ(Jet::ToBool(rs->Field("DesktopIconName_Enabled")), row.desktopEnabled) << row.name;
        EXPECT_EQ(Jet::ToBool(rs->Field("MenuIconName_Enabled")), row.menuEnabled) << row.name;
        EXPECT_TRUE(Jet::IsNull(rs->Field("CloseMessage")));
        rs->MoveNext();
    }
    EXPECT_TRUE(rs->IsEOF());
    EXPECT_EQ(Jet::ToText(Single("SELECT UnavailableMessage FROM Frontends WHERE FrontendID = 2")),
              "Stocktaking until Monday");

    // The other rows are as they were; the group "Everyone" joins the old group.
    EXPECT_EQ(Long("SELECT COUNT(*) FROM FrontendVersions"), 4);
    EXPECT_EQ(Jet::ToText(Single("SELECT FriendlyVersionNumber FROM FrontendVersions WHERE FrontendVersionID = 11")),
              "1.1.0");
    EXPECT_EQ(Long("SELECT COUNT(*) FROM ActivityLog"), 2);
    EXPECT_EQ(Jet::ToText(Single("SELECT WindowsUsername FROM Users WHERE UserID = 1")), "OFFICE\\alice");
    EXPECT_EQ(Jet::ToText(Single("SELECT GroupName FROM Groups WHERE GroupID = 2")), "Staff");
    EXPECT_EQ(Jet::ToText(Single("SELECT GroupName FROM Groups WHERE GroupID = 1")), "Everyone");
    EXPECT_EQ(Long("SELECT COUNT(*) FROM GroupUsers"), 1);
    EXPECT_EQ(Long("SELECT fileSize FROM FrontendVersionFiles WHERE FrontendVersionID = 10"), 1048576);

    // The relation made again by version 5 still cascades.
    EXPECT_EQ(Long("SELECT COUNT(*) FROM DeployedFrontends"), 1);
    // Frontend 1 has the only deployed row. The count of 1 just before shows that the 0 after it
    // comes from this delete and not from a table that was empty anyway.
    Globals::ExecuteSQL("DELETE FROM Frontends WHERE FrontendID = ?", {int64_t{1}});
    EXPECT_EQ(Long("SELECT COUNT(*) FROM DeployedFrontends"), 0);
}

TEST_F(RepositoryFixture, UnknownVersionStopsTheUpgradeAndChangesNothing) {
    // One version above the newest known, and two below the first.
    for (int32_t version : {8, 0, -1}) {
        SCOPED_TRACE(version);
        PlaceTemplate();
        OpenWithoutUpgrade();
        Globals::SetDatabaseVersion(version);
        try {
            GlobalsServer::UpdateDatabaseFormat();
            // Without this a call that returns normally would skip the catch block and its checks.
            ADD_FAILURE() << "no error";
        } catch (...) {
            const ErrorRecord record = Globals::CaptureError();
            // Compared as unsigned, because the value has its top bit set and would be negative as
            // a signed 32-bit number.
            EXPECT_EQ(static_cast<uint32_t>(record.Number), 0x800427DDu);
            EXPECT_EQ(record.Source, "GlobalsServer.UpdateDatabaseFormat");
            EXPECT_EQ(record.Description, "Unknown database version");
        }
        EXPECT_EQ(Globals::GetDatabaseVersion(), version);
        EXPECT_TRUE(EntryTypes().empty());
        // The group and the path are left alone as well: the error ends the whole call, not just
        // the version steps.
        EXPECT_EQ(Long("SELECT COUNT(*) FROM Groups"), 0);
        EXPECT_TRUE(Jet::IsNull(Globals::GetSettingValue("RepositoryPath")));
        Globals::CloseDatabase();
    }
}

TEST_F(RepositoryFixture, RepositoryPathSettingAndFolderChecks) {
    cRegistry reg = SettingsModule::GetLocalMachineReg();
    reg.ValueKey(RegistryKeys::RepositoryPath);
    // Removes any value already there, so that the first call has to fall back to the default.
    reg.DeleteValue();
    // No value: the program folder's "Frontends/", written back.
    EXPECT_EQ(GlobalsServer::RepositoryPath(), Util::AppPath() + "Frontends/");
    EXPECT_EQ(cRegistry::ToText(reg.Value()), Util::AppPath() + "Frontends/");
    // A value without the trailing separator gets one.
    reg.ValueType(1);
    reg.Value(std::string("/srv/tessaly/repository"));
    EXPECT_EQ(GlobalsServer::RepositoryPath(), "/srv/tessaly/repository/");
    EXPECT_EQ(GlobalsServer::DatabasePath(), "/srv/tessaly/repository/Frontends.mdb");
    // The separator is added on storing too, not only on reading, as the registry value shows.
    GlobalsServer::SetRepositoryPath("/srv/other");
    EXPECT_EQ(cRegistry::ToText(reg.Value()), "/srv/other/");

    fs::create_directories(root / "empty");
    fs::create_directories(root / "busy/sub");
    fs::create_directories(root / "withdb");
    PlaceDatabase(BinFile("QAVServerTemplate.mdb"));
    fs::copy_file(DatabaseFile(), root / "withdb/Frontends.mdb");
    struct Case {
        std::string folder;
        bool databaseRequired, okay;
    };
    // Without a required database an empty folder will do, but "busy", which holds only a
    // subfolder, will not. A folder with the database passes either way, with or without a
    // trailing separator; a missing one fails.
    const std::vector<Case> cases = {
        {root / "missing", false, false}, {root / "empty", false, true},  {root / "empty", true, false},
        {root / "busy", false, false},    {root / "withdb", true, true},  {root / "withdb/", false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GlobalsServer::IsOkayRepositoryDir(c.folder, c.databaseRequired), c.okay)
            << c.folder << " " << c.databaseRequired;
}

// The service and the control panel may open a new repository at the same
// moment: the upgrade runs once, and both openings succeed.
TEST_F(RepositoryFixture, ProgramsOpeningANewRepositoryAtOnceUpgradeItOnce) {
    // Only places the file. The parent does not open it before the forks, so the children compete
    // for the whole upgrade.
    PlaceTemplate();
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit and so does not run the rest of the test or the fixture's
        // teardown. Code 3 tells a wrong version from a failed opening, which ends with 1.
        if (pid == 0) {
            Globals::InitializeDatabase();  // ends the process with 1 when it fails
            GlobalsServer::InitStatus();
            ::_exit(Globals::GetDatabaseVersion() == 7 ? 0 : 3);
        }
        children.push_back(pid);
    }
    // Waiting starts only once all four are running; waiting inside the loop above would make them
    // open one after another.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal has no exit code, so WIFEXITED is asked first and such an end
        // counts as a failure.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    Globals::InitializeDatabase();
    ExpectVersion7Schema();
    EXPECT_EQ(Long("SELECT COUNT(*) FROM Groups"), 1);
    // Each child called InitStatus, yet they must end up sharing one row.
    EXPECT_EQ(Long("SELECT COUNT(*) FROM Status"), 1);
    std::vector<std::string> expected = kUpgradeLines;
    expected.push_back("Adding Everyone group");
    expected.push_back("New repository created in " + repository);
    // One set of lines for four processes: a second upgrade by any of them would show here as
    // repeated lines.
    EXPECT_EQ(UpgradeLines(LogMessages()), expected);
}

TEST_F(RepositoryFixture, VersionSixRepositoryWithEmptyShortcutNamesUpgrades) {
    // A version-6 repository: the upgrade stopped before version 7.
    PlaceTemplate();
    OpenWithoutUpgrade();
    // Fires for version 7 alone, so the steps up to 6 are kept and only the last is undone.
    Globals::ExecuteSQL(
        "CREATE TRIGGER interrupt BEFORE UPDATE OF DatabaseVersion ON Settings WHEN NEW.DatabaseVersion = 7 "
        "BEGIN SELECT RAISE(ABORT, 'interrupted'); END");
    EXPECT_NE(ErrorOf(GlobalsServer::UpdateDatabaseFormat), 0);
    // An ASSERT, since the rows below are meant to be inserted at version 6 and would prove
    // nothing at another.
    ASSERT_EQ(Globals::GetDatabaseVersion(), 6);
    Globals::ExecuteSQL("DROP TRIGGER interrupt");
    // "Blank" has two empty names and "Named" one, so the upgrade meets empty text both alone and
    // beside a real name.
    Globals::ExecuteSQL(
        "INSERT INTO Frontends (FrontendName, DesktopIconName, MenuIconName) VALUES ('Blank', '', ''), "
        "('Named', 'Sales', '')");

    // Continues on the same open database, where only the step to version 7 is left.
    EXPECT_EQ(ErrorOf(GlobalsServer::UpdateDatabaseFormat), 0);
    EXPECT_EQ(Globals::GetDatabaseVersion(), 7);
    auto rs = Globals::OpenRecordset(
        "SELECT DesktopIconName, MenuIconName, DesktopIconName_Name, DesktopIconName_Enabled, MenuIconName_Name, "
        "MenuIconName_Enabled FROM Frontends ORDER BY FrontendID");
    ASSERT_FALSE(rs->IsEOF());
    // Columns 0 and 1 are the old names, 2 and 4 the new ones: the empty text has become null in
    // both places. Columns 3 and 5 are the flags, checked next.
    for (int i : {0, 1, 2, 4}) EXPECT_TRUE(Jet::IsNull(rs->Field(i))) << i;
    EXPECT_FALSE(Jet::ToBool(rs->Field(3)));
    EXPECT_FALSE(Jet::ToBool(rs->Field(5)));
    rs->MoveNext();
    EXPECT_EQ(Jet::ToText(rs->Field(2)), "Sales");
    EXPECT_TRUE(Jet::ToBool(rs->Field(3)));
    // The empty menu name becomes null even though the desktop name in the same row is kept.
    EXPECT_TRUE(Jet::IsNull(rs->Field(4)));
}
