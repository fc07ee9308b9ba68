// The writes of one pass of the service's loop commit together, before a
// control panel is told something, and never hold the write lock past the
// pass or while the pass only reads.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Database.h"
#include "GlobalsDatabase.h"
#include "PassWrites.h"
#include "RepositoryFixture.h"

namespace {
void AddGroup(const std::string& name) { Globals::ExecuteSQL("INSERT INTO Groups (GroupName) VALUES (?)", {name}); }

// The groups named "pass..." another connection sees (a control panel's view).
std::vector<std::string> SeenByAnotherConnection(const std::string& file) {
    Jet::Database::Options options;
    options.busyTimeoutMs = 100;
    auto other = Jet::Database::Open(file, options);
    std::vector<std::string> names;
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
    static int written = 0;
    try {
        other->Execute("INSERT INTO Groups (GroupName) VALUES (?)", {"other" + std::to_string(++written)});
    } catch (...) {
        return false;
    }
    return true;
}
}  // namespace

TEST_F(RepositoryFixture, APassesWritesAreSeenWhenItEndsOrWhenAPanelIsToldOfThem) {
    // The pass's transaction begins at its first write and commits at its
    // end, or before a notice goes to a panel.
    struct Case {
        const char* what;
        std::function<void()> duringPass;
        std::vector<std::string> seenDuringPass, seenAfterPass;
        bool othersMayWriteDuringPass;
    };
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
                 database.Rollback();
             });
             message([] { AddGroup("pass2"); });
         },
         {}, {"pass1", "pass2"}, false},
        {"a message left its group open",
         [&] {
             message([] { AddGroup("pass1"); });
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
        Globals::ExecuteSQL("DELETE FROM Groups WHERE GroupName LIKE 'pass%' OR GroupName LIKE 'other%'");
        {
            PassWrites pass;
            PassWrites nested;  // does nothing while the first is current
            c.duringPass();
            EXPECT_EQ(SeenByAnotherConnection(DatabaseFile()), c.seenDuringPass) << c.what;
            EXPECT_EQ(AnotherConnectionCanWrite(DatabaseFile()), c.othersMayWriteDuringPass) << c.what;
        }
        EXPECT_EQ(SeenByAnotherConnection(DatabaseFile()), c.seenAfterPass) << c.what;
        EXPECT_EQ(Globals::Database()->TransactionLevel(), 0) << c.what;
        EXPECT_TRUE(AnotherConnectionCanWrite(DatabaseFile())) << c.what;
    }
}

TEST_F(RepositoryFixture, WithoutAPassEveryWriteCommitsOnItsOwn) {
    OpenNewRepository();
    AddGroup("pass-alone");
    PassWrites::PanelNotified();
    PassWrites::MessageDone();
    EXPECT_EQ(SeenByAnotherConnection(DatabaseFile()), std::vector<std::string>{"pass-alone"});
    EXPECT_EQ(Globals::Database()->TransactionLevel(), 0);
}
