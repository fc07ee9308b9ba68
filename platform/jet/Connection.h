#pragma once
// One open SQLite connection, shared by a Database and everything opened from
// it (recordsets, table definitions). Owns the sqlite3 handle; closing it
// leaves every object that shares it reporting "closed" (3420).
// Also the statement helpers: prepare, bind Values, read Values.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "JetValue.h"

struct sqlite3;
struct sqlite3_stmt;

namespace Jet {
// How a column's declared type asks its values to be read.
enum class ColumnKind { Plain, YesNo, DateTime };
ColumnKind KindOfDeclaredType(const char* declaredType);
class Connection;

// A prepared statement, finalized with its owner.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql, const std::string& source);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Bind(const Params& params);
    void Bind(int index, const Value& value);  // 1-based
    // Steps once: true while a row is ready; raises the mapped error on failure.
    bool Step();
    void Reset();
    int ColumnCount() const;
    Value Column(int index, ColumnKind kind) const;
    ColumnKind DeclaredKind(int index) const;
    sqlite3_stmt* Handle() const { return m_stmt; }
    void SetSource(const std::string& source) { m_source = source; }
    // Statements run by this process so far, prepared anew or taken from a
    // connection's cache (for benchmarks and diagnostics).
    static uint64_t RunCount();
    // Told the text of every statement run from now on (none: nothing is
    // told); for benchmarks that say which statements a piece of work runs.
    using RunObserver = void (*)(const std::string& sql);
    static void ObserveRuns(RunObserver observer);

    bool m_leased = false;  // in use from the connection's cache
    Connection* m_owner = nullptr;  // the connection that prepared it (its deferred transaction)

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
    std::string m_source;
};

// A statement of the connection's cache, lent for one use: it is reset and
// its bindings cleared when the lease ends. A text already lent out (run
// while another statement of the same text is open) gets a statement of its own.
class StatementLease {
public:
    StatementLease(Statement* cached, std::unique_ptr<Statement> own);
    ~StatementLease();
    StatementLease(StatementLease&& other) noexcept;
    StatementLease(const StatementLease&) = delete;
    StatementLease& operator=(const StatementLease&) = delete;
    StatementLease& operator=(StatementLease&&) = delete;
    Statement& operator*() const { return *m_statement; }
    Statement* operator->() const { return m_statement; }

private:
    Statement* m_statement;
    std::unique_ptr<Statement> m_own;
};

// What opening a recordset learns about its statement, kept per statement text.
struct RecordsetShape {
    std::string select;      // the statement as run, with the row identity first when updatable
    bool withRowid = false;
    std::string table;       // the one table of an updatable recordset
    std::string autoColumn;  // its automatically numbered key
};

class Connection {
public:
    Connection(sqlite3* db, std::string path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The handle; raises 3420 when the connection was closed.
    sqlite3* Handle(const std::string& source) const;
    bool IsOpen() const { return m_db != nullptr; }
    void Close();
    const std::string& Path() const { return m_path; }

    // Runs a statement to its end; returns the number of rows it changed.
    int64_t Run(const std::string& sql, const Params& params, const std::string& source);
    // A prepared statement of this text, from the cache (statements are
    // prepared once per connection, not at every use).
    StatementLease Prepare(const std::string& sql, const std::string& source);
    // Lets go of what the connection keeps from use to use: the cached
    // statements not in use (prepared again at their next run) and the
    // pages of its page cache that no statement holds.
    void ReleaseMemory();
    // The shape learnt for a recordset's statement text, or none; shapes are
    // forgotten when the schema changes.
    const RecordsetShape* Shape(const std::string& text);
    void RememberShape(const std::string& text, RecordsetShape shape);

    // Told of every row this connection inserts, updates or deletes (by
    // the table's name), whether or not its transaction is kept; empty
    // stops it. Other connections' changes show in DataVersion instead.
    enum class RowChange { Insert, Update, Delete };
    using ChangeHook = std::function<void(const char* table, RowChange change)>;
    void SetChangeHook(ChangeHook hook);
    // Changes whenever another connection (of this process or another)
    // has committed to the file since the last call.
    int64_t DataVersion();
    // The schema's version (it changes with every change of a table's
    // definition); read again only after something was committed.
    int64_t SchemaVersion();

    // A transaction deferred to the first write: while armed, the first
    // statement that writes, or the first transaction begun, at level 0
    // begins the outer transaction first (BEGIN IMMEDIATE), and whoever
    // armed it commits it. Work that only reads takes no write lock and
    // never waits for another process that writes. A begin that is refused
    // (another writer held the lock past the busy timeout) disarms it: the
    // writes then go one by one.
    //
    // While armed and before that first write, the reads share one read
    // transaction (BEGIN): a read outside any transaction takes the file's
    // read lock and lets go of it again, which in a pass of many small
    // reads cost more than the reads. It ends (a COMMIT of nothing) before
    // any write lock is taken, when the deferral is disarmed and at Close;
    // so the reads of one deferral see the file as it was at its first read,
    // and what another process commits meanwhile shows at the next.
    void DeferTransaction(bool armed);
    bool DeferringTransaction() const { return m_deferring; }
    // Begins the deferred transaction when it is armed and none is open.
    void BeginDeferredTransaction();
    // Closing commits what a deferred transaction holds (a group open
    // inside it is taken back first).
    void FinishDeferredTransaction();
    // Whether the transaction open now was begun by a deferral.
    bool DeferredTransactionOpen() const { return m_deferredOpen && m_transactionLevel >= 1; }

    // Begins one level of transaction: the outer transaction (BEGIN
    // IMMEDIATE) at level 0, else a savepoint inside the open one.
    void BeginLevel(const std::string& source);
    // Groups that begin at their first write (ScopedTransaction's
    // Begin::AtFirstWrite): a group waits, costing no statement, until a
    // statement that writes runs or a transaction begins inside it; then
    // every waiting group begins, outermost first. The waiting groups are
    // always the innermost ones. A group that cannot begin (another writer
    // held the lock past the busy timeout) is dropped with the others: its
    // writes then go one by one.
    // A new group waits; its serial names it when it ends.
    uint64_t AddWaitingGroup();
    // Ends the group when it is still waiting (nothing was written inside
    // it): true then. The level of a group that began (0: it never began,
    // or its level has ended), forgotten with the group.
    bool EndIfWaiting(uint64_t group);
    int TakeLevelOf(uint64_t group);
    // Begins the deferred transaction and the waiting groups before a write.
    void BeginForWrite();
    bool WriteNeedsBegin() const { return m_deferring || !m_waitingGroups.empty(); }
    // The deferral's shared read transaction (DeferTransaction): begun
    // before a read when armed and no transaction is open; ended before a
    // transaction of writes begins.
    bool ReadNeedsBegin() const { return m_deferring && !m_readOpen && m_transactionLevel == 0; }
    void BeginSharedRead();
    void EndSharedRead();

    int m_transactionLevel = 0;
    bool m_deferredOpen = false;  // the outer transaction was begun by a deferral

private:
    static constexpr size_t MaxCachedStatements = 256;
    // Finalizes the cached statements that are not lent out.
    void ForgetIdleStatements();
    bool m_deferring = false;
    bool m_readOpen = false;  // the deferral's shared read transaction
    uint64_t m_lastGroup = 0;
    std::vector<uint64_t> m_waitingGroups;               // innermost last
    std::vector<std::pair<uint64_t, int>> m_begunGroups;  // group, its level; innermost last

    sqlite3* m_db;
    std::string m_path;
    std::unordered_map<std::string, std::unique_ptr<Statement>> m_statements;
    std::unordered_map<std::string, RecordsetShape> m_shapes;
    int64_t m_shapesSchema = -1;
    // The schema's version as last read, and the file's change counter then:
    // the schema is read again only after something was committed. Kept apart
    // from m_shapesSchema, which follows the shapes, so that a caller of
    // SchemaVersion other than Shape neither gets nor hides a stale version.
    int64_t m_schema = -1;
    unsigned int m_schemaCheckedAt = 0;
    bool m_schemaChecked = false;
    ChangeHook m_changeHook;
};

// "name" quoted as an SQL identifier.
std::string QuoteName(const std::string& name);
// The tables of the file that are neither SQLite's nor this layer's, by name.
std::vector<std::string> UserTableNames(sqlite3* db, const std::string& source);
}  // namespace Jet
