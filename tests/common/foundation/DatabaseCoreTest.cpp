// The local database core: lazy opening from the template, the Settings row,
// the upgrade hook, queries, failures and AddField.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "ErrorRecord.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "ProgramHooks.h"
#include "UtilPaths.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/TestProcess.h"

namespace fs = std::filesystem;

namespace {
// The templates are looked for in TESSALY_BIN_DIR, or in the current folder when the variable is
// not set.
std::string BinTemplate(const char* name) {
    const char* bin = std::getenv("TESSALY_BIN_DIR");
    return std::string(bin ? bin : ".") + "/" + name;
}

// The error number that fn raises, as a trap captures it, or 0.
int32_t ErrorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
        // CaptureError takes no argument and works on the exception being handled, so it must be
        // called inside the catch block.
        return Globals::CaptureError().Number;
    }
    return 0;
}

// Runs the database core inside the test process on a file in a temporary folder. The hooks supply
// what a program would: the path of the database and the upgrade step, which here only counts its
// runs. The core opens the database at its first use, so a test can still put a file in place
// after SetUp.
class DatabaseCore : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir / "Frontends.mdb";
        Globals::Hooks().DatabasePath = [this] { return path; };
        Globals::Hooks().UpdateDatabaseFormat = [this] { ++upgrades; };
    }
    // The database is closed while its folder still exists. The hooks are cleared because they
    // outlive the test and hold a pointer to this fixture.
    void TearDown() override {
        Globals::CloseDatabase();
        Globals::Hooks().DatabasePath = nullptr;
        Globals::Hooks().UpdateDatabaseFormat = nullptr;
    }
    // copy_file refuses to overwrite, so this must run before anything has created a file at path.
    void UseTemplate(const char* name) { fs::copy_file(BinTemplate(name), path); }

    TempDir dir;
    std::string path;
    int upgrades = 0;
};

TEST_F(DatabaseCore, EmptySettingsTableGetsOneRowAndVersionOne) {
    // The table is created without a row, so the single row and the version 1 seen below must both
    // come from the opening.
    Jet::Database::Create(path)->ExecuteScript(
        "CREATE TABLE Settings (DatabaseVersion LONG, ServerAddress TEXT(255) COLLATE UNOCASE)");
    EXPECT_FALSE(Globals::IsDatabaseOpen());
    EXPECT_EQ(Globals::GetDatabaseVersion(), 1);
    EXPECT_TRUE(Globals::IsDatabaseOpen());
    EXPECT_EQ(upgrades, 1);
    // The fallback of -1 can never be a count, so a result of 1 is known to come from the query.
    EXPECT_EQ(Globals::GetSingleValueFromQuery("SELECT count(*) FROM Settings", int64_t{-1}), Jet::Value(int64_t{1}));
    Globals::SetDatabaseVersion(3);
    EXPECT_EQ(Globals::GetDatabaseVersion(), 3);
    Globals::SetSettingValue("ServerAddress", std::string("srv"));

    // Another process's change of the row is seen after a refresh.
    auto other = Jet::Database::Open(path);
    EXPECT_EQ(other->OpenRecordset("Settings")->Field("ServerAddress"), Jet::Value(std::string("srv")));
    other->Execute("UPDATE Settings SET ServerAddress = ?", {std::string("elsewhere")});
    Globals::ForceDBRefresh();
    // The name is written in lower case on purpose: settings are found without regard to case. An
    // unknown name, as in the next check, raises an error and does not give null.
    EXPECT_EQ(Globals::GetSettingValue("serveraddress"), Jet::Value(std::string("elsewhere")));
    EXPECT_EQ(ErrorOf([] { Globals::GetSettingValue("NoSuchField"); }), Jet::Err::ItemNotFound);
}

TEST_F(DatabaseCore, ShutdownThenNextUseOpensAgainAndUpgradesAgain) {
    UseTemplate("QAVServerTemplate.mdb");
    // No explicit opening is needed: the first statement opens the database and runs the upgrade
    // hook, which takes the count from 0 to 1.
    Globals::ExecuteSQL("DELETE FROM Users");
    EXPECT_EQ(upgrades, 1);
    Globals::ExecuteSQL("DELETE FROM Users");
    EXPECT_EQ(upgrades, 1);  // open: nothing runs again
    Globals::ShutdownDatabase();
    EXPECT_FALSE(Globals::IsDatabaseOpen());
    Globals::ShutdownDatabase();  // a second shutdown is harmless
    EXPECT_EQ(Globals::GetRecordsetAsLongVector("SELECT UserID FROM Users").size(), 0u);
    // The query before this line opened the database again after the shutdown, and each opening
    // runs the hook once.
    EXPECT_EQ(upgrades, 2);
    Globals::CloseDatabase();
    Globals::CloseDatabase();
    EXPECT_FALSE(Globals::IsDatabaseOpen());
}

TEST_F(DatabaseCore, QueriesWithBoundValues) {
    UseTemplate("QAVServerTemplate.mdb");
    for (const char* name : {"b", "a", "b"})
        Globals::ExecuteSQL("INSERT INTO FrontendFiles (FrontendID, Filename) VALUES (?, ?)",
                            {int64_t{name[0] == 'a' ? 7 : 3}, std::string(name)});
    // The loop stores 7 for "a" and 3 for each "b". Ordering by rowid keeps the order of
    // insertion, which gives 3, 7, 3 with the duplicate kept.
    EXPECT_EQ(Globals::GetRecordsetAsLongVector("SELECT FrontendID FROM FrontendFiles ORDER BY rowid"),
              (std::vector<int32_t>{3, 7, 3}));
    const Jet::Value fallback = std::string("none");
    EXPECT_EQ(Globals::GetSingleValueFromQuery("SELECT Filename FROM FrontendFiles WHERE FrontendID = ?", fallback,
                                               {int64_t{7}}),
              Jet::Value(std::string("a")));
    // No row matches here, while the next query finds rows whose value is null. Both cases must
    // give the fallback.
    EXPECT_EQ(Globals::GetSingleValueFromQuery("SELECT Filename FROM FrontendFiles WHERE FrontendID = 99", fallback),
              fallback);
    EXPECT_EQ(Globals::GetSingleValueFromQuery("SELECT NULL FROM FrontendFiles", fallback), fallback);
    // The template's text comparisons ignore case beyond ASCII.
    Globals::ExecuteSQL("INSERT INTO Groups (GroupName) VALUES (?)", {std::string("émile")});
    // The two spellings differ in their UTF-8 bytes, and a comparison that folds only A to Z would
    // count 0.
    EXPECT_EQ(Globals::GetSingleValueFromQuery("SELECT count(*) FROM Groups WHERE GroupName = ?", int64_t{0},
                                               {std::string("ÉMILE")}),
              Jet::Value(int64_t{1}));
}

// Each failure must reach the caller with its original number and source, and with the SQL added
// to the description. The statement is handed to run as a parameter, so the text executed and the
// text looked for are the same.
TEST_F(DatabaseCore, FailedStatementsReportWithTheSqlAndPassTheErrorOn) {
    UseTemplate("QAVServerTemplate.mdb");
    struct Case {
        std::function<void(const std::string&)> run;
        std::string sql;
        int32_t number;
    };
    // The third case inserts "X" and "x" in one statement. They count as duplicates because group
    // names compare without regard to case.
    const Case cases[] = {
        {[](const std::string& s) { Globals::ExecuteSQL(s); }, "INSERT INTO Nowhere VALUES (1)",
         Jet::Err::TableNotFound},
        {[](const std::string& s) { Globals::OpenRecordset(s); }, "SELECT * FROM Nowhere", Jet::Err::TableNotFound},
        {[](const std::string& s) { Globals::ExecuteSQL(s, {std::string("X"), std::string("x")}); },
         "INSERT INTO Groups (GroupName) VALUES (?), (?)", Jet::Err::DuplicateKey},
        {[](const std::string& s) { Globals::GetRecordsetAsLongVector(s); }, "SELEC 1", Jet::Err::InvalidStatement},
    };
    for (const auto& c : cases) {
        try {
            c.run(c.sql);
            ADD_FAILURE() << c.sql << " did not fail";
        } catch (const QAVError& error) {
            EXPECT_EQ(error.Record().Number, c.number) << c.sql;
            const std::string& text = error.Record().Description;
            // The last characters of the description, as many as the SQL has plus two for the
            // CRLF, must be exactly the line break and the statement.
            EXPECT_EQ(text.substr(text.size() - c.sql.size() - 2), "\r\n" + c.sql);
            // Searching backwards from position 0 can match only at the start, so this tests the
            // beginning of the source.
            EXPECT_EQ(error.Record().Source.rfind("Jet.", 0), 0u) << error.Record().Source;
        }
    }
    // The errors were caught above, so these lines show that they were also logged on the way,
    // with the passing method named after "via".
    const std::string log = ReadFileText(Globals::LogFilePath());
    EXPECT_NE(log.find("via Globals.ExecuteSQL\r\n\r\n"), std::string::npos);
    EXPECT_NE(log.find("\r\nINSERT INTO Groups (GroupName) VALUES (?), (?)"), std::string::npos);
}

TEST_F(DatabaseCore, AddFieldAsTheUpgradesUseIt) {
    UseTemplate("QAVServerTemplate.mdb");
    // The next line dereferences Database(), so the database is opened explicitly first.
    Globals::InitializeDatabase();
    auto& db = *Globals::Database();
    Jet::TableDef frontends = db.GetTableDef("Frontends");
    Jet::Field memo = Globals::AddField(frontends, "CloseMessage", 12, 0, false, false, Jet::Null{}, -1, false, false,
                                        false);
    EXPECT_EQ(memo.Type(), Jet::FieldType::Memo);
    EXPECT_EQ(memo.Property("UnicodeCompression"), Jet::Value(true));
    Globals::AddField(frontends, "DesktopIconName_Name", 10, 255, false, false, Jet::Null{}, -1, false, false, false);
    Jet::Field flag = Globals::AddField(frontends, "DesktopIconName_Enabled", 1, 0, false, false, Jet::Null{}, -1,
                                        false, false, false);
    EXPECT_EQ(flag.Property("DisplayControl"), Jet::Value(int64_t{106}));
    // The memo field received this property and the flag field must not.
    EXPECT_FALSE(flag.HasProperty("UnicodeCompression"));
    Globals::SetUnicodeCompression(memo);  // again: the existing property is left alone
    // The upgrade's statement in the SQLite dialect.
    Globals::ExecuteSQL("INSERT INTO Frontends (FrontendName, DesktopIconName) VALUES ('a', 'A icon'), ('b', NULL)");
    Globals::ExecuteSQL(
        "UPDATE Frontends SET DesktopIconName_Name = DesktopIconName, DesktopIconName_Enabled = DesktopIconName IS "
        "NOT NULL");
    auto rs = Globals::OpenRecordset("SELECT * FROM Frontends ORDER BY FrontendName");
    EXPECT_EQ(rs->Field("DesktopIconName_Enabled"), Jet::Value(true));
    rs->MoveNext();
    EXPECT_EQ(rs->Field("DesktopIconName_Enabled"), Jet::Value(false));
    EXPECT_TRUE(Jet::IsNull(rs->Field("DesktopIconName_Name")));
    // Zero-length text refused where AddField said so.
    EXPECT_EQ(ErrorOf([] { Globals::ExecuteSQL("UPDATE Frontends SET CloseMessage = ''"); }),
              Jet::Err::ZeroLengthString);

    // The relation of the template is replaced as the upgrade to version 5 does.
    db.DeleteRelation("FrontendsDeployedFrontends");
    Jet::Relation relation = db.CreateRelation("FrontendsDeployedFrontends", "Frontends", "DeployedFrontends", 0x1001000);
    // The pair of fields is filled in before AppendRelation, which receives the relation as it
    // stands at that moment.
    relation.Fields = {{"FrontendID", "FrontendID"}};
    db.AppendRelation(relation);

    // A new table: automatic number, an indexed unique field, ordinals.
    Jet::TableDef table = db.CreateTableDef("Extra");
    Globals::AddField(table, "ExtraID", 16, 0, true, false, Jet::Null{}, -1, false, false, false);
    Globals::AddField(table, "Code", 10, 20, true, false, Jet::Null{}, 0, false, true, true);
    Globals::AddField(table, "Rank", 4, 0, false, false, int64_t{5}, 1, true, false, false);
    db.AppendTableDef(table);
    const auto fields = db.GetTableDef("Extra").Fields();
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].Name(), "ExtraID");
    EXPECT_TRUE(fields[0].Attributes() & Jet::FieldAttribute::AutoIncrement);
    EXPECT_EQ(fields[0].OrdinalPosition(), 0);
    EXPECT_EQ(fields[2].Name(), "Rank");
    EXPECT_EQ(fields[2].OrdinalPosition(), 3);  // its position 2, moved by 1
    Globals::ExecuteSQL("INSERT INTO Extra (Code) VALUES ('k')");
    // The insert named only Code, so the automatic number starts at 1 and Rank takes its default
    // of 5.
    EXPECT_EQ(Globals::GetSingleValueFromQuery("SELECT ExtraID FROM Extra", int64_t{0}), Jet::Value(int64_t{1}));
    EXPECT_EQ(Globals::GetSingleValueFromQuery("SELECT Rank FROM Extra", int64_t{0}), Jet::Value(int64_t{5}));
    // "K" clashes with the stored "k", so the unique index ignores case as well.
    EXPECT_EQ(ErrorOf([] { Globals::ExecuteSQL("INSERT INTO Extra (Code) VALUES ('K')"); }), Jet::Err::DuplicateKey);
    // The field was added at the start of this test. A second attempt must raise an error and not
    // quietly keep the existing field, so an upgrade step cannot simply be repeated.
    EXPECT_EQ(ErrorOf([&] {
                  Globals::AddField(frontends, "CloseMessage", 12, 0, false, false, Jet::Null{}, -1, false, false,
                                    false);
              }),
              Jet::Err::AlreadyExists);
}

TEST_F(DatabaseCore, WorkstationTemplate) {
    UseTemplate("QAVClientTemplate.mdb");
    EXPECT_EQ(Globals::GetDatabaseVersion(), 1);
    EXPECT_TRUE(Jet::IsNull(Globals::GetSettingValue("WorkstationUUID")));
    EXPECT_EQ(Globals::GetSingleValueFromQuery("SELECT count(*) FROM Settings", int64_t{0}), Jet::Value(int64_t{1}));
    // No row has version 5 yet, so the recordset is empty, but it can still take a new row.
    auto rs = Globals::OpenRecordset("SELECT * FROM DeployedFrontends WHERE FrontendVersionID = ?", {int64_t{5}});
    rs->AddNew();
    const Jet::Value id = rs->Field("DeployedFrontendID");  // known before the row is saved
    EXPECT_EQ(id, Jet::Value(int64_t{1}));
    for (const char* column : {"FrontendName", "FrontendLocation", "FrontendFilename", "FriendlyVersionNumber"})
        rs->SetField(column, std::string());
    rs->SetField("FrontendID", int64_t{2});
    rs->SetField("FrontendVersionID", int64_t{5});
    rs->Update();
    // The file row refers to the id that was read before Update, so the saved row must have kept
    // that number. The size of 3,000,000,000 is above 2,147,483,647, the largest signed 32-bit
    // value, and must come back whole.
    Globals::ExecuteSQL("INSERT INTO DeployedFrontendFiles (DeployedFrontendID, Filename, FileSize) VALUES (?, ?, ?)",
                        {id, std::string("big.mdb"), int64_t{3'000'000'000}});
    EXPECT_EQ(Globals::GetSingleValueFromQuery("SELECT FileSize FROM DeployedFrontendFiles", int64_t{0}),
              Jet::Value(int64_t{3'000'000'000}));
    Globals::ExecuteSQL("INSERT INTO UserPaths (FullUsername) VALUES (?)", {std::string("PC\\Émile")});
    // The stored name differs in the case of plain letters and of the accented one, and it must
    // still be found.
    EXPECT_EQ(Globals::GetSingleValueFromQuery("SELECT count(*) FROM UserPaths WHERE FullUsername = ?", int64_t{0},
                                               {std::string("pc\\émile")}),
              Jet::Value(int64_t{1}));
}

// ---- The opening as a whole program sees it: a copy of this test program
// runs in a folder of its own, with or without a template beside it.

void BecomeUnprivileged() {
    // Without root rights there is nothing to give up; the test that uses this then shuts itself
    // out through the file mode.
    if (::geteuid() != 0) return;
    // The order matters: groups and group id can be changed only while the process is still root,
    // so setuid comes last. The exit code 97 keeps a failure here apart from the 1 that the tests
    // expect.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(97);
}

// Run by the copies only (see RunCopy).
TEST(DatabaseCoreChild, DISABLED_Open) {
    // Both variables must be set, which StartCopy does in the child. The DISABLED_ prefix keeps
    // this test out of ordinary runs, and the copy asks for it with a flag and a filter.
    const std::string scenario = std::getenv("TESSALY_DBTEST_SCENARIO");
    const std::string path = std::getenv("TESSALY_DBTEST_PATH");
    // The rights are dropped before the database is touched, as root could open the file whatever
    // its mode.
    if (scenario == "unprivileged") BecomeUnprivileged();
    if (scenario == "race") {
        // Wait for the start signal, so that every copy finds the database missing at once.
        WriteFileText(path + ".ready-" + std::to_string(::getpid()), "ready");
        // The ready file carries the process id, so the parent can count the waiting copies. One
        // go file then releases all of them.
        const std::string go = path + ".go";
        while (!fs::exists(go)) ::usleep(200);
    }
    Globals::Hooks().DatabasePath = [path] { return path; };
    // The hook is called in the middle of the opening. It reads the version there, so the settings
    // must already be usable at that point, and the call must not begin another opening.
    Globals::Hooks().UpdateDatabaseFormat = [scenario] {
        if (scenario == "refuse")
            RaiseError(ErrNum::UnknownDatabaseVersion, "Test.UpdateDatabaseFormat", "Unknown database version");
        Globals::LogMessage("Upgrade hook ran at version " + std::to_string(Globals::GetDatabaseVersion()));
    };
    // This call triggers the opening. When that fails, the process ends with exit code 1 and the
    // lines below are not reached.
    Globals::GetDatabaseVersion();
    if (scenario == "race")
        Globals::ExecuteSQL("INSERT INTO Users (WindowsUsername) VALUES (?)", {std::to_string(::getpid())});
    // The tests look for this line to tell whether the program got past the opening.
    Globals::LogMessage("Database in use");
}

// Runs the opening in separate processes, because its failures end the process and the race needs
// several at once. The copy is called prog, so its template is progTemplate.mdb and its log is
// prog.log, both in the bin folder beside it. A test prepares that folder, starts copies, and then
// judges the exit code and the log.
class DatabaseCoreProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ::chmod(dir.Path().c_str(), 0755);
        // This folder is opened to all accounts below, so that a copy that gave up its root rights
        // can still write its log there.
        bin = dir / "bin";
        fs::create_directories(bin);
        ::chmod(bin.c_str(), 0777);
        program = bin + "/prog";
        std::error_code error;
        // A hard link avoids copying the test program but cannot cross file systems. The error
        // goes into a variable instead of an exception, and a real copy is made in that case.
        fs::create_hard_link(Util::Self(), program, error);
        if (error) fs::copy_file(Util::Self(), program);
    }
    // Starts the copy with a scenario.
    pid_t StartCopy(const std::string& scenario, const std::string& databasePath) {
        const pid_t pid = ::fork();
        // The child replaces itself with the copy, so it inherits no open database state from this
        // process. If that fails it leaves with 127, which no test accepts as a result.
        if (pid == 0) {
            ::setenv("TESSALY_DBTEST_SCENARIO", scenario.c_str(), 1);
            ::setenv("TESSALY_DBTEST_PATH", databasePath.c_str(), 1);
            ::execl(program.c_str(), program.c_str(), "--gtest_also_run_disabled_tests",
                    "--gtest_filter=DatabaseCoreChild.DISABLED_Open", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }
    // Waits for a copy; returns its exit code and reads the log.
    int WaitCopy(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The log is read only after the copy has ended, so it is complete for that copy. A log
        // that was never written gives an empty text.
        log = fs::exists(bin + "/prog.log") ? ReadFileText(bin + "/prog.log") : std::string();
        // A copy that was killed by a signal has no exit code and gives -1, which matches no
        // expected result.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int RunCopy(const std::string& scenario, const std::string& databasePath) {
        return WaitCopy(StartCopy(scenario, databasePath));
    }
    bool LogHasInOrder(const std::vector<std::string>& parts) const {
        // Each search starts where the previous part was found, so a part that occurs only earlier
        // in the log does not count.
        size_t at = 0;
        for (const auto& part : parts) {
            at = log.find(part, at);
            if (at == std::string::npos) return false;
        }
        return true;
    }

    TempDir dir;
    std::string bin, program, log;
};

TEST_F(DatabaseCoreProcess, FirstUseCopiesTheTemplateIntoMissingFolders) {
    fs::copy_file(BinTemplate("QAVServerTemplate.mdb"), bin + "/progTemplate.mdb");
    // Neither repository nor sub exists, so the opening has to create both folders before it can
    // copy the template.
    const std::string path = dir / "repository/sub/Frontends.mdb";
    ASSERT_EQ(RunCopy("open", path), 0) << log;
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(LogHasInOrder({"Database path: " + path + "\r\n", "] Database does not exist, copying from template\r\n",
                               "] Opening the database\r\n", "] Opening settings table\r\n",
                               "] Upgrade hook ran at version 1\r\n", "] Database in use"}))
        << log;
    // The second start finds the database and copies nothing.
    fs::remove(bin + "/prog.log");
    // The log of the first start was removed just before. Otherwise its line about copying would
    // still be there and the check below would fail.
    ASSERT_EQ(RunCopy("open", path), 0) << log;
    EXPECT_EQ(log.find("copying from template"), std::string::npos);
    EXPECT_TRUE(LogHasInOrder({"Opening the database", "Upgrade hook ran", "Database in use"})) << log;
}

TEST_F(DatabaseCoreProcess, CopiesThatFindTheDatabaseMissingAtOnceShareOneDatabase) {
    // Each copy writes one row once it has the database open: a copy whose
    // database was replaced under it by another's template copy loses its row.
    fs::copy_file(BinTemplate("QAVServerTemplate.mdb"), bin + "/progTemplate.mdb");
    // A race need not show itself on the first try, so it is run three times, each time in a new
    // folder with no database.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string path = dir / ("race" + std::to_string(round) + "/Frontends.mdb");
        // The copies write their ready files here before they open anything, so the folder cannot
        // be left for the opening to create.
        fs::create_directories(fs::path(path).parent_path());
        constexpr int Copies = 6;
        std::vector<pid_t> pids;
        for (int i = 0; i < Copies; ++i) pids.push_back(StartCopy("race", path));
        // Every copy waits for the signal before it looks for the database.
        WaitUntil(
            [&] {
                // The count starts from zero at every poll, because each poll lists the whole
                // folder again.
                int ready = 0;
                for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
                    if (entry.path().string().find(".ready-") != std::string::npos) ++ready;
                return ready == Copies;
            },
            std::chrono::seconds(30));
        WriteFileText(path + ".go", "go");
        for (pid_t pid : pids) EXPECT_EQ(WaitCopy(pid), 0) << log;
        auto db = Jet::Database::Open(path);
        // Six copies insert one row each, so six rows mean that all of them wrote to the same file
        // and that none was replaced afterwards.
        EXPECT_EQ(Jet::ToLong(db->OpenRecordset("SELECT COUNT(*) FROM Users")->Field(0)), Copies);
        db->Close();
        // A name that begins with ".Frontends.mdb." would be a temporary copy of the template left
        // behind, either by the winner or by a copy that came too late.
        for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
            EXPECT_NE(entry.path().filename().string().rfind(".Frontends.mdb.", 0), 0u) << entry.path();
    }
}

// Another account that may write the database's folder plants a link under
// the name a copy of the template would take (its name and the process id,
// which anyone can foretell): the copy is made under no such name, and
// nothing is written through the link.
TEST_F(DatabaseCoreProcess, TheTemplateIsCopiedUnderANameNobodyCanForetell) {
    fs::copy_file(BinTemplate("QAVServerTemplate.mdb"), bin + "/progTemplate.mdb");
    const std::string path = dir / "repository/Frontends.mdb";
    fs::create_directories(dir / "repository");
    const std::string victim = dir / "victim";
    WriteFileText(victim, "precious");
    // A single copy runs the race scenario for its pause: the process id is known only once the
    // copy runs, and the link must be in place before the copy looks for the database.
    const pid_t pid = StartCopy("race", path);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(path + ".ready-" + std::to_string(pid)); }, std::chrono::seconds(30)));
    fs::create_symlink(victim, path + ".tmp-" + std::to_string(pid));
    WriteFileText(path + ".go", "go");
    EXPECT_EQ(WaitCopy(pid), 0) << log;
    EXPECT_EQ(ReadFileText(victim), "precious");
    // symlink_status does not follow links, so this shows that the database itself is a regular
    // file and not a link to one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
}

TEST_F(DatabaseCoreProcess, NoTemplateReportsAndEndsWithExitCodeOne) {
    // Neither a database nor progTemplate.mdb exists here, so the opening has nothing to start
    // from.
    ASSERT_EQ(RunCopy("open", dir / "Frontends.mdb"), 1) << log;
    ErrorRecord record;
    record.Number = ErrNum::TemplateMissing;
    record.Source = "Globals.InitializeDatabase";
    record.Description = "Cannot find \"progTemplate.mdb\".";
    // The expected report is built by the program's own function, so the hint it adds need not be
    // spelled out here. The fixed text checked next guards against both sides being wrong in the
    // same way.
    const std::string expected = Globals::BuildErrorReportText("Globals.InitializeDatabase", record, "", "");
    EXPECT_NE(log.find("Error 0x800427DF from Globals.InitializeDatabase\r\n\r\nCannot find \"progTemplate.mdb\"."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(expected), std::string::npos) << "the report with its hint:\n" << expected << "\nlog:\n" << log;
    EXPECT_TRUE(LogHasInOrder({"Cannot find", "Terminating with return value #1"})) << log;
    EXPECT_EQ(log.find("Database in use"), std::string::npos);
    // An empty file left here would be taken for an existing database at the next start, and the
    // template would not be copied.
    EXPECT_FALSE(fs::exists(dir / "Frontends.mdb"));
}

TEST_F(DatabaseCoreProcess, HookThatRefusesTheVersionEndsTheProcess) {
    const std::string path = dir / "Frontends.mdb";
    // The database is put in place directly, so this test needs no template and reaches the hook
    // with a file that opens normally.
    fs::copy_file(BinTemplate("QAVServerTemplate.mdb"), path);
    ASSERT_EQ(RunCopy("refuse", path), 1) << log;
    // The report names the hook as the source and InitializeDatabase as the method that passed the
    // error on. "Opening settings table" comes first, since the hook runs after that step.
    EXPECT_TRUE(LogHasInOrder({"Opening settings table", "Error 0x800427DD from Test.UpdateDatabaseFormat via "
                               "Globals.InitializeDatabase\r\n\r\nUnknown database version",
                               "Terminating with return value #1"}))
        << log;
    EXPECT_EQ(log.find("Database in use"), std::string::npos);
}

TEST_F(DatabaseCoreProcess, NoPermissionOnTheDatabaseEndsTheProcess) {
    const std::string path = dir / "Frontends.mdb";
    // The file exists but must not be readable for the copy. As root the mode becomes 0600 and the
    // copy switches to another account; otherwise mode 0 shuts out the owner, who runs the copy.
    fs::copy_file(BinTemplate("QAVServerTemplate.mdb"), path);
    ::chmod(path.c_str(), ::geteuid() == 0 ? 0600 : 0);
    ASSERT_EQ(RunCopy("unprivileged", path), 1) << log;
    // The opening is logged before it is tried, and the error keeps the Jet layer as its source.
    // An existing file that cannot be opened ends the process and is not replaced from a template.
    EXPECT_TRUE(LogHasInOrder({"Opening the database", "Error 0x00000BEB from Jet.Database via Globals.InitializeDatabase",
                               "Terminating with return value #1"}))
        << log;
}
}  // namespace
