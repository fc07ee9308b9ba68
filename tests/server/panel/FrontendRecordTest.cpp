// The frontend record: what a save writes and a load reads back, its checks,
// the next friendly number, and what a save does with permissions, versions
// and failures.
#include <gtest/gtest.h>

#include <functional>

#include "FrontendRecordFixture.h"
#include "GlobalsPasswords.h"
#include "clsDatabaseConnection.h"
#include "platform/jet/Connection.h"

namespace {
class FrontendRecordTest : public FrontendRecordFixture {};

// Copies in list order and does not sort, so the tests can tell a list that keeps its order from
// one that is stored or loaded sorted.
std::vector<int32_t> Items(const LongVector& list) {
    std::vector<int32_t> items;
    for (int32_t i = 0; i < list.Count(); ++i) items.push_back(list.Item(i));
    return items;
}
std::vector<std::string> Items(const StringVector& list) {
    std::vector<std::string> items;
    for (int32_t i = 0; i < list.Count(); ++i) items.push_back(list.Item(i));
    return items;
}
// A version that has not been saved gives 0 here; a save fills in the id of its row.
std::vector<int32_t> VersionIDs(const clsServerMainFrontend& record) {
    std::vector<int32_t> ids;
    for (const auto& version : record.Versions) ids.push_back(version.FrontendVersionID);
    return ids;
}
// Sets the number alone. Both ids keep their default of 0, which marks the version as one to be
// added.
clsServerMainFrontendVersion NewVersion(const std::string& number) {
    clsServerMainFrontendVersion version;
    version.FriendlyVersionNumber = number;
    return version;
}

TEST_F(FrontendRecordTest, ANewRecordHasItsDefaultsAndWantsADesktopShortcutName) {
    clsServerMainFrontend record;
    EXPECT_EQ(Items(record.SelectedGroups), std::vector<int32_t>{1});
    EXPECT_EQ(Items(record.AllowedAccessVersions), (std::vector<int32_t>{2, 7, 8, 9, 10, 11}));
    EXPECT_EQ(record.DestinationLocation, 1);
    EXPECT_TRUE(record.IsAvailable);
    EXPECT_TRUE(record.DesktopIconEnabled);
    EXPECT_TRUE(record.MenuIconEnabled);
    EXPECT_EQ(record.UnavailableMessage,
              "<p>The application is currently undergoing maintenance.</p><p>Please try again in 15 minutes.</p>");

    record.Name = "Orders";
    record.SourcePath = sourceFolder;
    record.SourceFilename = sourceFile;
    // Access 2000's format: the versions before it cannot open it.
    record.AllowedAccessVersions = Versions("9,10,11");
    EXPECT_EQ(record.ErrorMessage(false), "The desktop icon name is not valid.");
    EXPECT_EQ(record.ErrorField(false), "DesktopIconName");
    record.DesktopIconName = "Orders";
    // The two icon names are checked in turn. Filling in the desktop name uncovers the complaint
    // about the menu name, and only with both set is the record valid.
    EXPECT_EQ(record.ErrorMessage(false), "The menu icon name is not valid.");
    record.MenuIconName = "Sales/Orders";
    EXPECT_EQ(record.ErrorMessage(false), "");
    EXPECT_EQ(record.ErrorField(false), "");
    EXPECT_TRUE(record.IsValid(false));
}

// Fills the fields with values whose stored form differs from the typed one, then checks the
// columns and a fresh load separately. A rule broken in the same way by save and load would pass a
// round trip alone.
TEST_F(FrontendRecordTest, EveryFieldRoundTripsWithTheStorageRules) {
    clsServerMainFrontend record = ValidRecord();
    record.Description = "Order entry";
    record.Notes = "";
    record.SourcePath = sourceFolder.substr(0, sourceFolder.size() - 1);  // typed without its "/"
    // Given as a full path and stored relative to the source path, as "Reports/App.mdb"; the load
    // puts the folder in front again. The file does not exist, so the save itself does not depend
    // on the record's checks.
    record.SourceFilename = sourceFolder + "Reports/App.mdb";
    record.MDWPath = "";
    record.AdminUsername = "admin";
    record.AdminPassword = "s3cret";
    // Typed out of order on purpose. The column keeps "10,9", and the load brings back 9, 10. The
    // allowed versions below behave the same way: "11,9,10" is stored as typed and loaded as 9,
    // 10, 11.
    record.CompileFrontendVersions = Versions("10,9");
    record.DestinationLocation = 3;
    record.CustomDestinationLocation = "/opt/orders";
    record.AllowedAccessVersions = Versions("11,9,10");
    record.IsAvailable = false;
    record.UnavailableMessage = "";
    record.OnDemandUpdate = true;
    record.DesktopIconEnabled = false;
    record.DesktopIconName = "Orders";
    record.MenuIconEnabled = true;
    record.MenuIconName = "Sales/Orders";
    record.IconFile = sourceFolder + "orders.png";
    record.SelectedGroups = Versions("1,4");
    record.SelectedUsers = Versions("7");
    record.SelectedWorkstations = Versions("3,2");
    record.SourceFiles.Add("Reports/extra.dat");
    record.SourceFiles.Add("help.pdf");
    const int32_t id = SaveNew(record);
    ASSERT_GT(id, 0);
    EXPECT_EQ(record.FrontendID, id);

    // As stored.
    EXPECT_EQ(Jet::ToText(Column(id, "SourcePath")), sourceFolder);
    EXPECT_EQ(Jet::ToText(Column(id, "SourceFilename")), "Reports/App.mdb");
    // Empty texts are stored as Null. The load turns them back into empty strings, so the record
    // itself does not show the difference.
    EXPECT_TRUE(Jet::IsNull(Column(id, "FrontendNotes")));
    EXPECT_TRUE(Jet::IsNull(Column(id, "MDWPath")));
    EXPECT_TRUE(Jet::IsNull(Column(id, "UnavailableMessage")));
    const std::string storedPassword = Jet::ToText(Column(id, "AdminPassword"));
    // The column must not hold the typed password. The test decrypts the stored text instead of
    // comparing it with a fixed result.
    EXPECT_NE(storedPassword, "s3cret");
    EXPECT_EQ(Globals::DecryptPassword(storedPassword), "s3cret");
    EXPECT_EQ(Jet::ToText(Column(id, "CompileFrontendVersions")), "10,9");
    EXPECT_EQ(Jet::ToText(Column(id, "AllowedAccessVersions")), "11,9,10");
    // An icon name has two columns. The plain one holds the name in force and is Null while the
    // shortcut is disabled; the one ending in _Name keeps what was typed, so the load can give
    // "Orders" back.
    EXPECT_TRUE(Jet::IsNull(Column(id, "DesktopIconName")));  // disabled: none in force
    EXPECT_EQ(Jet::ToText(Column(id, "DesktopIconName_Name")), "Orders");
    EXPECT_EQ(Jet::ToText(Column(id, "MenuIconName")), "Sales/Orders");
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendGroups WHERE FrontendID = ?", {int64_t{id}}), 2);

    // As loaded.
    const clsServerMainFrontend loaded = Load(id);
    EXPECT_EQ(loaded.FrontendID, id);
    EXPECT_EQ(loaded.Name, "Orders");
    EXPECT_EQ(loaded.Description, "Order entry");
    EXPECT_EQ(loaded.Notes, "");
    EXPECT_EQ(loaded.SourcePath, sourceFolder);
    EXPECT_EQ(loaded.SourceFilename, sourceFolder + "Reports/App.mdb");
    EXPECT_EQ(loaded.MDWPath, "");
    EXPECT_EQ(loaded.AdminUsername, "admin");
    EXPECT_EQ(loaded.AdminPassword, "s3cret");
    EXPECT_FALSE(loaded.CompileFrontend);
    EXPECT_EQ(Items(loaded.CompileFrontendVersions), (std::vector<int32_t>{9, 10}));
    EXPECT_EQ(loaded.DestinationLocation, 3);
    EXPECT_EQ(loaded.CustomDestinationLocation, "/opt/orders");
    EXPECT_EQ(Items(loaded.AllowedAccessVersions), (std::vector<int32_t>{9, 10, 11}));
    EXPECT_FALSE(loaded.IsAvailable);
    EXPECT_EQ(loaded.UnavailableMessage, "");
    EXPECT_TRUE(loaded.OnDemandUpdate);
    EXPECT_FALSE(loaded.DesktopIconEnabled);
    EXPECT_EQ(loaded.DesktopIconName, "Orders");
    EXPECT_TRUE(loaded.MenuIconEnabled);
    EXPECT_EQ(loaded.MenuIconName, "Sales/Orders");
    EXPECT_EQ(loaded.IconFile, sourceFolder + "orders.png");
    EXPECT_EQ(Items(loaded.SelectedGroups), (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(Items(loaded.SelectedUsers), (std::vector<int32_t>{7}));
    // Unlike the Access versions, these ids come back in the order they were saved, 3 before 2.
    EXPECT_EQ(Items(loaded.SelectedWorkstations), (std::vector<int32_t>{3, 2}));
    EXPECT_EQ(Items(loaded.SourceFiles), (std::vector<std::string>{"Reports/extra.dat", "help.pdf"}));
    EXPECT_EQ(loaded.SourceFilenameRelative(), "Reports/App.mdb");
}

TEST_F(FrontendRecordTest, TheShortcutNamesInForce) {
    struct Case {
        bool enabled;
        const char* name;
        bool inForce;  // else Null
    };
    // A name is in force only if the shortcut is enabled and the name is not empty, so one of the
    // four combinations stores it and the other three store Null.
    const Case cases[] = {{true, "Orders", true}, {false, "Orders", false}, {true, "", false}, {false, "", false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.enabled) + " '" + c.name + "'");
        // Each round needs a name of its own, since a second frontend of the same name is refused.
        clsServerMainFrontend record = ValidRecord("Frontend " + std::to_string(++n));
        record.DesktopIconEnabled = record.MenuIconEnabled = c.enabled;
        record.DesktopIconName = record.MenuIconName = c.name;
        const int32_t id = SaveNew(record);
        for (const std::string column : {"DesktopIconName", "MenuIconName"}) {
            const Jet::Value value = Column(id, column);
            if (c.inForce)
                EXPECT_EQ(Jet::ToText(value), c.name);
            else
                EXPECT_TRUE(Jet::IsNull(value)) << column;
            // The typed name is Null only when it is empty, whatever the switch says. For a
            // disabled "Orders" the first column is Null and this one is not.
            EXPECT_EQ(Jet::IsNull(Column(id, column + "_Name")), std::string(c.name).empty()) << column;
        }
        const clsServerMainFrontend loaded = Load(id);
        EXPECT_EQ(loaded.DesktopIconEnabled, c.enabled);
        EXPECT_EQ(loaded.DesktopIconName, c.name);
    }
}

// Starts each case from a valid record and makes one change, so the expected message comes from
// that change. The number in a case's text is the place of its check in the order.
TEST_F(FrontendRecordTest, TheChecksInTheirOrderWithTheirMessagesAndFields) {
    // Files the checks look at.
    const std::string otherFolder = root / "dev/Other/";
    std::filesystem::create_directories(otherFolder);
    // The file has to exist: a missing one would already fail check 5 and never reach check 6,
    // which asks for the folder.
    WriteFile(otherFolder + "Other.mdb", "x");
    // The same folder name in another letter case is another folder.
    const std::string lowerFolder = root / "dev/app/";
    std::filesystem::create_directories(lowerFolder);
    WriteFile(lowerFolder + "App.mdb", "x");
    // "dev/App/App.mdb" begins with "dev/Ap", so comparing the bare texts would accept this
    // folder. The comparison has to end at a folder boundary.
    const std::string shortFolder = root / "dev/Ap";
    std::filesystem::create_directories(shortFolder);
    const std::string textFile = sourceFolder + "Text.mdb";
    // An existing file in the right folder with 300 bytes that are no database. It passes the
    // checks of path and folder and fails only when it is opened.
    WriteFile(textFile, std::string(300, 'x'));
    const std::string emptyDatabase = sourceFolder + "Empty.mdb";
    Jet::Database::Create(emptyDatabase)->Close();
    const std::string unknownVersion = sourceFolder + "Unknown.mdb";
    // Without the AccessVersion property there is no format to compare with the allowed versions,
    // so check 14 lets even 2 and 7 through.
    MakeSourceDatabase(unknownVersion, std::nullopt);
    const std::string project = sourceFolder + "Project.adp";
    // The content would fail check 9 if the file were opened. The case that uses it expects no
    // error, which proves that a project is left alone.
    WriteFile(project, "not a database, and never opened");
    const std::string workgroup = sourceFolder + "System.mdw";
    // Exists so that check 7 passes. The valid record has no admin login, and check 8 is the one
    // that complains.
    WriteFile(workgroup, "workgroup");

    using Change = std::function<void(clsServerMainFrontend&)>;
    // An empty field and message stand for a record that is expected to be valid.
    struct Case {
        const char* what;
        Change change;
        const char* field;
        std::string message;
    };
    // Check 14 walks the allowed versions in list order and reports the first one too old for the
    // source's format, 9. For "10,7,2" that is 7, so the message names Access 95 and not Access 2.
    const std::vector<Case> cases = {
        {"valid", [](auto&) {}, "", ""},
        {"1 no name", [](auto& r) { r.Name = ""; }, "Name", "You must specify an unique name for the frontend"},
        {"2 no source path", [](auto& r) { r.SourcePath = ""; }, "SourcePath", "You must specify the source path"},
        {"3 missing source path", [&](auto& r) { r.SourcePath = root / "dev/Gone/"; }, "SourcePath",
         "The source path does not exist"},
        {"4 no source file", [](auto& r) { r.SourceFilename = ""; }, "SourceFilename",
         "You must specify the source frontend filename"},
        {"5 missing source file", [&](auto& r) { r.SourceFilename = sourceFolder + "Gone.mdb"; }, "SourceFilename",
         "The source file does not exist."},
        {"5 a folder is no file", [&](auto& r) { r.SourceFilename = sourceFolder; }, "SourceFilename",
         "The source file does not exist."},
        {"6 file of another folder", [&](auto& r) { r.SourceFilename = otherFolder + "Other.mdb"; },
         "SourceFilename", "The source file must be in the source path"},
        {"6 folder in another letter case", [&](auto& r) { r.SourcePath = lowerFolder; }, "SourceFilename",
         "The source file must be in the source path"},
        {"6 a folder whose name begins the same", [&](auto& r) { r.SourcePath = shortFolder; }, "SourceFilename",
         "The source file must be in the source path"},
        {"7 missing workgroup file", [&](auto& r) { r.MDWPath = sourceFolder + "Gone.mdw"; }, "MDWPath",
         "The workgroup file (MDW) does not exist"},
        {"8 workgroup without admin", [&](auto& r) { r.MDWPath = workgroup; }, "AdminUsername",
         "An admin login must be specified for Access Tessaly to use when using Access security"},
        {"9 no database", [&](auto& r) { r.SourceFilename = textFile; }, "DatabaseFilename",
         "Cannot open database: Unrecognized database format. (file is not a database)"},
        {"9 no tables", [&](auto& r) { r.SourceFilename = emptyDatabase; }, "DatabaseFilename",
         "Cannot open database: No tables in the database"},
        {"10 compile", [](auto& r) { r.CompileFrontend = true; }, "CompileFrontend",
         "Compiling the frontend is not supported yet"},
        {"11 destination 0", [](auto& r) { r.DestinationLocation = 0; }, "DestinationLocation",
         "The destination location is not valid."},
        {"11 destination 4", [](auto& r) { r.DestinationLocation = 4; }, "DestinationLocation",
         "The destination location is not valid."},
        {"12 custom destination", [](auto& r) { r.DestinationLocation = 3; r.CustomDestinationLocation = "opt"; },
         "CustomDestinationLocation", "The custom destination location is not valid."},
        {"12 custom destination valid", [](auto& r) { r.DestinationLocation = 3; r.CustomDestinationLocation = "/opt/x"; },
         "", ""},
        {"13 no access version", [](auto& r) { r.AllowedAccessVersions = LongVector(); }, "AllowedAccessVersions",
         "At least one version of Access must be selected."},
        {"14 older versions allowed", [](auto& r) { r.AllowedAccessVersions = Versions("8,9,10"); },
         "AllowedAccessVersions", "The database cannot be used in Access 97"},
        {"14 first in list order", [](auto& r) { r.AllowedAccessVersions = Versions("10,7,2"); },
         "AllowedAccessVersions", "The database cannot be used in Access 95"},
        {"14 unknown version fails none",
         [&](auto& r) {
             // Versions 2 and 7 would both fail for the usual source file, so a valid result has
             // to come from the missing property.
             r.SourceFilename = unknownVersion;
             r.AllowedAccessVersions = Versions("2,7");
         },
         "", ""},
        {"9 and 14 never for a project",
         [&](auto& r) {
             r.SourceFilename = project;
             r.AllowedAccessVersions = Versions("2");
         },
         "", ""},
        {"15 desktop name with a folder", [](auto& r) { r.DesktopIconName = "Sales/Orders"; }, "DesktopIconName",
         "The desktop icon name is not valid."},
        {"15 desktop disabled", [](auto& r) { r.DesktopIconEnabled = false; r.DesktopIconName = ""; }, "", ""},
        {"16 menu name ending in a folder", [](auto& r) { r.MenuIconName = "Sales/"; }, "MenuIconName",
         "The menu icon name is not valid."},
        {"17 missing icon", [&](auto& r) { r.IconFile = sourceFolder + "gone.png"; }, "IconFile",
         "The icon file does not exist"},
        {"the first failing check wins",
         [](auto& r) {
             // Breaks checks 10 and 17 together. The result must name the compile option alone,
             // since the checks stop at the first failure.
             r.CompileFrontend = true;
             r.IconFile = "/gone.png";
         },
         "CompileFrontend", "Compiling the frontend is not supported yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record for each case keeps one change from leaking into the next.
        clsServerMainFrontend record = ValidRecord();
        c.change(record);
        // The message, the field and IsValid are separate calls and have to agree: a message is
        // empty exactly when the record is valid.
        EXPECT_EQ(record.ErrorMessage(false), c.message);
        EXPECT_EQ(record.ErrorField(false), c.field);
        EXPECT_EQ(record.IsValid(false), c.message.empty());
    }
    // Covers the whole table, including the cases where opening the source fails: a check reports
    // through its result and never through a dialog.
    EXPECT_EQ(errorDialogs, 0);
}

TEST_F(FrontendRecordTest, AnUnreadableSourceIsLoggedOnceACheckAndShowsNoDialog) {
    const std::string textFile = sourceFolder + "Text.mdb";
    WriteFile(textFile, std::string(300, 'x'));
    clsServerMainFrontend record = ValidRecord();
    record.SourceFilename = textFile;
    // Remembers how long the log is, so that only lines written by this check are looked at.
    const size_t before = LogMessages().size();
    EXPECT_FALSE(record.IsValid(false));
    const auto lines = LogMessagesSince(before);
    ASSERT_FALSE(lines.empty());
    // The error number is logged in hexadecimal: 0x0D0F is 3343. The line also names the method of
    // the record that was opening the file.
    EXPECT_EQ(lines[0], "Error 0x00000D0F from Jet.Database via clsServerMainFrontend.Connect");
    EXPECT_EQ(errorDialogs, 0);
    // Connect itself raises, so a caller that opens the source learns why.
    EXPECT_EQ(ErrorOf([&] { record.Connect(); }), Jet::Err::UnrecognizedFormat);
}

TEST_F(FrontendRecordTest, ConnectOpensOnlyDatabasesOfTheKindsThatAreOpened) {
    struct Case {
        const char* file;
        bool opened;
    };
    // The content is the same database each time, so only the extension decides. App.MDE shows
    // that letter case does not matter, and a name without an extension is not opened.
    for (const Case& c : {Case{"App.mdb", true}, Case{"App.MDE", true}, Case{"App.adp", false},
                          Case{"App.ade", false}, Case{"App", false}}) {
        SCOPED_TRACE(c.file);
        // Goes through a temporary name because one case is App.mdb itself, and copying a file
        // onto itself is an error. The rename then replaces the source with an equal copy, which
        // leaves it there for the later rounds.
        std::filesystem::copy_file(sourceFile, sourceFolder + "copy", std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(sourceFolder + "copy", sourceFolder + c.file);
        clsServerMainFrontend record = ValidRecord();
        record.SourceFilename = sourceFolder + c.file;
        // A kind that is not opened gives a null pointer and raises nothing, so callers must test
        // the result before using it.
        const auto connection = record.Connect();
        EXPECT_EQ(connection != nullptr, c.opened);
        if (connection) {
            EXPECT_EQ(connection->db->TableNames(), std::vector<std::string>{"Customers"});
        }
    }
}

TEST_F(FrontendRecordTest, SourceFilenameRelativeComparesExactly) {
    clsServerMainFrontend record = ValidRecord();
    record.SourceFilename = sourceFolder + "Reports/App.mdb";
    EXPECT_EQ(record.SourceFilenameRelative(), "Reports/App.mdb");
    // Differs from the real folder only in the case of its letters. The method must not cut off a
    // prefix that merely looks alike; it logs a failed assertion.
    record.SourcePath = root / "dev/app";
    const size_t before = LogMessages().size();
    // The result is ignored. What matters is that the call comes back and that the assertion is in
    // the log.
    record.SourceFilenameRelative();
    const auto lines = LogMessagesSince(before);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(ReadFileText(root / "server.log").find("Assert failed: SourceFilename not inside SourcePath"),
              std::string::npos);
}

TEST_F(FrontendRecordTest, TheNextFriendlyVersionNumber) {
    struct Case {
        std::vector<std::string> numbers;
        std::string next;
    };
    const Case cases[] = {
        {{}, "1.0.0"},          {{"1.0.0"}, "1.0.1"}, {{"1.2.9"}, "1.2.10"},       {{"3.9"}, "3.10"},
        {{"7"}, "8"},           {{"2.1 beta"}, "2.2 beta"}, {{"1.2."}, ""},      {{"1.x"}, ""},
        {{"5.0", "1.0.3"}, "1.0.4"},  // the last one counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.numbers.empty() ? "none" : c.numbers.back());
        clsServerMainFrontend record;
        // The last entry decides, not the highest number: after 5.0 and 1.0.3 comes 1.0.4, not
        // 5.1. The order of the list therefore matters to whoever fills it.
        for (const auto& number : c.numbers) record.Versions.push_back(NewVersion(number));
        EXPECT_EQ(record.GenerateNewFriendlyVersionNumber(), c.next);
    }
}

TEST_F(FrontendRecordTest, PermissionsAreSavedAsDifferences) {
    clsServerMainFrontend record = ValidRecord();
    record.SelectedGroups = Versions("1,2");
    record.SelectedUsers = Versions("5,6");
    const int32_t id = SaveNew(record);
    // The statements that one save runs, and the rows it leaves.
    auto statementsOfSave = [&](clsServerMainFrontend& r) {
        // The counter only grows, so the difference is the cost of one save. It is returned as a
        // signed number because the callers subtract two such costs, and the result may be below
        // zero.
        const uint64_t before = Jet::Statement::RunCount();
        SaveExisting(r);
        return static_cast<int64_t>(Jet::Statement::RunCount() - before);
    };
    // Sorted by the id, so the comparison does not depend on the order in which rows were
    // inserted.
    auto rows = [&](const char* table, const char* column) {
        std::vector<int32_t> ids = Globals::GetRecordsetAsLongVector(
            std::string("SELECT ") + column + " FROM " + table + " WHERE FrontendID = ? ORDER BY " + column,
            {int64_t{id}});
        return ids;
    };
    clsServerMainFrontend loaded = Load(id);
    statementsOfSave(loaded);  // the first save learns the shapes of its recordsets
    // The statements a change adds over an unchanged save of the same record.
    // The database layer reads its schema again after a commit that changed
    // the file, which shifts the count by one either way: the bound holds.
    auto addedBySave = [&] {
        // The first save writes the change and the second finds nothing left to write. Subtracting
        // the second removes the cost that both share, and what remains belongs to the change.
        const int64_t changed = statementsOfSave(loaded);
        return changed - statementsOfSave(loaded);
    };
    EXPECT_LE(addedBySave(), 0);

    // From 1, 2 to 2, 3: one statement removes group 1 and one adds group 3. Deleting all rows and
    // writing both again would take three and break the bound.
    loaded.SelectedGroups = Versions("2,3");  // one in, one out
    EXPECT_LE(addedBySave(), 2);
    EXPECT_EQ(rows("FrontendGroups", "GroupID"), (std::vector<int32_t>{2, 3}));

    loaded.SelectedUsers = LongVector();  // emptied: one statement for both rows
    EXPECT_LE(addedBySave(), 1);
    EXPECT_TRUE(rows("FrontendUsers", "UserID").empty());

    // The list was empty before, so a single insert is the whole difference.
    loaded.SelectedWorkstations = Versions("9");
    EXPECT_LE(addedBySave(), 1);
    EXPECT_EQ(rows("FrontendWorkstations", "WorkstationID"), (std::vector<int32_t>{9}));
    // The last change is stored by now, so a further save must again add no statements.
    EXPECT_LE(addedBySave(), 0);
}

TEST_F(FrontendRecordTest, ADuplicateNameWritesNothingAndLeavesTheRecordAsItWas) {
    clsServerMainFrontend first = ValidRecord("Orders");
    SaveNew(first);
    const int64_t frontends = Count("SELECT count(*) FROM Frontends");
    const int64_t groups = Count("SELECT count(*) FROM FrontendGroups");
    clsServerMainFrontend second = ValidRecord("ORDERS");  // names compare without regard to case
    // Gives the refused record something for each child table. A part written before or after the
    // failure would then show up in the counts below.
    second.SelectedUsers = Versions("4");
    second.Versions.push_back(NewVersion("1.0.0"));
    second.SourceFiles.Add("extra.dat");
    // 3022 is the Jet error number for a duplicate value in a unique index.
    EXPECT_EQ(ErrorOf([&] { SaveNew(second); }), 3022);
    EXPECT_EQ(Count("SELECT count(*) FROM Frontends"), frontends);
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendGroups"), groups);
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendUsers"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendVersions"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendFiles"), 0);
    // Level 0 means that the failed save closed the transaction it had begun. One left open would
    // swallow the writes that follow.
    EXPECT_EQ(Globals::Database()->TransactionLevel(), 0);
    // The ids must go back to 0 along with the rows. An id given to a new save is kept, so a
    // leftover one would be taken over by the retry.
    EXPECT_EQ(second.FrontendID, 0);
    EXPECT_EQ(second.Versions.at(0).FrontendVersionID, 0);
    // Given another name, the same record saves.
    second.Name = "Invoices";
    // Shows that the failed attempt left the record usable: its version is written now, exactly
    // once.
    EXPECT_GT(SaveNew(second), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendVersions WHERE FrontendID = ?", {int64_t{second.FrontendID}}), 1);
}

TEST_F(FrontendRecordTest, AFailedVersionWriteRollsBackTheWholeSave) {
    clsServerMainFrontend record = ValidRecord();
    record.Versions.push_back(NewVersion("1.0.0"));
    const int32_t id = SaveNew(record);
    clsServerMainFrontend loaded = Load(id);
    loaded.Description = "changed";
    loaded.SelectedGroups = Versions("2");
    loaded.SourceFiles.Add("extra.dat");
    // A good version goes in front of the bad one, so the failure comes when there is already
    // something to undo.
    loaded.Versions.push_back(NewVersion("1.0.1"));
    loaded.Versions.push_back(NewVersion(std::string(60, '9')));  // longer than the column takes
    // The error has to reach the caller with its number, after the rollback has been done.
    EXPECT_EQ(ErrorOf([&] { SaveExisting(loaded); }), Jet::Err::FieldTooSmall);
    EXPECT_TRUE(Jet::IsNull(Column(id, "FrontendDescription")));
    // The record was first saved with the default group 1. Seeing 1 and not 2 shows that the
    // permissions were rolled back as well as the description.
    EXPECT_EQ(Globals::GetRecordsetAsLongVector("SELECT GroupID FROM FrontendGroups WHERE FrontendID = ?",
                                                {int64_t{id}}),
              std::vector<int32_t>{1});
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendVersions"), 1);
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendFiles"), 0);
    EXPECT_EQ(Globals::Database()->TransactionLevel(), 0);
    // Index 1 is 1.0.1, the version that was valid. Its row is gone after the rollback, so its id
    // must be 0 again, or the record would point to a row that does not exist.
    EXPECT_EQ(loaded.Versions.at(1).FrontendVersionID, 0);
}

TEST_F(FrontendRecordTest, ASaveOntoAnotherFrontendsRowStops) {
    clsServerMainFrontend orders = ValidRecord("Orders");
    SaveNew(orders);
    clsServerMainFrontend invoices = ValidRecord("Invoices");
    const int32_t invoicesID = SaveNew(invoices);
    orders.Description = "written onto the wrong row";
    orders.SelectedUsers = Versions("8");
    // Stays 0 if the save raises nothing, and the comparison below then fails.
    int32_t number = 0;
    std::string description;
    try {
        SaveExisting(orders, invoicesID);
    } catch (...) {
        // Takes no argument and reads the error being handled, so it has to be called inside the
        // catch block.
        const ErrorRecord error = Globals::CaptureError();
        number = error.Number;
        description = error.Description;
    }
    EXPECT_EQ(number, ErrNum::AssertFailed);
    EXPECT_EQ(description, "Assert failed: Wrong frontend selected during save");
    // Neither row may change: the one the recordset stood on keeps its name, and the record's own
    // row does not receive the new description.
    EXPECT_EQ(Jet::ToText(Column(invoicesID, "FrontendName")), "Invoices");
    EXPECT_TRUE(Jet::IsNull(Column(invoicesID, "FrontendDescription")));
    EXPECT_TRUE(Jet::IsNull(Column(orders.FrontendID, "FrontendDescription")));
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendUsers"), 0);
    EXPECT_EQ(Globals::Database()->TransactionLevel(), 0);
}

TEST_F(FrontendRecordTest, VersionsLoadInPublicationOrderAndASaveDeletesOnlyWhatItsLoadRead) {
    clsServerMainFrontend record = ValidRecord();
    const int32_t id = SaveNew(record);
    const int32_t v1 = InsertVersion(id, "1.0.0");
    const int32_t v2 = InsertVersion(id, "1.0.1");
    // A row of a lower number written later must still come first.
    Globals::ExecuteSQL("UPDATE FrontendVersions SET VersionNotes = 'touched' WHERE FrontendVersionID = ?",
                        {int64_t{v1}});
    // This load reads versions 1.0.0 and 1.0.1. It fixes which rows a later save of this record,
    // or of its clone, may delete.
    clsServerMainFrontend loaded = Load(id);
    ASSERT_EQ(VersionIDs(loaded), (std::vector<int32_t>{v1, v2}));
    EXPECT_EQ(loaded.GenerateNewFriendlyVersionNumber(), "1.0.2");

    // Meanwhile another panel publishes 1.0.2.
    const int32_t v3 = InsertVersion(id, "1.0.2");
    Globals::ExecuteSQL("INSERT INTO FrontendVersionFiles (FrontendVersionID, Filename) VALUES (?, 'App.mdb')",
                        {int64_t{v1}});
    // This panel drops 1.0.0 and adds one of its own.
    clsServerMainFrontend edited = loaded.Clone();
    // Version 1.0.0 was read by the load and is missing now, so the save deletes it. Version 1.0.2
    // is missing too but was never read, so it must survive. What stays is 1.0.1, 1.0.2 and the
    // new 2.0.0.
    edited.Versions.erase(edited.Versions.begin());
    clsServerMainFrontendVersion added = NewVersion("2.0.0");
    added.FrontendID = id;
    edited.Versions.push_back(added);
    SaveExisting(edited);
    const auto stored = Globals::GetRecordsetAsLongVector(
        "SELECT FrontendVersionID FROM FrontendVersions WHERE FrontendID = ? ORDER BY FrontendVersionID",
        {int64_t{id}});
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0], v2);
    EXPECT_EQ(stored[1], v3);  // the other panel's version stays
    // The save has written the id of the new row back into the record; the last part of this test
    // builds on that.
    EXPECT_EQ(stored[2], edited.Versions.back().FrontendVersionID);
    // The file row of 1.0.0 was added above for this check: deleting a version takes its files
    // with it.
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendVersionFiles WHERE FrontendVersionID = ?", {int64_t{v1}}), 0);

    // A record filled field by field has read no versions and deletes none.
    clsServerMainFrontend typed = ValidRecord();
    typed.FrontendID = id;
    // The version list is empty here, just as if all versions had been removed. Because nothing
    // was loaded, the save leaves the three rows alone.
    SaveExisting(typed);
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendVersions WHERE FrontendID = ?", {int64_t{id}}), 3);

    // After its save the record knows its new version's row, and a later
    // save without it deletes it.
    const int32_t own = edited.Versions.back().FrontendVersionID;
    edited.Versions.pop_back();
    SaveExisting(edited);
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendVersions WHERE FrontendVersionID = ?", {int64_t{own}}), 0);
    // The two left are 1.0.1 and the other panel's 1.0.2.
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendVersions WHERE FrontendID = ?", {int64_t{id}}), 2);
}

TEST_F(FrontendRecordTest, SavingANewFrontendAddsItsVersionsWithItsID) {
    clsServerMainFrontend record = ValidRecord();
    record.Versions.push_back(NewVersion("1.0.0"));
    record.Versions.push_back(NewVersion("1.1.0"));
    const int32_t id = SaveNew(record);
    ASSERT_GT(id, 0);
    for (const auto& version : record.Versions) {
        // The frontend's id is known only once its own row is written, so the save has to pass it
        // on to the versions, which started with 0.
        EXPECT_EQ(version.FrontendID, id);
        EXPECT_GT(version.FrontendVersionID, 0);
    }
    // Compares the order as well: the load returns the versions in the order in which the record
    // listed them.
    EXPECT_EQ(VersionIDs(Load(id)), VersionIDs(record));
    // A given id is kept.
    clsServerMainFrontend numbered = ValidRecord("Numbered");
    numbered.FrontendID = 40;
    EXPECT_EQ(SaveNew(numbered), 40);
    EXPECT_EQ(Jet::ToText(Column(40, "FrontendName")), "Numbered");
}

TEST_F(FrontendRecordTest, ACloneSharesNoListAndKeepsTheLoadedVersions) {
    clsServerMainFrontend record = ValidRecord();
    record.SelectedUsers = Versions("3");
    record.SourceFiles.Add("a.dat");
    record.Versions.push_back(NewVersion("1.0.0"));
    const int32_t id = SaveNew(record);
    // The file rows are the publishing step's to write.
    Globals::ExecuteSQL("INSERT INTO FrontendVersionFiles (FrontendVersionID, Filename) VALUES (?, 'App.mdb')",
                        {int64_t{record.Versions.back().FrontendVersionID}});
    clsServerMainFrontend loaded = Load(id);
    clsServerMainFrontend clone = loaded.Clone();
    // Changes the clone through each kind of list and through a version inside it. If any of them
    // were shared with the original, one of the checks below would see the change.
    clone.SelectedGroups.Add(9);
    clone.SelectedUsers.Clear();
    clone.AllowedAccessVersions.Add(2);
    clone.SourceFiles.Add("b.dat");
    // The list of file names sits one level deeper, inside a version, so copying the outer list
    // alone would not be enough.
    clone.Versions.at(0).SelectedFilenames.Add("Other.mdb");
    clone.Versions.at(0).FriendlyVersionNumber = "9.9.9";
    EXPECT_EQ(Items(loaded.SelectedGroups), std::vector<int32_t>{1});
    EXPECT_EQ(Items(loaded.SelectedUsers), std::vector<int32_t>{3});
    EXPECT_EQ(Items(loaded.AllowedAccessVersions), (std::vector<int32_t>{9, 10, 11}));
    EXPECT_EQ(Items(loaded.SourceFiles), std::vector<std::string>{"a.dat"});
    EXPECT_EQ(Items(loaded.Versions.at(0).SelectedFilenames), std::vector<std::string>{"App.mdb"});
    EXPECT_EQ(loaded.Versions.at(0).FriendlyVersionNumber, "1.0.0");
    // The clone deletes a version that the load read.
    clone.Versions.clear();
    // The clone never loaded anything itself. It can delete the row only because Clone carries
    // over which versions the original load read.
    SaveExisting(clone);
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendVersions WHERE FrontendID = ?", {int64_t{id}}), 0);
}

TEST_F(FrontendRecordTest, ALoadOfARowWithANullEndsFalse) {
    clsServerMainFrontend record = ValidRecord();
    const int32_t id = SaveNew(record);
    Globals::ExecuteSQL("UPDATE Frontends SET SourcePath = NULL WHERE FrontendID = ?", {int64_t{id}});
    // Starts as true, so the false checked below has to come from the load.
    bool valid = true;
    const clsServerMainFrontend loaded = Load(id, &valid);
    EXPECT_FALSE(valid);
    EXPECT_EQ(loaded.Name, "Orders");  // read before the Null
    // The load reports the Null as an error through the display hook and returns false instead of
    // raising. The record is then only partly filled, so callers have to look at the result before
    // using it.
    EXPECT_EQ(errorDialogs, 1);
}
}  // namespace
