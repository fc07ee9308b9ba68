/*
 * Supplies the table names and SQL statements the lists read from. Left joins add names from
 * related tables without dropping rows that have no match.
 */
#include "PanelRecordSources.h"

namespace PanelRecordSources {
std::string Frontends() { return "Frontends"; }

std::string Groups() { return "Groups"; }

std::string Users() {
    // A user without a matching workstation still appears, with a Null ComputerName.
    return "SELECT Users.*, Workstations.ComputerName FROM Users LEFT JOIN Workstations ON "
           "Users.LastWorkstationID = Workstations.WorkstationID ORDER BY LastTimeSeen";
}

std::string Workstations() {
    return "SELECT Workstations.*, Users.WindowsUsername FROM Workstations LEFT JOIN Users ON "
           "Workstations.LastUserID = Users.UserID ORDER BY LastConnected";
}

std::string ActivityLog(bool limitToLast100) {
    std::string sql =
        "SELECT ActivityLog.*, Frontends.FrontendName, Users.WindowsUsername AS UserName, "
        "Workstations.ComputerName AS WorkstationName FROM ((ActivityLog LEFT JOIN Frontends ON "
        "ActivityLog.FrontendID = Frontends.FrontendID) LEFT JOIN Users ON ActivityLog.UserID = Users.UserID) "
        "LEFT JOIN Workstations ON ActivityLog.WorkstationID = Workstations.WorkstationID";
    // The condition keeps the joins to the last 200 entry numbers before the limit applies.
    if (limitToLast100) sql += " WHERE LogEntryID > (SELECT Max(LogEntryId) FROM ActivityLog)-200";
    sql += " ORDER BY LogEntryId DESC";
    // If the highest entry number is 1000, the condition keeps 801 to 1000 and this takes the
    // newest 100 of them; gaps in the numbering can leave fewer.
    if (limitToLast100) sql += " LIMIT 100";
    return sql;
}
}  // namespace PanelRecordSources
