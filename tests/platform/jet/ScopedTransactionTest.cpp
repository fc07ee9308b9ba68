// A transaction that writes join where the database takes one: how each way
// of ending it leaves the rows, a commit the engine refuses, a savepoint
// inside a transaction already open, and a database that takes none.
#include <gtest/gtest.h>

#include <functional>

#include "JetTestUtil.h"
#include "platform/jet/ScopedTransaction.h"
#include "support/TempDir.h"

namespace {
class ScopedTransactionTest : public ::testing::Test {
public:
    void SetUp() override {
        db = Jet::Database::Create(dir / "t.db");
        // A deferred reference is checked at the commit, which it makes fail.
        db->Execute("PRAGMA foreign_keys = ON");
        db->ExecuteScript(
            "CREATE TABLE Parents (ParentID INTEGER PRIMARY KEY);"
            "CREATE TABLE Rows (Name TEXT, ParentID INTEGER REFERENCES Parents (ParentID) DEFERRABLE INITIALLY "
            "DEFERRED);");
    }
    void Write(const std::string& name) { db->Execute("INSERT INTO Rows (Name) VALUES (?)", {name}); }
    void WriteOrphan() { db->Execute("INSERT INTO Rows (Name, ParentID) VALUES ('orphan', 7)"); }
    int64_t Rows() { return CountRows(*db, "SELECT * FROM Rows"); }
    // Another connection to the file that waits 50 ms for a writer's lock.
    std::shared_ptr<Jet::Database> Impatient() {
        Jet::Database::Options impatient;
        impatient.busyTimeoutMs = 50;
        return Jet::Database::Open(dir / "t.db", impatient);
    }

    TempDir dir;
    std::shared_ptr<Jet::Database> db;
};

TEST_F(ScopedTransactionTest, EachEndLeavesTheRowsItShould) {
    const struct {
        const char* what;
        std::function<void(ScopedTransactionTest&, Jet::ScopedTransaction&)> work;
        int64_t rowsKept;
        bool raises;
    } cases[] = {
        {"committed", [](auto& t, auto& writes) { t.Write("a"); writes.Commit(); }, 1, false},
        {"committed or rolled back", [](auto& t, auto& writes) { t.Write("a"); writes.CommitOrRollback(); }, 1, false},
        {"rolled back", [](auto& t, auto& writes) { t.Write("a"); writes.Rollback(); }, 0, false},
        {"left open", [](auto& t, auto&) { t.Write("a"); }, 0, false},
        {"a commit refused, then left", [](auto& t, auto& writes) {
             t.Write("a");
             t.WriteOrphan();
             writes.Commit();
         }, 0, true},
        {"a commit refused, so rolled back", [](auto& t, auto& writes) {
             t.Write("a");
             t.WriteOrphan();
             writes.CommitOrRollback();
         }, 0, false},
        {"ended twice", [](auto& t, auto& writes) {
             t.Write("a");
             writes.Commit();
             writes.Rollback();
             writes.CommitOrRollback();
         }, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db->Execute("DELETE FROM Rows");
        int raised = 0;
        {
            Jet::ScopedTransaction writes(db);
            EXPECT_TRUE(writes.Began());
            raised = JetErrorOf([&] { c.work(*this, writes); });
        }
        EXPECT_EQ(raised != 0, c.raises) << raised;
        EXPECT_EQ(db->TransactionLevel(), 0);
        EXPECT_EQ(Rows(), c.rowsKept);
    }
}

TEST_F(ScopedTransactionTest, InsideAnOpenTransactionItIsASavepoint) {
    db->BeginTrans();
    Write("outer");
    {
        Jet::ScopedTransaction writes(db);
        ASSERT_TRUE(writes.Began());
        EXPECT_EQ(db->TransactionLevel(), 2);
        Write("inner");
        writes.Rollback();
    }
    EXPECT_EQ(db->TransactionLevel(), 1);
    {
        Jet::ScopedTransaction writes(db);
        Write("kept");
        writes.Commit();
    }
    db->CommitTrans();
    EXPECT_EQ(CountRows(*db, "SELECT * FROM Rows WHERE Name IN ('outer', 'kept')"), 2);
    EXPECT_EQ(Rows(), 2);
}

TEST_F(ScopedTransactionTest, WithoutATransactionTheWritesGoOneByOne) {
    // Another connection holds the write lock past this one's wait.
    auto other = Jet::Database::Open(dir / "t.db");
    other->BeginTrans();
    auto waiting = Impatient();
    auto closed = Jet::Database::Open(dir / "t.db");
    closed->Close();
    for (const auto& database : {waiting, closed, std::shared_ptr<Jet::Database>()}) {
        Jet::ScopedTransaction writes(database);
        EXPECT_FALSE(writes.Began());
        EXPECT_EQ(JetErrorOf([&] {
                      writes.Commit();
                      writes.CommitOrRollback();
                      writes.Rollback();
                  }),
                  0);
    }
    EXPECT_EQ(waiting->TransactionLevel(), 0);
    other->Rollback();
    // Nothing was left open: the lock is free for a write of its own.
    waiting->Execute("INSERT INTO Rows (Name) VALUES ('alone')");
    EXPECT_EQ(Rows(), 1);
}
// A transaction deferred to the first write: reads take no write lock, the
// first write (or group) begins it, groups nest inside, and closing keeps
// the deferred writes but takes back a group left open.
TEST_F(ScopedTransactionTest, ADeferredTransactionBeginsAtTheFirstWrite) {
    auto other = Impatient();
    const auto otherCanWrite = [&] {
        return JetErrorOf([&] { other->Execute("INSERT INTO Parents DEFAULT VALUES"); }) == 0;
    };
    db->DeferTrans(true);
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(db->TransactionLevel(), 0) << "a read begins nothing";
    EXPECT_TRUE(otherCanWrite());

    Write("first");
    EXPECT_TRUE(db->DeferredTransOpen());
    EXPECT_EQ(db->TransactionLevel(), 1);
    EXPECT_FALSE(otherCanWrite()) << "the write lock is held from the first write";
    db->BeginTrans();
    Write("group");
    db->Rollback();
    EXPECT_EQ(db->TransactionLevel(), 1) << "a group nests inside the deferred transaction";
    EXPECT_EQ(CountRows(*other, "SELECT * FROM Rows"), 0) << "nothing is seen before the commit";
    db->CommitTrans();
    EXPECT_EQ(CountRows(*other, "SELECT * FROM Rows WHERE Name = 'first'"), 1);
    EXPECT_EQ(Rows(), 1);

    // Disarmed by its begin: the next write commits on its own.
    Write("alone");
    EXPECT_EQ(db->TransactionLevel(), 0);

    // A group begun first begins the deferred transaction beneath it.
    db->DeferTrans(true);
    db->BeginTrans();
    EXPECT_EQ(db->TransactionLevel(), 2);
    Write("kept");
    db->CommitTrans();
    db->BeginTrans();
    Write("open at close");
    db->Close();
    EXPECT_EQ(CountRows(*other, "SELECT * FROM Rows WHERE Name IN ('first', 'alone', 'kept')"), 3);
    EXPECT_EQ(CountRows(*other, "SELECT * FROM Rows"), 3);
    EXPECT_TRUE(otherCanWrite());
}

// The reads before a deferral's first write share one read transaction:
// they see the file as at the first of them, another process writes
// meanwhile, and the first write (after another's commit) begins at once
// and sees the latest rows.
TEST_F(ScopedTransactionTest, ADeferralsReadsShareOneReadTransactionUntilItsFirstWrite) {
    auto other = Impatient();
    db->DeferTrans(true);
    EXPECT_EQ(Rows(), 0);
    other->Execute("INSERT INTO Rows (Name) VALUES ('theirs')");
    EXPECT_EQ(Rows(), 0) << "the reads share the first one's view";
    EXPECT_EQ(db->TransactionLevel(), 0) << "a read begins no level";

    Write("mine");
    EXPECT_TRUE(db->DeferredTransOpen());
    EXPECT_EQ(Rows(), 2) << "the write's transaction sees what was committed before it";
    db->CommitDeferredTrans();
    EXPECT_EQ(CountRows(*other, "SELECT * FROM Rows"), 2);

    // Armed again: a new view from the next read; disarming ends it.
    EXPECT_EQ(Rows(), 2);
    other->Execute("INSERT INTO Rows (Name) VALUES ('later')");
    EXPECT_EQ(Rows(), 2);
    db->ReadAfresh();
    EXPECT_EQ(Rows(), 3) << "asked to read afresh";
    other->Execute("INSERT INTO Rows (Name) VALUES ('last')");
    db->DeferTrans(false);
    EXPECT_EQ(Rows(), 4);
    EXPECT_EQ(db->TransactionLevel(), 0);

    // A transaction begun by hand, or a script, ends the shared read first.
    db->DeferTrans(true);
    EXPECT_EQ(Rows(), 4);
    db->BeginTrans();
    Write("group");
    db->CommitTrans();
    db->CommitDeferredTrans();
    EXPECT_EQ(Rows(), 5);
    db->ExecuteScript("BEGIN; INSERT INTO Rows (Name) VALUES ('script'); COMMIT;");
    // A transaction statement run by hand while armed begins no shared read before it.
    db->Execute("BEGIN");
    EXPECT_EQ(Rows(), 6);
    db->Execute("COMMIT");
    db->DeferTrans(false);
    EXPECT_EQ(CountRows(*other, "SELECT * FROM Rows"), 6);
}

TEST_F(ScopedTransactionTest, ADeferredTransactionRefusedLeavesTheWritesOneByOne) {
    auto other = Jet::Database::Open(dir / "t.db");
    other->BeginTrans();
    auto waiting = Impatient();
    waiting->DeferTrans(true);
    EXPECT_NE(JetErrorOf([&] { waiting->Execute("INSERT INTO Rows (Name) VALUES ('refused')"); }), 0);
    EXPECT_FALSE(waiting->DeferredTransOpen());
    other->Rollback();
    waiting->Execute("INSERT INTO Rows (Name) VALUES ('alone')");
    EXPECT_EQ(waiting->TransactionLevel(), 0) << "the refusal disarmed the deferral";
    EXPECT_EQ(Rows(), 1);
}

// A group begun at its first write: one that writes nothing runs no
// statement at all; one that writes begins then (with every group waiting
// around it, outermost first) and ends as a group begun at once would, in
// each of its ends; a transaction begun inside it begins it first.
TEST_F(ScopedTransactionTest, AGroupBegunAtItsFirstWriteCostsNothingUntilThen) {
    using Begin = Jet::ScopedTransaction::Begin;
    const struct {
        const char* what;
        std::function<void(ScopedTransactionTest&, Jet::ScopedTransaction&, Jet::ScopedTransaction&)> work;
        int64_t rowsKept;
    } cases[] = {
        {"nothing written, committed", [](auto&, auto& outer, auto& inner) { inner.Commit(); outer.Commit(); }, 0},
        {"nothing written, rolled back", [](auto&, auto& outer, auto& inner) { inner.Rollback(); outer.Rollback(); }, 0},
        {"written inside, both committed", [](auto& t, auto& outer, auto& inner) {
             t.Write("a");
             inner.Commit();
             outer.Commit();
         }, 1},
        {"written inside, inner rolled back", [](auto& t, auto& outer, auto& inner) {
             t.Write("a");
             inner.Rollback();
             t.Write("b");
             outer.Commit();
         }, 1},
        {"written inside, outer rolled back", [](auto& t, auto& outer, auto& inner) {
             t.Write("a");
             inner.Commit();
             outer.Rollback();
         }, 0},
        {"written after the inner ended unwritten", [](auto& t, auto& outer, auto& inner) {
             inner.Rollback();
             t.Write("a");
             outer.Commit();
         }, 1},
        {"a transaction begun inside", [](auto& t, auto& outer, auto& inner) {
             t.db->BeginTrans();
             t.Write("a");
             t.db->CommitTrans();
             inner.Rollback();
             outer.Commit();
         }, 0},
        {"left open", [](auto& t, auto&, auto&) { t.Write("a"); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db->Execute("DELETE FROM Rows");
        Rows();  // the statements of the count are prepared before counting
        {
            Jet::ScopedTransaction outer(db, Begin::AtFirstWrite);
            Jet::ScopedTransaction inner(db, Begin::AtFirstWrite);
            EXPECT_TRUE(outer.Began());
            EXPECT_EQ(db->TransactionLevel(), 0) << "nothing begins before a write";
            const uint64_t before = Jet::Statement::RunCount();
            EXPECT_EQ(JetErrorOf([&] { c.work(*this, outer, inner); }), 0);
            if (std::string(c.what).rfind("nothing", 0) == 0) {
                EXPECT_EQ(Jet::Statement::RunCount(), before) << "a group that wrote nothing ran nothing";
            }
        }
        EXPECT_EQ(db->TransactionLevel(), 0);
        EXPECT_EQ(Rows(), c.rowsKept);
    }
}

TEST_F(ScopedTransactionTest, AGroupBegunAtItsFirstWriteNestsInAnOpenTransaction) {
    using Begin = Jet::ScopedTransaction::Begin;
    db->DeferTrans(true);
    {
        Jet::ScopedTransaction group(db, Begin::AtFirstWrite);
        EXPECT_EQ(db->TransactionLevel(), 0);
        Write("taken back");
        EXPECT_EQ(db->TransactionLevel(), 2) << "the deferred transaction, then the group inside it";
    }
    EXPECT_EQ(db->TransactionLevel(), 1);
    {
        Jet::ScopedTransaction group(db, Begin::AtFirstWrite);
        Write("kept");
        group.Commit();
    }
    db->CommitDeferredTrans();
    EXPECT_EQ(CountRows(*db, "SELECT * FROM Rows WHERE Name = 'kept'"), 1);
    EXPECT_EQ(Rows(), 1);
    // The deferred transaction committed under a group still waiting: the
    // group begins in the next one and still ends as a group.
    {
        Jet::ScopedTransaction group(db, Begin::AtFirstWrite);
        Write("then");
        db->CommitDeferredTrans();  // a group is open inside: nothing is committed
        EXPECT_EQ(db->TransactionLevel(), 2);
        group.Rollback();
    }
    db->CommitDeferredTrans();
    EXPECT_EQ(Rows(), 1);
}

TEST_F(ScopedTransactionTest, AGroupRefusedAtItsFirstWriteLeavesTheWritesOneByOne) {
    auto other = Jet::Database::Open(dir / "t.db");
    auto waiting = Impatient();
    Jet::ScopedTransaction group(waiting, Jet::ScopedTransaction::Begin::AtFirstWrite);
    other->BeginTrans();
    EXPECT_NE(JetErrorOf([&] { waiting->Execute("INSERT INTO Rows (Name) VALUES ('refused')"); }), 0);
    other->Rollback();
    waiting->Execute("INSERT INTO Rows (Name) VALUES ('alone')");
    EXPECT_EQ(waiting->TransactionLevel(), 0) << "the refused group was dropped";
    group.Rollback();
    EXPECT_EQ(Rows(), 1);
}
}  // namespace
