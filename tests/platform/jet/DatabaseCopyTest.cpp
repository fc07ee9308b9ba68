// A consistent copy of a file that another connection writes: it holds what
// was committed when the copy began and nothing of a transaction still open,
// it reads alone (no -wal or -shm beside it), and a copy that cannot be made
// leaves no file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "DatabaseCopy.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace {
sqlite3* OpenFile(const std::string& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    return db;
}

void Exec(sqlite3* db, const std::string& sql) { ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

int64_t Count(sqlite3* db, const std::string& table) {
    sqlite3_stmt* statement = nullptr;
    int64_t count = -1;
    if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return count;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}
}  // namespace

// A WAL file (the repository) and a journaled one (a hive), each with a
// writer in the middle of a transaction while it is copied.
TEST(DatabaseCopy, HoldsTheCommittedStateAndReadsAlone) {
    for (const std::string mode : {"WAL", "DELETE"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const std::string source = dir / "source.db";
        sqlite3* writer = OpenFile(source);
        Exec(writer, "PRAGMA journal_mode = " + mode);
        Exec(writer, "CREATE TABLE t (x); INSERT INTO t VALUES (1), (2), (3)");
        // A transaction still open: none of it belongs to the copy.
        Exec(writer, "BEGIN; INSERT INTO t VALUES (4)");
        const std::string copy = dir / "copy.db";
        EXPECT_EQ(Jet::DatabaseCopy::Take(source, copy), "");
        Exec(writer, "COMMIT");
        sqlite3_close(writer);
        for (const std::string suffix : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(Exists(copy + suffix)) << suffix;
        sqlite3* read = OpenFile(copy);
        EXPECT_EQ(Count(read, "t"), 3);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(read, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "delete");
        sqlite3_finalize(statement);
        sqlite3_close(read);
    }
}

TEST(DatabaseCopy, ACopyThatCannotBeMadeLeavesNoFile) {
    TempDir dir;
    WriteFileText(dir / "not-a-database", std::string(4096, 'x'));
    WriteFileText(dir / "there", "already");
    const struct {
        std::string source;
        std::string destination;
        std::string why;  // the start of the answer
    } cases[] = {
        {dir / "missing.db", dir / "a.db", "\"" + dir / "missing.db" + "\" cannot be opened"},
        {dir / "not-a-database", dir / "b.db", "\"" + dir / "not-a-database" + "\" cannot be copied"},
        {dir / "not-a-database", dir / "there", "\"" + dir / "there" + "\" exists"},
    };
    for (const auto& c : cases) {
        const std::string answer = Jet::DatabaseCopy::Take(c.source, c.destination);
        EXPECT_EQ(answer.substr(0, c.why.size()), c.why) << answer;
        if (c.destination != dir / "there") {
            EXPECT_FALSE(Exists(c.destination)) << c.destination;
        }
    }
    EXPECT_EQ(ReadFileText(dir / "there"), "already");
}
