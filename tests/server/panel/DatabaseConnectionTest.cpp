// The source database connection: one open connection at a time, the
// failures of an opening, and a source folder that looking leaves untouched.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "FrontendRecordFixture.h"
#include "MDBTools.h"
#include "clsDatabaseConnection.h"

namespace {
class DatabaseConnectionTest : public FrontendRecordFixture {};

// The descriptors of this process that are open on a file.
int DescriptorsOn(const std::string& path) {
    // The links in /proc/self/fd show resolved paths, so the name is resolved too before the
    // comparison. canonical throws when the file does not exist, so callers must ask only about
    // existing files.
    const auto target = std::filesystem::canonical(path);
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // A descriptor can be gone by the time its link is read, and the error code lets such an
        // entry be skipped. Sockets and pipes have link texts that match no file.
        const auto linked = std::filesystem::read_symlink(entry.path(), error);
        if (!error && linked == target) ++count;
    }
    return count;
}

// Turns the exception of a failed opening into its error number, with 0 for success. The capture
// has to happen inside the handler, while the exception is still current. A description passed in
// is left as it was when the opening succeeds.
int32_t OpenError(clsDatabaseConnection& connection, std::string* description = nullptr) {
    try {
        connection.OpenDB();
    } catch (...) {
        const ErrorRecord error = Globals::CaptureError();
        if (description) *description = error.Description;
        return error.Number;
    }
    return 0;
}

TEST_F(DatabaseConnectionTest, OpeningTwiceLeavesOneConnection) {
    clsDatabaseConnection connection;
    connection.MDBFilename = sourceFile;
    connection.OpenDB();
    // This keeps the old database object alive past the second opening, so IsOpen can be asked of
    // it afterwards. It must answer false: OpenDB closes the earlier database and does not merely
    // replace the pointer.
    const auto first = connection.db;
    EXPECT_EQ(DescriptorsOn(sourceFile), 1);
    connection.OpenDB();
    EXPECT_EQ(DescriptorsOn(sourceFile), 1);
    EXPECT_FALSE(first->IsOpen());
    EXPECT_TRUE(connection.db->IsOpen());
    EXPECT_EQ(MDBTools::DatabaseAccessVersion(*connection.db), 9);
    connection.CloseDB();
    EXPECT_EQ(connection.db, nullptr);
    EXPECT_EQ(DescriptorsOn(sourceFile), 0);
}

TEST_F(DatabaseConnectionTest, TheFailuresOfAnOpening) {
    const std::string empty = sourceFolder + "Empty.mdb";
    // A valid database that was created and closed without a table, so it opens as a file and is
    // refused only for its content.
    Jet::Database::Create(empty)->Close();
    const std::string text = sourceFolder + "Text.mdb";
    WriteFile(text, std::string(300, 'x'));
    struct Case {
        std::string file;
        int32_t number;
        std::string description;
    };
    const Case cases[] = {
        {empty, ErrNum::NoTablesInDatabase, "No tables in the database"},
        {text, Jet::Err::UnrecognizedFormat, "Unrecognized database format. (file is not a database)"},
        {sourceFolder + "Gone.mdb", Jet::Err::FileNotFound, "Could not find file '" + sourceFolder + "Gone.mdb'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        {
            // The block ends the connection's life before the descriptors are counted, so the
            // count covers what its destructor leaves behind.
            clsDatabaseConnection connection;
            connection.MDBFilename = c.file;
            std::string description;
            EXPECT_EQ(OpenError(connection, &description), c.number);
            EXPECT_EQ(description, c.description);
            // Released after a failure half-way: nothing raised, nothing left open.
        }
        // Gone.mdb was never created, and DescriptorsOn would throw on it.
        if (std::filesystem::exists(c.file)) {
            EXPECT_EQ(DescriptorsOn(c.file), 0);
        }
    }
    // The workgroup fields take no part: the same file opens with them set.
    clsDatabaseConnection connection;
    connection.MDBFilename = sourceFile;
    connection.MDWEnabled = true;
    // No such file exists, so an opening that looked at the workgroup fields would have something
    // to fail on.
    connection.MDWFilename = sourceFolder + "Gone.mdw";
    connection.MDWUsername = "admin";
    connection.MDWPassword = "secret";
    EXPECT_EQ(OpenError(connection), 0);
}

// What a folder holds, to the nanosecond of each entry's times.
std::map<std::string, std::string> FolderState(const std::string& folder) {
    // Maps each entry's name to its size, times and bytes, so two states compare with one ==. The
    // access time is left out, since reading the bytes here can itself change it.
    std::map<std::string, std::string> state;
    auto stamp = [](const std::string& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
               std::to_string(info.st_mtim.tv_nsec) + " " + std::to_string(info.st_ctim.tv_sec) + "." +
               std::to_string(info.st_ctim.tv_nsec);
    };
    // The folder's own times change when an entry is created or removed, so even a journal file
    // that came and went between two states shows up.
    state["."] = stamp(folder);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        state[entry.path().filename()] = stamp(entry.path()) + " " + bytes.str();
    }
    return state;
}

TEST_F(DatabaseConnectionTest, ValidatingLeavesTheSourceFolderAsItWas) {
    // One source in WAL mode, as this layer writes files, one in rollback mode
    // with a sized column that has no size triggers, as other tools write them.
    const std::string rollbackFolder = root / "dev/Rollback/";
    std::filesystem::create_directories(rollbackFolder);
    const std::string rollbackFile = rollbackFolder + "App.mdb";
    {
        // Written through SQLite directly, so that the file gets neither WAL mode nor the size
        // triggers this layer would add.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(rollbackFile.c_str(), &db), SQLITE_OK);
        const char* script =
            "PRAGMA journal_mode = DELETE;"
            "CREATE TABLE Orders (ID INTEGER PRIMARY KEY, Customer TEXT(20));"
            "INSERT INTO Orders (Customer) VALUES ('Ada');"
            "CREATE TABLE tessaly_properties (TableName TEXT, FieldName TEXT, PropertyName TEXT, PropertyType "
            "INTEGER, PropertyValue, PRIMARY KEY (TableName, FieldName, PropertyName));"
            "INSERT INTO tessaly_properties VALUES ('', '', 'AccessVersion', 10, '09.50');";
        ASSERT_EQ(sqlite3_exec(db, script, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        // Closed before the first state is taken, so nothing of this connection can change the
        // folder later.
        sqlite3_close(db);
    }
    struct Case {
        const char* what;
        std::string folder, file;
        const char* firstFailing;  // "" when the record passes
    };
    const Case cases[] = {
        {"WAL mode", sourceFolder, sourceFile, ""},
        {"rollback mode", rollbackFolder, rollbackFile, "The database cannot be used in Access 2000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = FolderState(c.folder);
        clsServerMainFrontend record = ValidRecord();
        record.SourcePath = c.folder;
        record.SourceFilename = c.file;
        EXPECT_EQ(record.ErrorMessage(false), c.firstFailing);
        // Asked a second time because the first validation must leave nothing behind that changes
        // the answer.
        EXPECT_EQ(record.ErrorMessage(false), c.firstFailing);
        EXPECT_EQ(FolderState(c.folder), before);
        // The file that passes has version 9 and the refused one version 10. Reading the version
        // opens the file by another route than the validation does, so the folder is compared once
        // more afterwards.
        EXPECT_EQ(MDBTools::DatabaseAccessVersionOfFile(c.file), std::string(c.firstFailing).empty() ? 9 : 10);
        EXPECT_EQ(FolderState(c.folder), before);
    }
}
}  // namespace
