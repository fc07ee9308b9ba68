#include "GlobalsServerActivityLog.h"

#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"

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
        // A plain insert: the log may hold many rows, and none of them is needed here.
        Globals::ExecuteSQL(
            "INSERT INTO ActivityLog (LogTimeStamp, LogEntryTypeID, LogText, FrontendID, WorkstationID, UserID) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {Jet::Now(), int64_t{LogEntryTypeID}, LogText, NullIfZero(FrontendID), NullIfZero(WorkstationID),
             NullIfZero(UserID)});
        const Jet::Value rows = Globals::GetSingleValueFromQuery("SELECT COUNT(*) FROM ActivityLog", int64_t{0});
        SetActivityLogEntryCount(static_cast<int32_t>(Jet::ToLong(rows)));
    } catch (...) {
        Globals::HandleError("GlobalsServer.AddLogEntry", false);
    }
}
}  // namespace GlobalsServer
