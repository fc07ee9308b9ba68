// The activity log: the text-log line first, ids of 0 stored as Null, the
// Status counter.
#include "GlobalsServerActivityLog.h"
#include "RepositoryFixture.h"

namespace {
struct Ids {
    Jet::Value frontend, workstation, user;
    bool operator==(const Ids&) const = default;
};

Ids LastEntryIds() {
    auto rs = Globals::OpenRecordset(
        "SELECT FrontendID, WorkstationID, UserID FROM ActivityLog ORDER BY LogEntryID DESC LIMIT 1");
    return {rs->Field(0), rs->Field(1), rs->Field(2)};
}
}  // namespace

TEST_F(RepositoryFixture, ActivityLogEntriesStoreTheirTypeTextAndIdsWithNullForZero) {
    OpenNewRepository();
    struct Case {
        std::string text;
        int32_t type, frontend, workstation, user;
        Ids stored;
    };
    const std::vector<Case> cases = {
        {"Service started", 0, 0, 0, 0, {Jet::Value{}, Jet::Value{}, Jet::Value{}}},
        {"Frontend Sales started", 4, 12, 0, 7, {int64_t{12}, Jet::Value{}, int64_t{7}}},
        {"Workstation DESK01 connected", 2, 0, 3, 0, {Jet::Value{}, int64_t{3}, Jet::Value{}}},
        {"O'Brien's 'frontend'); DROP TABLE ActivityLog; --", 6, 1, 2, 3, {int64_t{1}, int64_t{2}, int64_t{3}}},
    };
    for (const auto& c : cases) {
        const size_t before = LogMessages().size();
        GlobalsServer::AddLogEntry(c.text, c.type, c.frontend, c.workstation, c.user);
        EXPECT_EQ(LogMessagesSince(before), std::vector<std::string>{c.text});
        EXPECT_EQ(LastEntryIds(), c.stored) << c.text;
        auto rs = Globals::OpenRecordset(
            "SELECT LogEntryTypeID, LogText, LogTimeStamp FROM ActivityLog ORDER BY LogEntryID DESC LIMIT 1");
        EXPECT_EQ(Jet::ToLong(rs->Field(0)), c.type);
        EXPECT_EQ(Jet::ToText(rs->Field(1)), c.text);
        EXPECT_EQ(Jet::ToText(rs->Field(2)).size(), 19u);  // "yyyy-mm-dd HH:nn:ss"
    }
}

TEST_F(RepositoryFixture, ActivityLogCounterGrowsByOneAndReadsZeroAfterClearing) {
    OpenNewRepository();
    EXPECT_EQ(GlobalsServer::GetActivityLogEntryCount(), 0);
    GlobalsServer::AddLogEntry("first", 0, 0, 0, 0);
    const int32_t first = GlobalsServer::GetActivityLogEntryCount();
    GlobalsServer::AddLogEntry("second", 0, 0, 0, 0);
    EXPECT_EQ(GlobalsServer::GetActivityLogEntryCount(), first + 1);

    // The control panel clears the log in a process of its own.
    auto panel = Jet::Database::Open(DatabaseFile());
    panel->Execute("DELETE FROM ActivityLog");
    panel->Execute("UPDATE Status SET ActivityLogEntryCount = ?", {int64_t{0}});
    EXPECT_EQ(GlobalsServer::GetActivityLogEntryCount(), 0);
    GlobalsServer::AddLogEntry("after clearing", 0, 0, 0, 0);
    EXPECT_GT(GlobalsServer::GetActivityLogEntryCount(), 0);
    EXPECT_EQ(Jet::ToLong(panel->OpenRecordset("Status")->Field("ActivityLogEntryCount")), 1);
    EXPECT_EQ(Long("SELECT COUNT(*) FROM Status"), 1);
}

TEST_F(RepositoryFixture, ActivityLogWritesTheTextLineEvenWhenTheDatabaseRefuses) {
    OpenNewRepository();
    Globals::ExecuteSQL("DROP TABLE ActivityLog");
    const size_t before = LogMessages().size();
    GlobalsServer::AddLogEntry("Service stopping", 0, 0, 0, 0);  // reports, does not raise
    const auto lines = LogMessagesSince(before);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "Service stopping");
    bool reported = false;
    for (const auto& line : lines)
        if (line.find("GlobalsServer.AddLogEntry") != std::string::npos) reported = true;
    EXPECT_TRUE(reported);
}
