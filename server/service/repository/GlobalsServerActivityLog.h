#pragma once
// The activity log: the repository's record of what happened. Every entry is
// one row of ActivityLog and, written first, one line of the text log. After
// each entry the Status counter ActivityLogEntryCount has grown by one (it
// reads 0 once the control panel has cleared the log); the control panel
// watches it to reload its view.

#include <cstdint>
#include <string>

namespace GlobalsServer {
// Entry types (rows of ActivityLogEntryTypes); 0 has no row and marks the
// service's own start and stop entries.
namespace LogEntryType {
constexpr int32_t None = 0;
constexpr int32_t Error = 1;
constexpr int32_t WorkstationConnect = 2;  // "Workstation Connect/Disconnect"
constexpr int32_t UserLogon = 3;           // "User Logon/Logoff"
constexpr int32_t FrontendStart = 4;       // "Frontend Start/Stop"
constexpr int32_t FrontendAdd = 5;         // "Frontend Add/Remove"
constexpr int32_t FrontendChange = 6;      // "Frontend Change"
}  // namespace LogEntryType

// Writes one entry. The three ids are stored as Null when 0. A failure is
// reported and the caller carries on.
void AddLogEntry(const std::string& LogText, int32_t LogEntryTypeID, int32_t FrontendID, int32_t WorkstationID,
                 int32_t UserID);
}  // namespace GlobalsServer
