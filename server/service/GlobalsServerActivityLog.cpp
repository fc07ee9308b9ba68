#include "GlobalsServerActivityLog.h"

#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"

namespace GlobalsServer {
namespace {
Jet::Value NullIfZero(int32_t id) { return id == 0 ? Jet::Value{} : Jet::Value{int64_t{id}}; }
}  // namespace

void AddLogEntry(const std::string& LogText, int32_t LogEntryTypeID, int32_t FrontendID, int32_t WorkstationID,
                 int32_t UserID) {
    // The text log first: it keeps the line even when the database part fails.
    Globals::LogMessage(LogText);
    try {
        Globals::InitializeDatabase();
        // The row and the counter change together. The counter only has to move
        // with every entry and read 0 right after the log is cleared, so it is
        // incremented in place: counting the rows would cost a scan of the whole
        // log for every entry.
        auto& database = *Globals::Database();
        database.BeginTrans();
        try {
            Globals::ExecuteSQL(
                "INSERT INTO ActivityLog (LogTimeStamp, LogEntryTypeID, LogText, FrontendID, WorkstationID, UserID) "
                "VALUES (?, ?, ?, ?, ?, ?)",
                {Jet::Now(), int64_t{LogEntryTypeID}, LogText, NullIfZero(FrontendID), NullIfZero(WorkstationID),
                 NullIfZero(UserID)});
            Globals::ExecuteSQL("UPDATE Status SET ActivityLogEntryCount = COALESCE(ActivityLogEntryCount, 0) + 1");
            database.CommitTrans();
        } catch (...) {
            database.Rollback();
            throw;
        }
    } catch (...) {
        Globals::HandleError("GlobalsServer.AddLogEntry", false);
    }
}
}  // namespace GlobalsServer
