// The integrity of a database file as the checks see it: a whole file has no
// problem, an index that disagrees with its table is an index fault that
// REINDEX mends, and a damaged page or a file that is no database is a
// problem no repair here touches.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "DatabaseIntegrity.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace {
void Exec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// A table of 400 rows with an index on it, in pages of 1024 bytes.
std::string MakeDatabase(const TempDir& dir) {
    const std::string path = dir / "file.db";
    Exec(path,
        "PRAGMA page_size = 1024; CREATE TABLE t (x INTEGER, y TEXT); "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
        "INSERT INTO t SELECT i, printf('row %d of the table', i) FROM n; CREATE INDEX t_x ON t (x)");
    return path;
}
}  // namespace

TEST(DatabaseIntegrity, AnIndexAloneAtFaultIsRebuilt) {
    TempDir dir;
    const std::string path = MakeDatabase(dir);
    EXPECT_TRUE(DatabaseIntegrity::Problems(path).empty());
    EXPECT_FALSE(DatabaseIntegrity::OnlyIndexes({}));
    // The index as built held only some rows; its definition now says all.
    Exec(path, "DROP INDEX t_x; CREATE INDEX t_x ON t (x) WHERE x < 100; PRAGMA writable_schema = ON; "
              "UPDATE sqlite_schema SET sql = 'CREATE INDEX t_x ON t (x)' WHERE name = 't_x'");
    const std::vector<std::string> problems = DatabaseIntegrity::Problems(path);
    ASSERT_FALSE(problems.empty());
    EXPECT_TRUE(DatabaseIntegrity::OnlyIndexes(problems)) << problems.front();
    EXPECT_EQ(DatabaseIntegrity::Reindex(path), "");
    EXPECT_TRUE(DatabaseIntegrity::Problems(path).empty());
}

TEST(DatabaseIntegrity, ADamagedPageOrNoDatabaseIsNoIndexFault) {
    TempDir dir;
    const std::string path = MakeDatabase(dir);
    {
        // A page in the middle of the table, overwritten.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(1024 * 3 + 100);
        file << std::string(600, '\x5a');
    }
    const std::vector<std::string> problems = DatabaseIntegrity::Problems(path);
    ASSERT_FALSE(problems.empty());
    EXPECT_FALSE(DatabaseIntegrity::OnlyIndexes(problems));

    WriteFileText(dir / "text.db", std::string(5000, 't'));
    const std::vector<std::string> none = DatabaseIntegrity::Problems(dir / "text.db");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none.front().rfind("cannot be read: ", 0), 0u) << none.front();
    EXPECT_FALSE(DatabaseIntegrity::OnlyIndexes(none));
}
