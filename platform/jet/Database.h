#pragma once
// An open database file: statements, recordsets, transactions, table
// definitions and relations.
//
// The file is shared between processes: it is opened in WAL mode, so readers
// never wait for a writer, and with a busy timeout, so a writer waits for
// another process's transaction instead of failing. Transactions begin with
// the write lock taken (a read-modify-write inside one cannot lose an update
// of another process); nested BeginTrans calls are savepoints. Values are
// always bound, never spliced into statements. Text columns compare without
// regard to case (TextCompare.h). Failures raise Jet::Error with the engine's
// error numbers (JetError.h).
//
// A read-only open (Options::readOnly) is for looking into a file that is not
// ours to change, such as a frontend's source database: it needs only read
// access and writes nothing at all, neither to the file nor beside it (no
// switch to WAL, no size triggers, no -wal or -shm files of its own). Every
// write through it fails with 3027.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Connection.h"
#include "JetValue.h"
#include "Recordset.h"
#include "Relation.h"
#include "TableDef.h"

namespace Jet {
class Connection;

class Database {
public:
    struct Options {
        int busyTimeoutMs = 30000;  // how long a writer waits for another process's transaction
        bool readOnly = false;      // open without writing anything (see above)
    };

    // Opens an existing file read-write and shared (read-only with
    // options.readOnly). 3024 when it is missing, 3051 without permission on
    // the file, 3050 when the folder refuses the lock files, 3343 when it is
    // not a database.
    static std::shared_ptr<Database> Open(const std::string& path, const Options& options);
    static std::shared_ptr<Database> Open(const std::string& path) { return Open(path, Options{}); }
    // Creates a new empty database file (refused when the file exists).
    static std::shared_ptr<Database> Create(const std::string& path, const Options& options);
    static std::shared_ptr<Database> Create(const std::string& path) { return Create(path, Options{}); }

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& Name() const;  // the file's path
    bool IsOpen() const;
    // Closes the connection; recordsets and definitions opened from it are then closed too.
    void Close();

    // Runs one statement with its ? placeholders bound to params, in order.
    void Execute(const std::string& sql, const Params& params = {});
    int64_t RecordsAffected() const { return m_recordsAffected; }
    // Runs a script of several statements without parameters (schema scripts).
    void ExecuteScript(const std::string& sql);
    // Runs a SELECT statement and hands each row's values to row, in order,
    // keeping none of them (for reading more rows than a recordset should
    // hold); row answers false to stop early.
    void ForEachRow(const std::string& sql, const Params& params,
                    const std::function<bool(const std::vector<Value>& values)>& row);
    // A table name opens the whole table.
    std::shared_ptr<Recordset> OpenRecordset(const std::string& sqlOrTable, const Params& params = {});

    void BeginTrans();
    // A group that begins at its first write (Connection::AddWaitingGroup);
    // ScopedTransaction's Begin::AtFirstWrite.
    uint64_t BeginTransAtFirstWrite();
    // Ends a group that is still waiting: true then. A group that began
    // ends as any other: TakeGroupLevel says whether its level is still
    // open (0: it was dropped, or has ended).
    bool EndIfWaiting(uint64_t group);
    int TakeGroupLevel(uint64_t group);
    void CommitTrans();
    void Rollback();
    int TransactionLevel() const;
    // Defers a transaction to the first write (Connection::DeferTransaction):
    // work that writes commits together when the caller commits, work that
    // only reads takes no write lock. DeferredTransOpen: the deferral began
    // the transaction open now (its commit is the caller's).
    void DeferTrans(bool armed);
    bool DeferredTransOpen() const;
    // Commits the deferred transaction now when nothing is nested in it, and
    // defers the next one again: work whose outcome is told to someone (a
    // login's rows) learns here whether it reached the file. A commit that
    // fails takes back the whole transaction and raises.
    void CommitDeferredTrans();
    // Work that must see what another process committed a moment ago (told
    // of it, or looking for it now) ends the deferral's shared read: the
    // next read sees the latest committed state.
    void ReadAfresh();

    // Flushes what this connection wrote into the main file when no
    // transaction is open, so that the file alone holds every committed change.
    // Reads always see the latest committed state, so nothing else is needed
    // to see another process's changes.
    void Idle();
    // Hands back what the connection keeps between uses: its page cache
    // (pages in use by an open statement stay) and its prepared statements
    // not in use. A service gone idle keeps nothing that its next pass
    // reads or prepares again in a moment.
    void ReleaseMemory();
    // The bytes its page cache and its prepared statements hold now.
    int64_t CacheBytes() const;

    // Row changes of this connection and the file's version as others
    // commit to it (Connection::SetChangeHook, Connection::DataVersion).
    void SetChangeHook(Connection::ChangeHook hook);
    int64_t DataVersion();
    int64_t SchemaVersion();

    std::vector<std::string> TableNames() const;
    bool HasTable(const std::string& name) const;
    TableDef GetTableDef(const std::string& name) const;  // 3265 when absent
    TableDef CreateTableDef(const std::string& name) const;
    void AppendTableDef(TableDef& table);

    // Named properties of the database itself ("AccessVersion" ...), kept
    // beside the tables as the named properties of fields are, under an empty
    // table and field name. Names compare without regard to case. Reading
    // never writes to the file: a database without properties reads as one
    // without the property.
    bool HasProperty(const std::string& name) const;
    Value Property(const std::string& name) const;  // 3270 when absent
    // A new property of a field type (FieldType::Text ...); 3367 when the
    // database has one of that name.
    void AppendProperty(const std::string& name, int type, const Value& value);

    std::vector<Relation> Relations() const;
    Relation CreateRelation(const std::string& name, const std::string& table, const std::string& foreignTable,
                            int attributes) const;
    void AppendRelation(const Relation& relation);
    void DeleteRelation(const std::string& name);

private:
    explicit Database(std::shared_ptr<Connection> connection);
    static std::shared_ptr<Database> OpenFile(const std::string& path, const Options& options, bool create);
    static std::shared_ptr<Database> OpenReadOnlyFile(const std::string& path, const Options& options);
    void EnsureRelationTable();
    // Whether the file holds the table of named properties yet.
    bool HasPropertyTable() const;

    std::shared_ptr<Connection> m_connection;
    int64_t m_recordsAffected = 0;
};
}  // namespace Jet
