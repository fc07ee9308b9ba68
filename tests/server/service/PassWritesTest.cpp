// The writes of one pass of the service's loop commit together, before a
// control panel is told something, and never hold the write lock past the
// pass or while the pass only reads.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Database.h"
#include "GlobalsDatabase.h"
#include "GlobalsServerActivityLog.h"
#include "PassRowWrites.h"
#include "PassWrites.h"
#include "WriteGroup.h"
#include "RepositoryFixture.h"

namespace {
// Runs on the program's own connection, so inside a pass the row joins the pass's transaction.
// Names that begin with "pass" are the ones SeenByAnotherConnection reports and the case loop
// deletes.
void AddGroup(const std::string& name) { Globals::ExecuteSQL("INSERT INTO Groups (GroupName) VALUES (?)", {name}); }

// The groups named "pass..." another connection sees (a control panel's view).
std::vector<std::string> SeenByAnotherConnection(const std::string& file) {
    // The pass runs in this same thread and cannot let go of its lock while this call waits, so a
    // long wait would only slow the test.
    Jet::Database::Options options;
    options.busyTimeoutMs = 100;
    auto other = Jet::Database::Open(file, options);
    std::vector<std::string> names;
    // Ordering by GroupID lists the rows as they were inserted, so whole vectors can be compared.
    // The pattern also matches "pass-failed", so a rolled back row that got through would show up.
    other->ForEachRow("SELECT GroupName FROM Groups WHERE GroupName LIKE 'pass%' ORDER BY GroupID", {},
                      [&](const std::vector<Jet::Value>& row) {
                          names.push_back(Jet::ToText(row[0]));
                          return true;
                      });
    other->Close();
    return names;
}

// Whether another connection can write now (the pass holds no write lock).
bool AnotherConnectionCanWrite(const std::string& file) {
    Jet::Database::Options options;
    options.busyTimeoutMs = 100;
    auto other = Jet::Database::Open(file, options);
    // Counts on over the calls, so that each attempt inserts a new name. The "other" prefix keeps
    // these rows out of what SeenByAnotherConnection returns.
    static int written = 0;
    // The answer comes from a real insert, which stays in the table when it succeeds; a refused
    // one throws and means the lock is held.
    try {
        other->Execute("INSERT INTO Groups (GroupName) VALUES (?)", {"other" + std::to_string(++written)});
    } catch (...) {
        return false;
    }
    return true;
}
}  // namespace

// Each case runs its messages in a pass of its own, and a second connection looks at the table
// twice: while the pass still stands and after it has ended.
TEST_F(RepositoryFixture, APassesWritesAreSeenWhenItEndsOrWhenAPanelIsToldOfThem) {
    // The pass's transaction begins at its first write and commits at its
    // end, or before a notice goes to a panel.
    struct Case {
        const char* what;
        std::function<void()> duringPass;
        std::vector<std::string> seenDuringPass, seenAfterPass;
        // False where the pass still has an uncommitted write when duringPass returns, true where
        // it wrote nothing or has already committed.
        bool othersMayWriteDuringPass;
    };
    // Stands for one message of the service's loop: the work first, then MessageDone, which is
    // where a commit that had to wait for an open group can happen.
    const auto message = [](const std::function<void()>& work) {
        work();
        PassWrites::MessageDone();
    };
    const std::vector<Case> cases = {
        {"three messages, no panel told",
         [&] {
             message([] { AddGroup("pass1"); });
             message([] { AddGroup("pass2"); });
             message([] { AddGroup("pass3"); });
         },
         {}, {"pass1", "pass2", "pass3"}, false},
        {"a panel told of the second",
         [&] {
             message([] { AddGroup("pass1"); });
             message([] {
                 AddGroup("pass2");
                 PassWrites::PanelNotified();
             });
             // Comes after the notice has committed pass1 and pass2, so it begins a new
             // transaction: it is unseen until the pass ends, and the write lock is held again.
             message([] { AddGroup("pass3"); });
         },
         {"pass1", "pass2"}, {"pass1", "pass2", "pass3"}, false},
        {"a panel told while a message's group is open",
         [&] {
             message([] { AddGroup("pass1"); });
             message([] {
                 auto& database = *Globals::Database();
                 database.BeginTrans();
                 AddGroup("pass2");
                 // The message's own group is still open here, so the commit has to wait. That
                 // pass3 is seen as well shows it waits for MessageDone: a commit right at
                 // CommitTrans would leave pass3 in a new transaction, unseen as in the case
                 // before.
                 PassWrites::PanelNotified();
                 database.CommitTrans();
                 AddGroup("pass3");
             });
         },
         {"pass1", "pass2", "pass3"}, {"pass1", "pass2", "pass3"}, true},
        {"a message's own group failed",
         [&] {
             message([] { AddGroup("pass1"); });
             message([] {
                 auto& database = *Globals::Database();
                 database.BeginTrans();
                 AddGroup("pass-failed");
                 // Takes back only the message's group. pass1, written earlier in the same pass,
                 // stays pending and is committed with pass2 at the end.
                 database.Rollback();
             });
             message([] { AddGroup("pass2"); });
         },
         {}, {"pass1", "pass2"}, false},
        {"a message left its group open",
         [&] {
             message([] { AddGroup("pass1"); });
             // Neither CommitTrans nor MessageDone follows, so the end of the pass has to close
             // this level too; the TransactionLevel check after the pass would otherwise find it
             // open.
             Globals::Database()->BeginTrans();
             AddGroup("pass-open");
         },
         {}, {"pass1", "pass-open"}, false},
        {"messages that only read",
         [&] {
             message([] { Globals::GetSingleValueFromQuery("SELECT COUNT(*) FROM Groups", int64_t{0}); });
             message([] {});
         },
         {}, {}, true},
    };
    OpenNewRepository();
    for (const Case& c : cases) {
        // Clears the rows of the case before, including those AnotherConnectionCanWrite inserted.
        // It runs before the pass is made, so it commits at once and holds no lock during the
        // case.
        Globals::ExecuteSQL("DELETE FROM Groups WHERE GroupName LIKE 'pass%' OR GroupName LIKE 'other%'");
        {
            PassWrites pass;
            // Declared second and so destroyed first, while the outer pass is still current.
            PassWrites nested;  // does nothing while the first is current
            c.duringPass();
            EXPECT_EQ(SeenByAnotherConnection(DatabaseFile()), c.seenDuringPass) << c.what;
            EXPECT_EQ(AnotherConnectionCanWrite(DatabaseFile()), c.othersMayWriteDuringPass) << c.what;
        }
        EXPECT_EQ(SeenByAnotherConnection(DatabaseFile()), c.seenAfterPass) << c.what;
        // Zero shows that the pass left no transaction open on the program's connection, where
        // later writes would silently join it.
        EXPECT_EQ(Globals::Database()->TransactionLevel(), 0) << c.what;
        EXPECT_TRUE(AnotherConnectionCanWrite(DatabaseFile())) << c.what;
    }
}

TEST_F(RepositoryFixture, WithoutAPassEveryWriteCommitsOnItsOwn) {
    OpenNewRepository();
    AddGroup("pass-alone");
    // With no pass current these two calls have nothing to commit and must leave the connection as
    // it is; the row above is already committed.
    PassWrites::PanelNotified();
    PassWrites::MessageDone();
    EXPECT_EQ(SeenByAnotherConnection(DatabaseFile()), std::vector<std::string>{"pass-alone"});
    EXPECT_EQ(Globals::Database()->TransactionLevel(), 0);
}

// The rows a pass stamps again and again and its activity entries are kept
// until the pass ends (or a panel is told of a change): each row is written
// once with its last values, the entries in a few statements with one
// change of the counter; a failed group takes back what it kept; the work
// that waits for the pass's commit learns whether it committed.
namespace {
// One Users row as a second connection reads it. A lastWorkstation of 0 stands for NULL too, which
// is how the tests recognise a row not yet stamped.
struct Stamped {
    std::string lastSeen, fullName;
    int64_t lastWorkstation = 0;
};
Stamped UserSeenByAnotherConnection(const std::string& file, int64_t userID) {
    auto other = Jet::Database::Open(file);
    Stamped row;
    other->ForEachRow("SELECT LastTimeSeen, FullName, LastWorkstationID FROM Users WHERE UserID = ?", {userID},
                      [&](const std::vector<Jet::Value>& values) {
                          row.lastSeen = Jet::ToText(values[0]);
                          row.fullName = Jet::ToText(values[1]);
                          row.lastWorkstation = Jet::IsNull(values[2]) ? 0 : Jet::ToLong(values[2]);
                          return true;
                      });
    other->Close();
    return row;
}
// The tests pass texts without wildcards, so LIKE matches the whole LogText and counts just the
// entries of that text.
int64_t EntriesSeenByAnotherConnection(const std::string& file, const std::string& like) {
    auto other = Jet::Database::Open(file);
    int64_t count = 0;
    other->ForEachRow("SELECT COUNT(*) FROM ActivityLog WHERE LogText LIKE ?", {like},
                      [&](const std::vector<Jet::Value>& values) {
                          count = Jet::ToLong(values[0]);
                          return true;
                      });
    other->Close();
    return count;
}
// Sets two columns of one row in one call. Inside a pass, calls for the same table and key are
// merged column by column, and a later value replaces an earlier one.
void StampUser(int64_t userID, const char* lastSeen, int64_t workstation) {
    PassRowWrites::SetColumns("Users", "UserID", userID,
                              {{"LastTimeSeen", Jet::Date{lastSeen}}, {"LastWorkstationID", workstation}}, "test");
}
}  // namespace

TEST_F(RepositoryFixture, APassWritesTheRowsItStampsOnceAtItsEnd) {
    OpenNewRepository();
    Globals::ExecuteSQL("INSERT INTO Users (WindowsUsername, FullName) VALUES ('DOM\\a', 'A')");
    const int64_t user = Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT MAX(UserID) FROM Users", int64_t{0}));
    // COALESCE reads a counter that is still NULL as 0, so the difference taken after the pass
    // also holds for a new repository.
    const int64_t countBefore =
        Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT COALESCE(ActivityLogEntryCount, 0) FROM Status", int64_t{0}));
    {
        PassWrites pass;
        const uint64_t before = Jet::Statement::RunCount();
        // The first nine stamps carry one time and the tenth a later one, so the check after the
        // pass can tell the last value from the earlier ones.
        for (int i = 0; i < 10; ++i) StampUser(user, i < 9 ? "2026-01-01 10:00:00" : "2026-01-02 11:00:00", 7);
        // Another column of the same row: it has to join the kept stamp without pushing out
        // LastTimeSeen or LastWorkstationID.
        PassRowWrites::SetColumns("Users", "UserID", user, {{"FullName", std::string("A B")}}, "test");
        for (int i = 0; i < 45; ++i) GlobalsServer::AddLogEntry("kept entry", 3, 0, 0, 0);
        // Compared before the second connection reads, since RunCount is not tied to one
        // connection and those queries could raise it.
        EXPECT_EQ(Jet::Statement::RunCount(), before) << "nothing is written while the pass runs";
        EXPECT_EQ(UserSeenByAnotherConnection(DatabaseFile(), user).lastWorkstation, 0);
        EXPECT_EQ(EntriesSeenByAnotherConnection(DatabaseFile(), "kept entry"), 0);
    }
    const Stamped seen = UserSeenByAnotherConnection(DatabaseFile(), user);
    EXPECT_EQ(seen.lastSeen, "2026-01-02 11:00:00") << "the last value stands";
    EXPECT_EQ(seen.fullName, "A B");
    EXPECT_EQ(seen.lastWorkstation, 7);
    EXPECT_EQ(EntriesSeenByAnotherConnection(DatabaseFile(), "kept entry"), 45);
    const int64_t countAfter =
        Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT COALESCE(ActivityLogEntryCount, 0) FROM Status", int64_t{0}));
    EXPECT_EQ(countAfter - countBefore, 45) << "the counter moved by every entry";
    // Nothing may stay behind once the pass is over, or it would be written with a later pass.
    EXPECT_EQ(PassRowWrites::KeptRows(), 0u);
    EXPECT_EQ(PassRowWrites::KeptEntries(), 0u);
}

TEST_F(RepositoryFixture, APassesStatementsForItsStampsAndEntriesAreFew) {
    OpenNewRepository();
    Globals::ExecuteSQL("INSERT INTO Users (WindowsUsername) VALUES ('DOM\\a')");
    const int64_t user = Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT MAX(UserID) FROM Users", int64_t{0}));
    uint64_t runs = 0;
    {
        PassWrites pass;
        for (int i = 0; i < 10; ++i) StampUser(user, "2026-01-01 10:00:00", 7);
        for (int i = 0; i < 45; ++i) GlobalsServer::AddLogEntry("kept entry", 3, 0, 0, 0);
        // Taken as the last step inside the scope, so the difference below covers just what the
        // end of the pass runs.
        runs = Jet::Statement::RunCount();
    }
    runs = Jet::Statement::RunCount() - runs;
    // The transaction's begin and commit, the row's one UPDATE, the entries
    // in statements of 32, 8, 2, 2 and 1 rows, and the counter's UPDATE (and
    // its row's INSERT, where the repository had none).
    EXPECT_LE(runs, 2u + 1u + 5u + 2u);
}

TEST_F(RepositoryFixture, OutsideAPassStampsAndEntriesAreWrittenAtOnce) {
    OpenNewRepository();
    Globals::ExecuteSQL("INSERT INTO Users (WindowsUsername) VALUES ('DOM\\a')");
    const int64_t user = Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT MAX(UserID) FROM Users", int64_t{0}));
    StampUser(user, "2026-01-01 10:00:00", 7);
    GlobalsServer::AddLogEntry("at once", 3, 0, 0, 0);
    EXPECT_EQ(UserSeenByAnotherConnection(DatabaseFile(), user).lastWorkstation, 7);
    EXPECT_EQ(EntriesSeenByAnotherConnection(DatabaseFile(), "at once"), 1);
}

// Follows one user row through three stamps: 7 is kept by the pass, 8 is taken back with its
// group, and 9 is kept by a group that commits.
TEST_F(RepositoryFixture, AGroupThatFailsTakesBackWhatItKeptAndAPanelSeesWhatWasKept) {
    OpenNewRepository();
    Globals::ExecuteSQL("INSERT INTO Users (WindowsUsername) VALUES ('DOM\\a')");
    const int64_t user = Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT MAX(UserID) FROM Users", int64_t{0}));
    {
        PassWrites pass;
        StampUser(user, "2026-01-01 10:00:00", 7);
        GlobalsServer::AddLogEntry("kept entry", 3, 0, 0, 0);
        {
            WriteGroup group;
            StampUser(user, "2026-02-02 10:00:00", 8);
            GlobalsServer::AddLogEntry("taken back", 3, 0, 0, 0);
            // An ordinary statement beside the kept writes: the rollback has to undo this one in
            // the database and the other two in memory.
            Globals::ExecuteSQL("INSERT INTO Groups (GroupName) VALUES ('taken back')");
            group.Rollback();
        }
        {
            WriteGroup group;
            // Read after the group is made, so the comparison covers the stamp and the Commit. The
            // group's commit only hands its kept values to the pass; the UPDATE comes with the
            // notice below.
            const uint64_t before = Jet::Statement::RunCount();
            StampUser(user, "2026-03-03 10:00:00", 9);
            group.Commit();
            EXPECT_EQ(Jet::Statement::RunCount(), before) << "a group of kept writes runs no statement";
        }
        // Writes out what is kept and commits it while the pass is still running, so the checks
        // inside this scope already see the result.
        PassWrites::PanelNotified();
        EXPECT_EQ(UserSeenByAnotherConnection(DatabaseFile(), user).lastWorkstation, 9) << "a panel reads what was kept";
        EXPECT_EQ(EntriesSeenByAnotherConnection(DatabaseFile(), "kept entry"), 1);
    }
    // Checked after the pass has ended, because an entry wrongly still kept after the rollback
    // would have been written by then.
    EXPECT_EQ(EntriesSeenByAnotherConnection(DatabaseFile(), "taken back"), 0);
    EXPECT_EQ(Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT COUNT(*) FROM Groups WHERE GroupName = 'taken back'",
                                                           int64_t{0})),
              0);
    EXPECT_EQ(UserSeenByAnotherConnection(DatabaseFile(), user).lastSeen, "2026-03-03 10:00:00");
}

TEST_F(RepositoryFixture, WorkWaitingForThePassesCommitLearnsWhetherItCommitted) {
    OpenNewRepository();
    // Declared outside the passes because the callbacks store into it by reference, and one of
    // them runs while a pass is being destroyed.
    std::vector<bool> answers;
    const auto wait = [&] {
        return PassRowWrites::WaitForCommit([&](bool committed) { answers.push_back(committed); });
    };
    EXPECT_FALSE(wait()) << "no pass: nothing waits";
    {
        PassWrites pass;
        AddGroup("pass-login");
        EXPECT_TRUE(wait());
        // Empty shows two things: the callback refused outside a pass was not called, and the
        // accepted one is still waiting.
        EXPECT_TRUE(answers.empty());
    }
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(SeenByAnotherConnection(DatabaseFile()), std::vector<std::string>{"pass-login"});
    answers.clear();
    {
        PassWrites pass;
        AddGroup("pass-now");
        EXPECT_TRUE(wait());
        // Commits in the middle of the pass and answers the waiting work before it returns, so the
        // checks below need no end of the pass.
        PassRowWrites::CommitNow();
        EXPECT_EQ(answers, std::vector<bool>{true});
        EXPECT_EQ(SeenByAnotherConnection(DatabaseFile()), (std::vector<std::string>{"pass-login", "pass-now"}));
    }
    // Still a single answer: the end of the pass does not call a callback again that CommitNow has
    // already answered.
    EXPECT_EQ(answers, std::vector<bool>{true});
}
