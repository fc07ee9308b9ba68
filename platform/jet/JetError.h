#pragma once
// The failures of the database layer, numbered as the programs expect them
// (the numbers the calling code tests for and the error hints look up).

#include <cstdint>
#include <stdexcept>
#include <string>

struct sqlite3;

namespace Jet {
namespace Err {
constexpr int32_t NoCurrentRecord = 3021;           // no current record
constexpr int32_t UpdateWithoutEdit = 3020;         // Update or CancelUpdate without AddNew or Edit
constexpr int32_t DuplicateKey = 3022;              // duplicate value in a unique index or key
constexpr int32_t TableExists = 3010;               // a table of that name exists
constexpr int32_t FileNotFound = 3024;              // database file missing
constexpr int32_t ReadOnly = 3027;                  // database or object is read-only
constexpr int32_t NoTransaction = 3034;             // commit or rollback without a transaction
constexpr int32_t DiskError = 3043;                 // disk or I/O error
constexpr int32_t CouldNotLock = 3050;              // the folder does not allow the lock files
constexpr int32_t CannotOpen = 3051;                // no permission on the file
constexpr int32_t TooFewParameters = 3061;          // a name in the statement is not a column
constexpr int32_t TableNotFound = 3078;             // no such table or query
constexpr int32_t InvalidStatement = 3129;          // SQL syntax
constexpr int32_t FieldTooSmall = 3163;             // a text longer than its column's declared size
constexpr int32_t FieldNotUpdatable = 3164;         // a computed column
constexpr int32_t RecordDeleted = 3167;             // the row is gone
constexpr int32_t InvalidBookmark = 3159;           // not a bookmark of this recordset
constexpr int32_t RelatedRecords = 3200;            // a relation forbids deleting or changing the key
constexpr int32_t RelatedRecordRequired = 3201;     // a relation requires a row in the primary table
constexpr int32_t Locked = 3218;                    // could not update; currently locked
constexpr int32_t InvalidOperation = 3219;          // not allowed on this object
constexpr int32_t ItemNotFound = 3265;              // no such field, index, table or relation
constexpr int32_t PropertyNotFound = 3270;          // no such property
constexpr int32_t FieldRequired = 3314;             // Null in a required field
constexpr int32_t ZeroLengthString = 3315;          // "" in a field that does not allow it
constexpr int32_t UnrecognizedFormat = 3343;        // not a database file
constexpr int32_t AlreadyExists = 3367;             // an object of that name is in the collection
constexpr int32_t ObjectClosed = 3420;              // the database or recordset is closed
constexpr int32_t Reserved = 3000;                  // any other engine failure
}  // namespace Err

class Error : public std::runtime_error {
public:
    Error(int32_t number, std::string source, const std::string& description);
    int32_t Number() const noexcept { return m_number; }
    // "Jet.Database", "Jet.Recordset", "Jet.TableDef" ...
    const std::string& Source() const noexcept { return m_source; }
    std::string Description() const { return what(); }

private:
    int32_t m_number;
    std::string m_source;
};

[[noreturn]] void Raise(int32_t number, const std::string& source, const std::string& description);
// Turns the connection's last SQLite failure (code rc) into the layer's error.
[[noreturn]] void RaiseFromSqlite(sqlite3* db, int rc, const std::string& source);
}  // namespace Jet
