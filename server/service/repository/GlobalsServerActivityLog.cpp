#include "GlobalsServerActivityLog.h"

#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "PassRowWrites.h"
#include "UtilText.h"

namespace GlobalsServer {
namespace {
constexpr int32_t ErrorEntryType = 1;

Jet::Value NullIfZero(int32_t id) { return id == 0 ? Jet::Value{} : Jet::Value{int64_t{id}}; }
}  // namespace

void AddLogEntry(const std::string& LogText, int32_t LogEntryTypeID, int32_t FrontendID, int32_t WorkstationID,
                 int32_t UserID) {
    // Error reports span several lines; every other entry is one line, so
    // that text from a peer cannot start a line of its own.
    const bool report = LogEntryTypeID == ErrorEntryType;
    // The text log first: it keeps the line even when the database part fails.
    if (report)
        Globals::LogMultilineMessage(LogText);
    else
        Globals::LogMessage(LogText);
    // The report of a database that cannot be opened stays in the text log.
    if (Globals::DatabaseOpeningFailed()) return;
    // Within a pass of the service's loop the row waits for the pass's end,
    // with the pass's other entries (an error's report goes at once: the
    // report of a failure of the pass's writes must not wait for them).
    if (!report && PassRowWrites::KeepEntry({Jet::Now(), LogEntryTypeID, Util::EscapeForLog(LogText, report),
                                             FrontendID, WorkstationID, UserID}))
        return;
    try {
        Globals::InitializeDatabase();
        // The row and the counter change together. The counter only has to move
        // with every entry and read 0 right after the log is cleared, so it is
        // incremented in place: counting the rows would cost a scan of the whole
        // log for every entry. A repository without its Status row gets it here.
        auto& database = *Globals::Database();
        database.BeginTrans();
        try {
            Globals::ExecuteSQL(
                "INSERT INTO ActivityLog (LogTimeStamp, LogEntryTypeID, LogText, FrontendID, WorkstationID, UserID) "
                "VALUES (?, ?, ?, ?, ?, ?)",
                {Jet::Now(), int64_t{LogEntryTypeID}, Util::EscapeForLog(LogText, report), NullIfZero(FrontendID),
                 NullIfZero(WorkstationID), NullIfZero(UserID)});
            Globals::ExecuteSQL("UPDATE Status SET ActivityLogEntryCount = COALESCE(ActivityLogEntryCount, 0) + 1");
            if (database.RecordsAffected() == 0)
                Globals::ExecuteSQL("INSERT INTO Status (ActivityLogEntryCount) VALUES (1)");
            database.CommitTrans();
        } catch (...) {
            database.Rollback();
            throw;
        }
    } catch (...) {
        // While an error is being reported, a repository that cannot take the
        // entry (a full disk) is no second error: the report is in the text
        // log already, and the service must not end over it.
        if (Globals::ErrorDepth() > 0) {
            const ErrorRecord failure = Globals::CaptureError();
            Globals::LogMessage("Warning: The activity log entry could not be written: " + failure.Description);
            return;
        }
        Globals::HandleError("GlobalsServer.AddLogEntry", false);
    }
}
}  // namespace GlobalsServer
