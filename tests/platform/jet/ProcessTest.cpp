// Opening failures, and two processes working on one database file at once.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "JetTestUtil.h"
#include "support/TempDir.h"

namespace {
using namespace Jet;

// An exit status holds eight bits, so the child returns the engine number less 3000: 3051 comes
// back as 51. An open that succeeds gives 0 - 3000, which arrives as 72 and so matches neither
// expected error.
int OpenErrorAsUnprivileged(const std::string& path) {
    return InChild([&] {
        BecomeUnprivileged();
        return JetErrorOf([&] { Database::Open(path); }) - 3000;
    });
}

TEST(JetOpen, FailuresHaveTheEngineNumbers) {
    TempDir dir;
    EXPECT_EQ(JetErrorOf([&] { Database::Open(dir / "missing.mdb"); }), Err::FileNotFound);
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // Open reads it.
    std::ofstream(dir / "text.mdb") << "this is not a database file, only some text that is long enough......"
                                       "................................................................";
    EXPECT_EQ(JetErrorOf([&] { Database::Open(dir / "text.mdb"); }), Err::UnrecognizedFormat);
    // Create refuses a name that is taken instead of overwriting the file, and reports it with the
    // number used for an existing table.
    EXPECT_EQ(JetErrorOf([&] { Database::Create(dir / "text.mdb"); }), Err::TableExists);
}

// Works for root and for an ordinary user. Under root the child changes to another account, which
// root's owner-only modes shut out; otherwise the account stays the same and the owner's own bits
// have to be taken away.
TEST(JetOpen, PermissionFailures) {
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    const std::string path = dir / "db.mdb";
    // The returned handle is dropped at the end of the statement, so no connection is held while
    // the modes change.
    Database::Create(path)->ExecuteScript("CREATE TABLE T (x LONG)");
    // No permission on the file: 3051.
    ::chmod(path.c_str(), ::geteuid() == 0 ? 0600 : 0);
    EXPECT_EQ(OpenErrorAsUnprivileged(path), Err::CannotOpen - 3000);
    // The file may be written but the folder refuses the lock files: 3050.
    ::chmod(path.c_str(), 0666);
    // Root's folder at 0755 already refuses the other account. An ordinary owner must lose the
    // write bit, which is given back at the end because removing files from a folder needs it.
    if (::geteuid() != 0) ::chmod(dir.Path().c_str(), 0555);
    EXPECT_EQ(OpenErrorAsUnprivileged(path), Err::CouldNotLock - 3000);
    ::chmod(dir.Path().c_str(), 0755);
}

// The database is made in SetUp through a local handle that is gone before a test forks. Parent
// and child then open connections of their own, as an SQLite connection must not be carried across
// a fork.
class JetTwoProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir / "shared.mdb";
        auto db = Database::Create(path);
        db->ExecuteScript(
            "CREATE TABLE Log (ID INTEGER PRIMARY KEY AUTOINCREMENT, Who TEXT(20) COLLATE UNOCASE);"
            "CREATE TABLE Counter (N LONG); INSERT INTO Counter VALUES (0);");
    }
    TempDir dir;
    std::string path;
};

// Two pipes fix the order: the child inserts two rows and signals, the parent reads and signals
// back, then the child finishes while the parent tries to write.
TEST_F(JetTwoProcesses, ReadAndWriteWhileTheOtherHoldsATransaction) {
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 0;
        try {
            auto db = Database::Open(path);
            db->BeginTrans();
            db->Execute("INSERT INTO Log (Who) VALUES (?)", {std::string("child 1")});
            db->Execute("INSERT INTO Log (Who) VALUES (?)", {std::string("child 2")});
            char c = 'h';
            // A broken handshake ends in exit code 2 or 3, apart from engine errors, which are
            // reported less 3000.
            if (::write(toParent[1], &c, 1) != 1) code = 2;
            if (::read(toChild[0], &c, 1) != 1) code = 3;  // the parent has read and starts writing
            db->Execute("INSERT INTO Log (Who) VALUES (?)", {std::string("child 3")});
            db->CommitTrans();
        } catch (const Error& error) {
            code = error.Number() - 3000;
        }
        ::_exit(code);
    }
    char c = 0;
    // Blocks until the child has two uncommitted rows, so the count below really runs against an
    // open transaction.
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    auto db = Database::Open(path, Database::Options{10000});
    // Reading while the other transaction is open: its rows are not seen yet, and nothing waits.
    EXPECT_EQ(CountRows(*db, "Log"), 0);
    // Has to come before the insert: the child waits for this byte before it commits, and the
    // insert waits for that commit.
    ASSERT_EQ(::write(toChild[1], &c, 1), 1);
    // Writing waits for the other transaction to end instead of failing.
    db->Execute("INSERT INTO Log (Who) VALUES (?)", {std::string("parent")});
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Three rows from the child and one from the parent.
    EXPECT_EQ(CountRows(*db, "Log"), 4);
    // The column compares with UNOCASE, so 'PARENT' finds 'parent'.
    EXPECT_EQ(CountRows(*db, "SELECT * FROM Log WHERE Who = 'PARENT'"), 1);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
}

TEST_F(JetTwoProcesses, ReadModifyWriteTransactionsLoseNoUpdate) {
    constexpr int kRounds = 150;
    // Both processes run this same loop, each opening the database for itself after the fork.
    auto work = [&] {
        auto db = Database::Open(path);
        for (int i = 0; i < kRounds; ++i) {
            db->BeginTrans();
            // Opened inside the transaction on purpose. Read before BeginTrans, the same N could
            // be seen by both processes, and one of the two increments would be lost.
            auto rs = db->OpenRecordset("Counter");
            rs->Edit();
            rs->SetField("N", ToLong(rs->Field("N")) + 1);
            rs->Update();
            db->Execute("INSERT INTO Log (Who) VALUES ('x')");
            db->CommitTrans();
        }
        return 0;
    };
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 0;
        try {
            code = work();
        } catch (const Error& error) {
            code = error.Number() - 3000;
        }
        ::_exit(code);
    }
    // Runs alongside the child. A throw is caught here and counted as a failure, so the child is
    // still waited for.
    EXPECT_NO_THROW(work());
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto db = Database::Open(path);
    // 150 rounds in each of two processes make 300. A lost update would leave N lower, while the
    // row count in Log would still be full.
    EXPECT_EQ(db->OpenRecordset("Counter")->Field("N"), Value(int64_t{2 * kRounds}));
    EXPECT_EQ(CountRows(*db, "Log"), 2 * kRounds);
}

TEST_F(JetTwoProcesses, RolledBackTransactionLeavesNothing) {
    EXPECT_EQ(InChild([&] {
                  auto db = Database::Open(path);
                  db->BeginTrans();
                  db->Execute("INSERT INTO Log (Who) VALUES ('gone')");
                  db->Execute("UPDATE Counter SET N = 42");
                  db->Rollback();
                  return 0;
              }),
              0);
    auto db = Database::Open(path);
    EXPECT_EQ(CountRows(*db, "Log"), 0);
    EXPECT_EQ(db->OpenRecordset("Counter")->Field("N"), Value(int64_t{0}));
    // A process that ends inside a transaction leaves nothing either.
    EXPECT_EQ(InChild([&] {
                  // The child opens its own connection and leaves the inherited db alone.
                  auto other = Database::Open(path);
                  other->BeginTrans();
                  other->Execute("INSERT INTO Log (Who) VALUES ('gone')");
                  ::_exit(0);
                  // Not reached, but it gives the lambda the int result that InChild asks for.
                  return 0;
              }),
              0);
    EXPECT_EQ(CountRows(*db, "Log"), 0);
    db->Execute("INSERT INTO Log (Who) VALUES ('after')");  // and the lock is gone with it
}
}  // namespace
