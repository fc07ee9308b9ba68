// The stock sqlite3 shell reads and checks our databases (text in character
// order after case folding) with the collation
// loaded from TessalyCollation.so; without it, it cannot.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

#include "TextCompare.h"
#include "support/NssWrapper.h"
#include "support/SqliteShell.h"
#include "support/TempDir.h"

namespace {
// Runs one statement in the stock shell and returns what it prints. Error text is merged into the
// output, so a test can search it for the shell's complaint. With load set, -cmd loads the
// extension before the statement runs.
std::string Shell(const std::string& database, const std::string& sql, bool load, int* status) {
    const std::string cmd = load ? "-cmd " + ShellQuote(std::string(".load ") + TESSALY_COLLATION_PATH) + " " : "";
    return RunCommand(SqliteShellCommand() + " " + cmd + ShellQuote(database) + " " + ShellQuote(sql) + " 2>&1",
                      status);
}
}  // namespace

TEST(CollationExtension, TheShellChecksAndSortsOurDatabasesWithIt) {
    TempDir dir;
    const std::string path = dir / "Frontends.mdb";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Gives this connection the UNOCASE collation, without which the indexed column below could
    // not be filled.
    ASSERT_EQ(Jet::RegisterTextFunctions(db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE Frontends (Name TEXT(255) COLLATE UNOCASE);"
                           "CREATE INDEX ByName ON Frontends (Name);"
                           "INSERT INTO Frontends VALUES ('Émile'), ('éclair'), ('Zeta'), ('alpha');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    int status = -1;
    const std::string without = Shell(path, "PRAGMA integrity_check", false, &status);
    EXPECT_NE(without.find("no such collation sequence"), std::string::npos) << without;

    EXPECT_EQ(Shell(path, "PRAGMA integrity_check", true, &status), "ok\n");
    EXPECT_EQ(status, 0);
    // After folding, "z" (U+007A) comes before "é" (U+00E9), so Zeta precedes both accented names;
    // between those, "c" precedes "m".
    EXPECT_EQ(Shell(path, "SELECT Name FROM Frontends ORDER BY Name", true, &status), "alpha\nZeta\néclair\nÉmile\n");
    // SQLite's built-in LIKE folds ASCII letters only and would count Émile alone. Two matches
    // show that the extension brings its own LIKE as well.
    EXPECT_EQ(Shell(path, "SELECT count(*) FROM Frontends WHERE Name LIKE 'É%'", true, &status), "2\n");
}
