/*
 * Builds, for each table, the insert and update triggers that its sized text columns call for, and
 * compares their SQL with what the schema holds. Where the two differ, the trigger is dropped and,
 * if still wanted, created again. The comparison runs once without a lock, so an up-to-date file
 * costs only reads, and again inside the transaction that makes the changes.
 */
#include "SizeTriggers.h"

#include <sqlite3.h>

#include <utility>
#include <vector>

#include "Connection.h"
#include "Field.h"
#include "JetError.h"

namespace Jet {
namespace SizeTriggers {
namespace {
const char* const kSource = "Jet.SizeTriggers";

// The engine's refusal, with its number in front as the error mapping expects.
std::string RefusalLiteral() {
    // The text goes into the trigger's SQL as a quoted literal without escaping, so it must not
    // contain a single quote.
    return "'" + std::to_string(Err::FieldTooSmall) +
           " The field is too small to accept the amount of data you attempted to add. Try inserting or pasting "
           "less data.'";
}

struct Wanted {
    std::string name;
    std::string sql;  // empty: the trigger must not exist
};

// The two triggers a table should have, from its columns' declared sizes.
std::vector<Wanted> WantedTriggers(sqlite3* db, const std::string& table) {
    Statement info(db, "SELECT name, type FROM pragma_table_info(?)", kSource);
    info.Bind(1, table);
    std::string condition, columns;
    while (info.Step()) {
        const std::string declared = ToText(info.Column(1, ColumnKind::Plain));
        if (declared.find('(') == std::string::npos) continue;  // only sizes that were declared
        int type = 0, size = 0;
        Field::TypeOfDeclared(declared, type, size);
        if (type != FieldType::Text || size <= 0) continue;
        const std::string column = QuoteName(ToText(info.Column(0, ColumnKind::Plain)));
        // With sizes 10 and 20 on A and B this gives length(NEW.A) > 10 OR length(NEW.B) > 20,
        // names quoted. Exactly 10 characters pass, and so does a null, whose length is null and
        // not true.
        condition += (condition.empty() ? "" : " OR ") + std::string("length(NEW.") + column + ") > " +
                     std::to_string(size);
        columns += (columns.empty() ? "" : ", ") + column;
    }
    const std::string insertName = "Size " + table + " insert", updateName = "Size " + table + " update";
    // Without sized columns both names are still returned, so that triggers left from earlier
    // columns get dropped.
    if (condition.empty()) return {{insertName, ""}, {updateName, ""}};
    const std::string body = " WHEN " + condition + " BEGIN SELECT RAISE(ABORT, " + RefusalLiteral() + "); END";
    return {{insertName, "CREATE TRIGGER " + QuoteName(insertName) + " BEFORE INSERT ON " + QuoteName(table) + body},
            {updateName, "CREATE TRIGGER " + QuoteName(updateName) + " BEFORE UPDATE OF " + columns + " ON " +
                             QuoteName(table) + body}};
}

std::string ExistingTrigger(sqlite3* db, const std::string& name) {
    Statement query(db, "SELECT sql FROM sqlite_schema WHERE type = 'trigger' AND name = ?", kSource);
    query.Bind(1, name);
    // A missing trigger reads as empty, which equals the empty SQL of an unwanted one, so that
    // pair needs no change.
    return query.Step() ? ToText(query.Column(0, ColumnKind::Plain)) : std::string();
}

// SQLite keeps a trigger's text as it was written, so any change to the wording built above makes
// existing triggers count as different and be replaced.
std::vector<Wanted> Changes(sqlite3* db, const std::vector<std::string>& tables) {
    std::vector<Wanted> changes;
    for (const auto& table : tables)
        for (auto& wanted : WantedTriggers(db, table))
            if (ExistingTrigger(db, wanted.name) != wanted.sql) changes.push_back(std::move(wanted));
    return changes;
}

void Apply(Connection& connection, const std::vector<std::string>& tables) {
    sqlite3* db = connection.Handle(kSource);
    if (Changes(db, tables).empty()) return;
    // Another process opening the same file may be doing the same: decide
    // again under the write lock.
    const bool own = connection.m_transactionLevel == 0;
    // Inside a caller's transaction nothing is begun, committed or rolled back here; the changes
    // stand or fall with that transaction.
    if (own) connection.EndSharedRead();
    if (own) connection.Run("BEGIN IMMEDIATE", {}, kSource);
    try {
        for (const auto& change : Changes(db, tables)) {
            connection.Run("DROP TRIGGER IF EXISTS " + QuoteName(change.name), {}, kSource);
            if (!change.sql.empty()) connection.Run(change.sql, {}, kSource);
        }
        if (own) connection.Run("COMMIT", {}, kSource);
    } catch (...) {
        // SQLite ends the transaction itself on some errors, and a ROLLBACK would then fail and
        // hide the first error.
        if (own && !sqlite3_get_autocommit(db)) connection.Run("ROLLBACK", {}, kSource);
        throw;
    }
}
}  // namespace

void Ensure(Connection& connection) { Apply(connection, UserTableNames(connection.Handle(kSource), kSource)); }

void EnsureTable(Connection& connection, const std::string& table) { Apply(connection, {table}); }
}  // namespace SizeTriggers
}  // namespace Jet
