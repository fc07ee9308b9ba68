/*
 * Turns failures into exceptions of one type that carry a number, a source and a description.
 * Raise throws an error whose number the caller already knows. RaiseFromSqlite starts from an
 * SQLite result code: the code picks the group, the extended code and the message text narrow it
 * down, and the matching number is passed on to Raise. Neither function returns.
 */
#include "JetError.h"

#include <sqlite3.h>

#include <cstdlib>
#include <utility>

namespace Jet {
// The description goes to the base class, so what() and Description() give the same text.
Error::Error(int32_t number, std::string source, const std::string& description)
    : std::runtime_error(description), m_number(number), m_source(std::move(source)) {}

void Raise(int32_t number, const std::string& source, const std::string& description) {
    throw Error(number, source, description);
}

namespace {
bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The name between the first pair of quotes of an SQLite message, or the text after "table: ".
std::string NameIn(const std::string& message, const char* prefix) {
    // Gives all that follows the prefix up to the end of the message, or an empty string when the
    // prefix is absent.
    const auto at = message.find(prefix);
    if (at == std::string::npos) return {};
    return message.substr(at + std::char_traits<char>::length(prefix));
}
}  // namespace

// Call this before anything else runs on the same connection, because SQLite keeps only the
// message of its latest call. Without a connection the text comes from the code alone.
void RaiseFromSqlite(sqlite3* db, int rc, const std::string& source) {
    const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int extended = db ? sqlite3_extended_errcode(db) : rc;
    // The low byte is the primary code, so extended codes land in the same case: 2067 (unique
    // constraint) gives 19, SQLITE_CONSTRAINT.
    switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
        if (extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY)
            Raise(Err::DuplicateKey, source,
                  "The changes you requested to the table were not successful because they would create "
                  "duplicate values in the index, primary key, or relationship. (" + message + ")");
        // SQLite writes "NOT NULL constraint failed: T.Name", so the name shown to the user is
        // "T.Name".
        if (extended == SQLITE_CONSTRAINT_NOTNULL)
            Raise(Err::FieldRequired, source,
                  "The field '" + NameIn(message, "failed: ") +
                      "' cannot contain a Null value because the Required property for this field is set to "
                      "True.");
        if (extended == SQLITE_CONSTRAINT_CHECK && Contains(message, "AllowZeroLength "))
            Raise(Err::ZeroLengthString, source,
                  "Field '" + NameIn(message, "AllowZeroLength ") + "' cannot be a zero-length string.");
        // Relations are kept by triggers whose messages begin with the error number.
        if (extended == SQLITE_CONSTRAINT_TRIGGER && message.size() > 5 && message[4] == ' ') {
            // "3200 Some text" gives the number 3200 and the description "Some text". A number
            // outside the three below is not taken over and ends as Reserved.
            const int number = std::atoi(message.substr(0, 4).c_str());
            if (number == Err::RelatedRecords || number == Err::RelatedRecordRequired || number == Err::FieldTooSmall)
                Raise(number, source, message.substr(5));
        }
        Raise(Err::Reserved, source, message);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        Raise(Err::Locked, source, "Could not update; currently locked. (" + message + ")");
    case SQLITE_READONLY:
        Raise(Err::ReadOnly, source, "Cannot update. Database or object is read-only. (" + message + ")");
    case SQLITE_PERM:
    case SQLITE_AUTH:
        Raise(Err::CannotOpen, source, "Permission denied. (" + message + ")");
    case SQLITE_CANTOPEN:
        Raise(Err::CouldNotLock, source, "Could not lock file. (" + message + ")");
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        Raise(Err::UnrecognizedFormat, source, "Unrecognized database format. (" + message + ")");
    case SQLITE_IOERR:
    case SQLITE_FULL:
        Raise(Err::DiskError, source, "Disk or network error. (" + message + ")");
    case SQLITE_ERROR:
        // SQLITE_ERROR covers many failures that only the wording tells apart, so these tests
        // depend on SQLite's English messages.
        if (Contains(message, "no such table"))
            Raise(Err::TableNotFound, source,
                  "The database engine cannot find the input table or query '" + NameIn(message, "table: ") +
                      "'.");
        if (Contains(message, "no such column"))
            Raise(Err::TooFewParameters, source,
                  "Too few parameters. Expected 1. (" + message + ")");
        if (Contains(message, "syntax error") || Contains(message, "incomplete input"))
            Raise(Err::InvalidStatement, source, "Invalid SQL statement. (" + message + ")");
        if (Contains(message, "already exists"))
            Raise(Err::AlreadyExists, source, message);
        if (Contains(message, "duplicate column"))
            Raise(Err::AlreadyExists, source, message);
        // Wording not recognised above keeps SQLite's own text under the general number.
        Raise(Err::Reserved, source, message);
    default:
        Raise(Err::Reserved, source, message);
    }
}
}  // namespace Jet
