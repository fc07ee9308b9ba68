// The activity log: the text-log line first, ids of 0 stored as Null, the
// Status counter.
#include "GlobalsServerActivityLog.h"
#include "GlobalsState.h"
#include "RepositoryFixture.h"

namespace {
// Holds the three id columns as raw Jet::Value rather than numbers, so a Null column can be told
// from a stored 0. The defaulted comparison goes member by member, which lets a test check a whole
// row in one EXPECT_EQ.
struct Ids {
    Jet::Value frontend, workstation, user;
    bool operator==(const Ids&) const = default;
};

Ids LastEntryIds() {
    // The newest entry is the one with the highest LogEntryID. The column order must match the
    // member order of Ids, because the result is filled by position. A row must exist, as the
    // fields are read without a check.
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
    // Each id is judged on its own: 12, 0, 7 must be stored as 12, Null, 7. The last text carries
    // quotes and SQL, and must come back unchanged as plain text.
    const std::vector<Case> cases = {
        {"Service started", 0, 0, 0, 0, {Jet::Value{}, Jet::Value{}, Jet::Value{}}},
        {"Frontend Sales started", 4, 12, 0, 7, {int64_t{12}, Jet::Value{}, int64_t{7}}},
        {"Workstation DESK01 connected", 2, 0, 3, 0, {Jet::Value{}, int64_t{3}, Jet::Value{}}},
        {"O'Brien's 'frontend'); DROP TABLE ActivityLog; --", 6, 1, 2, 3, {int64_t{1}, int64_t{2}, int64_t{3}}},
    };
    for (const auto& c : cases) {
        // Taking the count first limits the comparison to the lines this one call writes, so
        // messages from opening the repository or from earlier cases do not count.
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
    // The change came through another connection, so a count remembered from the two entries above
    // would fail here.
    EXPECT_EQ(GlobalsServer::GetActivityLogEntryCount(), 0);
    GlobalsServer::AddLogEntry("after clearing", 0, 0, 0, 0);
    EXPECT_GT(GlobalsServer::GetActivityLogEntryCount(), 0);
    // Clearing left the Status row in place with 0, so the next entry must raise that row to 1 and
    // not insert a second one.
    EXPECT_EQ(Jet::ToLong(panel->OpenRecordset("Status")->Field("ActivityLogEntryCount")), 1);
    EXPECT_EQ(Long("SELECT COUNT(*) FROM Status"), 1);
}

TEST_F(RepositoryFixture, ActivityLogWritesTheTextLineEvenWhenTheDatabaseRefuses) {
    OpenNewRepository();
    Globals::ExecuteSQL("DROP TABLE ActivityLog");
    const size_t before = LogMessages().size();
    GlobalsServer::AddLogEntry("Service stopping", 0, 0, 0, 0);  // reports, does not raise
    const auto lines = LogMessagesSince(before);
    // One line for the entry and at least one for the failure. This has to be an ASSERT, since
    // front() on an empty vector is undefined.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "Service stopping");
    bool reported = false;
    for (const auto& line : lines)
        if (line.find("GlobalsServer.AddLogEntry") != std::string::npos) reported = true;
    EXPECT_TRUE(reported);
}

TEST_F(RepositoryFixture, ActivityLogCounterMovesWithTheFirstEntryOfANewRepository) {
    // A new repository has no Status row yet; the first entry makes it, and
    // the counter is read only after that entry.
    OpenNewRepository();
    GlobalsServer::AddLogEntry("first", 0, 0, 0, 0);
    EXPECT_EQ(GlobalsServer::GetActivityLogEntryCount(), 1);
    EXPECT_EQ(Long("SELECT COUNT(*) FROM Status"), 1);
}

TEST_F(RepositoryFixture, ActivityEntriesFromPeersStayOneLine) {
    OpenNewRepository();
    struct Case {
        std::string text;
        int32_t type;
        std::string stored;
    };
    // Control characters become visible escapes, so a peer cannot begin a line of its own. In the
    // bad byte case, C3 opens a two-byte UTF-8 sequence but 28 cannot continue it: C3 turns into
    // U+FFFD (EF BF BD) and 28 stays as "(". For type 1 the CR LF pairs survive, while a lone LF
    // is still escaped.
    const std::vector<Case> cases = {
        {"Workstation connected: A\r\n2026-01-01 00:00:00 [Server Service 1] forged", 2,
         "Workstation connected: A\\r\\n2026-01-01 00:00:00 [Server Service 1] forged"},
        {"Workstation connected: tab\there\x1b[31m", 2, "Workstation connected: tab\\there\\x1B[31m"},
        {"Workstation connected: bad \xC3\x28 byte", 2, "Workstation connected: bad \xEF\xBF\xBD( byte"},
        // Error reports keep their own line breaks.
        {"Error 0x00000005\r\n\r\nFailed\nhere", 1, "Error 0x00000005\r\n\r\nFailed\\nhere"},
    };
    for (const auto& c : cases) {
        const size_t before = LogMessages().size();
        GlobalsServer::AddLogEntry(c.text, c.type, 0, 0, 0);
        EXPECT_EQ(Jet::ToText(Single("SELECT LogText FROM ActivityLog ORDER BY LogEntryID DESC LIMIT 1")), c.stored);
        const auto lines = LogMessagesSince(before);
        if (c.type == 1) {
            EXPECT_EQ(lines.size(), 1u) << "the report's first line";
        } else {
            // The text log must show the same escaped form as the database, not the raw input.
            EXPECT_EQ(lines, std::vector<std::string>{c.stored});
        }
    }
}

TEST_F(RepositoryFixture, ActivityLogThatCannotBeWrittenDuringAReportDoesNotEndTheService) {
    OpenNewRepository();
    // The statement runs in a child process, so the closed database, the service mode and the hook
    // do not reach other tests. Exit code 4 means both calls returned but the error depth did not
    // get back to 0.
    EXPECT_EXIT(
        {
            Globals::ServiceMode() = true;
            Globals::Hooks().AddLogEntry = [](const std::string& text, int type) {
                // Through this hook a report writes an activity entry itself, so with the database
                // closed the write fails while the first error is still being reported.
                GlobalsServer::AddLogEntry(text, type, 0, 0, 0);
            };
            // The repository refuses every write, as on a full disk.
            Globals::Database()->Close();
            ErrorRecord record;
            record.Number = 3043;
            record.Source = "Test";
            record.Description = "Disk or network error.";
            Globals::ReportError("Test.Work", record);
            GlobalsServer::AddLogEntry("Workstation connected: X", 2, 0, 0, 0);
            std::exit(Globals::ErrorDepth() == 0 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
    // The child's memory is gone by now; its log file is what remains to show how the failure was
    // handled.
    const std::string log = ReadFileText(root / "server.log");
    EXPECT_EQ(log.find("Service terminating due to above error"), std::string::npos) << log;
    EXPECT_NE(log.find("Warning: The activity log entry could not be written: "), std::string::npos) << log;
}
