#pragma once
// The database room: the program's one database (GlobalsDatabase).
//
// The program's one database: opened lazily by its first user, created from
// the template beside the executable when missing, upgraded by the program's
// UpdateDatabaseFormat hook at every opening, and kept open (with its one
// Settings row) until CloseDatabase, ShutdownDatabase or the end of the
// process. Every procedure except IsDatabaseOpen, CloseDatabase and
// ShutdownDatabase opens the database first.
//
// Statements take their values as bound parameters ("... WHERE ID = ?",
// {id}); SQL is written in SQLite's dialect (LIMIT n, 1 for true, dates as
// bound values). Values are the database layer's Jet::Value.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/jet/Database.h"
#include "platform/jet/JetError.h"

namespace Globals {
// Process-wide state: none until first use and after closing.
std::shared_ptr<Jet::Database>& Database();
std::shared_ptr<Jet::Recordset>& SettingsRecordset();

// The executable's folder + its name without extension + "Template.mdb".
std::string TemplateDatabasePath();
// The program's state folder (Places::State(): /var/lib/access-tessaly/
// installed, the executable's own folder in a development run) + the
// executable's name without extension + ".mdb".
std::string LocalDatabasePath();
// Makes the database file "to" a copy of the template (its folder made where
// missing, reached with no link on the way), under a temporary name nobody
// can foretell, linked into place when complete; one that another process
// put there meanwhile is kept. Raises when it cannot be made.
void CopyTemplate(const std::string& templatePath, const std::string& to);

void InitializeDatabase();
bool IsDatabaseOpen();
// True while the report of a failed opening of the database is written: a
// writer of that report (the activity log) must not try to open it again,
// which would fail, and report, a second time.
bool DatabaseOpeningFailed();
std::shared_ptr<Jet::Recordset> OpenRecordset(const std::string& sql, const Jet::Params& params = {});
void ExecuteSQL(const std::string& sql, const Jet::Params& params = {});
// Hands each row of a SELECT to row as it is stepped, keeping none (for
// reading more rows than a recordset should hold at once).
void ForEachRow(const std::string& sql, const std::function<void(const std::vector<Jet::Value>& values)>& row);
// The first column of every row as 32-bit integers, in row order, duplicates kept.
std::vector<int32_t> GetRecordsetAsLongVector(const std::string& sql, const Jet::Params& params = {});
// The first column of the first row, or defaultValue when there is no row or it is Null.
Jet::Value GetSingleValueFromQuery(const std::string& sql, const Jet::Value& defaultValue,
                                   const Jet::Params& params = {});
Jet::Value GetSettingValue(const std::string& fieldName);
void SetSettingValue(const std::string& fieldName, const Jet::Value& value);
int32_t GetDatabaseVersion();
void SetDatabaseVersion(int32_t version);
void ForceDBRefresh();
// Hands back the memory the database keeps between passes (its page cache
// and the blocks kept for its writes) when it is open; for an idle program.
void ReleaseDatabaseMemory();
void CloseDatabase();
void ShutdownDatabase();

// Adds a field to a table definition as the schema upgrades need it.
// fieldType is the engine's type number; 16 means a Long with automatic numbering.
Jet::Field AddField(Jet::TableDef& tableDef, const std::string& name, int32_t fieldType, int32_t size,
                    bool required, bool allowZeroLength, const Jet::Value& defaultValue, int32_t ordinal,
                    bool ordinalRelative, bool createIndex, bool unique);
void SetUnicodeCompression(Jet::Field& field);
}  // namespace Globals
