/*
 * Opens or creates a database file and offers statements, nested transactions, properties and
 * relations on it. Opening checks the path, hands the SQLite handle to a shared Connection and
 * prepares the file, and later calls go through that connection. The transaction methods change
 * the level counter kept there, so all that share the connection see the same nesting. Relations
 * are stored as rows of tessaly_relations and enforced by triggers named after them. Changes made
 * of several statements run between BeginTrans and CommitTrans, with Rollback on any exception.
 */
#include "Database.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>

#include "Connection.h"
#include "Field.h"
#include "JetError.h"
#include "SizeTriggers.h"
#include "TextCompare.h"

namespace Jet {
namespace {
const char* const kSource = "Jet.Database";

// Packs a list of field names into one column, a newline between them; Split takes it apart again.
std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : "\n") + item;
    return out;
}

// Yields one item more than there are newlines, so an empty text gives a single empty item and a
// trailing newline gives an empty last one.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Writes a text as an SQL literal, doubling inner apostrophes: it's becomes 'it''s'. Trigger
// definitions need this because SQLite allows no bound parameters in them.
std::string SqlText(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    return quoted + "'";
}

// The last word of a relation's trigger names. AppendRelation must use no kind that is absent
// here, or DeleteRelation would leave that trigger behind.
const char* const kTriggerKinds[] = {"insert", "update", "delete", "rekey"};

[[noreturn]] void RaiseCannotOpen(const std::string& path) {
    Raise(Err::CannotOpen, kSource,
          "The database engine cannot open the file '" + path +
              "'. It is already opened exclusively by another user, or you need permission to view its data.");
}

// The path as an SQLite file URI (absolute, with the characters that a URI
// gives a meaning escaped), followed by the query.
std::string FileUri(const std::string& path, const std::string& query) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        // Given a null buffer, getcwd allocates one itself, so it is released with free.
        char* cwd = ::getcwd(nullptr, 0);
        absolute = std::string(cwd ? cwd : "") + "/" + path;
        std::free(cwd);
    }
    std::string uri = "file://";
    for (unsigned char c : absolute) {
        if (c == '%' || c == '?' || c == '#' || c < 0x21 || c == 0x7f) {
            static const char digits[] = "0123456789abcdef";
            uri += '%';
            uri += digits[c >> 4];
            uri += digits[c & 15];
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + "?" + query;
}

// lstat looks at the entry itself, so a symbolic link counts even when its target is missing.
bool EntryExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}
}  // namespace

Database::Database(std::shared_ptr<Connection> connection) : m_connection(std::move(connection)) {}

Database::~Database() = default;

std::shared_ptr<Database> Database::Open(const std::string& path, const Options& options) {
    return OpenFile(path, options, false);
}

std::shared_ptr<Database> Database::Create(const std::string& path, const Options& options) {
    return OpenFile(path, options, true);
}

// The checks on the path come before SQLite is called, so that a missing file, a folder, a lack of
// permission and an already existing target each raise their own error. The rest then runs in a
// fixed order: handle, text functions, busy timeout, WAL mode, size triggers.
std::shared_ptr<Database> Database::OpenFile(const std::string& path, const Options& options, bool create) {
    if (options.readOnly) {
        if (create) Raise(Err::InvalidOperation, kSource, "Invalid operation: a new database cannot be read-only.");
        return OpenReadOnlyFile(path, options);
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // When creating, a missing file is the expected case and falls through; another stat
        // failure is still an error.
        if (!create || errno != ENOENT) {
            if (errno == EACCES) RaiseCannotOpen(path);
            Raise(Err::FileNotFound, kSource, "Could not find file '" + path + "'.");
        }
    } else if (create) {
        Raise(Err::TableExists, kSource, "Database '" + path + "' already exists.");
    } else if (S_ISDIR(info.st_mode)) {
        Raise(Err::FileNotFound, kSource, "Could not find file '" + path + "'.");
    } else if (::access(path.c_str(), R_OK | W_OK) != 0) {
        RaiseCannotOpen(path);
    }
    sqlite3* db = nullptr;
    // A connection and its statement cache belong to one thread at a time
    // (nothing here locks them), so SQLite's own per-call locking of the
    // connection would only cost time: multi-thread mode, not serialized.
    const int flags =
        SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // SQLite usually gives a handle even when opening fails, and that handle must be closed too,
    // so the connection takes it before the result is looked at.
    auto connection = std::make_shared<Connection>(db, path);  // closes db on every path out
    if (rc != SQLITE_OK) {
        // The low byte of an extended code is its primary code: 1550 & 0xff is 14,
        // SQLITE_CANTOPEN.
        if ((rc & 0xff) == SQLITE_CANTOPEN) RaiseCannotOpen(path);
        RaiseFromSqlite(db, rc, kSource);
    }
    // From here on SQLite returns extended codes, which for instance tell a unique key violation
    // from other broken constraints.
    sqlite3_extended_result_codes(db, 1);
    rc = RegisterTextFunctions(db);
    if (rc != SQLITE_OK) RaiseFromSqlite(db, rc, kSource);
    sqlite3_busy_timeout(db, options.busyTimeoutMs);
    // WAL: readers and one writer at a time work side by side; it needs the
    // folder to accept the -wal and -shm files beside the database.
    // Switching a file to WAL needs it to itself for a moment: another
    // process opening it at the same time makes the switch fail at once
    // rather than wait, so it is tried again within the busy timeout.
    std::string mode;
    // A steady clock is not moved by changes of the system time. With a timeout of 0 the deadline
    // has passed at the first failure, so there is exactly one attempt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.busyTimeoutMs);
    for (;;) {
        try {
            // Declared inside the try block so that the statement is finalized before the pause
            // and the next attempt.
            Statement journal(db, "PRAGMA journal_mode = WAL", kSource);
            if (journal.Step()) mode = ToText(journal.Column(0, ColumnKind::Plain));
            break;
        } catch (const Error& error) {
            // A file that is not a database will not become one by waiting, so this error leaves
            // unchanged. A lock is retried every 5 ms until the deadline, and other errors become
            // CouldNotLock at once.
            if (error.Number() == Err::UnrecognizedFormat) throw;
            if (error.Number() != Err::Locked || std::chrono::steady_clock::now() >= deadline)
                Raise(Err::CouldNotLock, kSource, "Could not lock file. (" + std::string(error.what()) + ")");
        }
        ::usleep(5000);
    }
    if (mode != "wal") Raise(Err::CouldNotLock, kSource, "Could not lock file. (journal mode " + mode + ")");
    // In WAL mode NORMAL keeps the file consistent through any crash and syncs
    // at checkpoints rather than at every commit: a busy service commits a row
    // per login and per activity entry.
    Statement(db, "PRAGMA synchronous = NORMAL", kSource).Step();
    SizeTriggers::Ensure(*connection);
    return std::shared_ptr<Database>(new Database(connection));
}

// Unlike OpenFile, this sets no journal mode and adds no triggers, since both would write to the
// file.
std::shared_ptr<Database> Database::OpenReadOnlyFile(const std::string& path, const Options& options) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == EACCES) RaiseCannotOpen(path);
        Raise(Err::FileNotFound, kSource, "Could not find file '" + path + "'.");
    }
    if (S_ISDIR(info.st_mode)) Raise(Err::FileNotFound, kSource, "Could not find file '" + path + "'.");
    if (::access(path.c_str(), R_OK) != 0) RaiseCannotOpen(path);
    // A plain read-only open of a file in WAL mode still makes the -wal and
    // -shm files beside it. Without a -wal (or a rollback journal) beside
    // the file nobody is writing it, and "immutable" reads it without locks
    // and without touching anything. With one there is a live writer: its
    // committed changes lie in the -wal, or its transaction holds locks that
    // only the ordinary read-only open respects.
    const bool liveWriter = EntryExists(path + "-wal") || EntryExists(path + "-journal");
    const std::string uri = FileUri(path, liveWriter ? "mode=ro" : "immutable=1");
    sqlite3* db = nullptr;
    // SQLITE_OPEN_URI is what makes SQLite read the name as a URI; without it the whole string,
    // query included, would be taken as a file name.
    int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW, nullptr);
    auto connection = std::make_shared<Connection>(db, path);  // closes db on every path out
    if (rc != SQLITE_OK) {
        if ((rc & 0xff) == SQLITE_CANTOPEN) RaiseCannotOpen(path);
        RaiseFromSqlite(db, rc, kSource);
    }
    sqlite3_extended_result_codes(db, 1);
    rc = RegisterTextFunctions(db);
    if (rc != SQLITE_OK) RaiseFromSqlite(db, rc, kSource);
    sqlite3_busy_timeout(db, options.busyTimeoutMs);
    // SQLite reads the file at its first statement: a file that is no
    // database is refused here rather than at the caller's first read.
    Statement(db, "SELECT count(*) FROM sqlite_schema", kSource).Step();
    return std::shared_ptr<Database>(new Database(connection));
}

const std::string& Database::Name() const { return m_connection->Path(); }

bool Database::IsOpen() const { return m_connection->IsOpen(); }

void Database::Close() { m_connection->Close(); }

// The count is assigned only when Run returns, so a statement that raises leaves the count of the
// one before.
void Database::Execute(const std::string& sql, const Params& params) {
    m_recordsAffected = m_connection->Run(sql, params, kSource);
}

// sqlite3_exec runs the statements of the text one after another without the Statement class. They
// are therefore not counted as runs, do not begin a deferred transaction or a waiting group, and a
// BEGIN among them does not change the transaction level.
void Database::ExecuteScript(const std::string& sql) {
    sqlite3* db = m_connection->Handle(kSource);
    // A script may begin its own transaction: a deferral's shared read ends first.
    m_connection->EndSharedRead();
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    // Freed before the result is tested, because raising leaves the function. The error is built
    // from the handle, not from this message, and freeing null does nothing.
    sqlite3_free(message);
    if (rc != SQLITE_OK) RaiseFromSqlite(db, rc, kSource);
}

// The callback gets the same vector for each row, overwritten by the next one, so it must copy
// what it wants to keep. Returning false stops early, and the lease then resets the statement.
void Database::ForEachRow(const std::string& sql, const Params& params,
                          const std::function<bool(const std::vector<Value>& values)>& row) {
    StatementLease lease = m_connection->Prepare(sql, kSource);
    Statement& statement = *lease;
    statement.Bind(params);
    const int count = statement.ColumnCount();
    // The declared types are the same for all rows, so they are worked out once rather than per
    // value.
    std::vector<ColumnKind> kinds;
    for (int i = 0; i < count; ++i) kinds.push_back(statement.DeclaredKind(i));
    std::vector<Value> values(count);
    while (statement.Step()) {
        for (int i = 0; i < count; ++i) values[i] = statement.Column(i, kinds[i]);
        if (!row(values)) break;
    }
}

std::shared_ptr<Recordset> Database::OpenRecordset(const std::string& sqlOrTable, const Params& params) {
    return Recordset::Open(m_connection, sqlOrTable, params);
}

void Database::BeginTrans() {
    // A deferred transaction and the groups waiting for a write begin
    // first: this one nests inside them.
    if (m_connection->WriteNeedsBegin()) m_connection->BeginForWrite();
    // With a deferral armed at level 0, the call above opens level 1 and this one adds savepoint
    // tessaly_1 at level 2.
    m_connection->BeginLevel(kSource);
}

uint64_t Database::BeginTransAtFirstWrite() {
    // Called only for its check: a closed connection raises here instead of taking on a group that
    // could never begin.
    m_connection->Handle(kSource);
    return m_connection->AddWaitingGroup();
}

// On a closed connection this and TakeGroupLevel report false and 0 instead of raising, so a group
// can still be ended after Close.
bool Database::EndIfWaiting(uint64_t group) { return m_connection->IsOpen() && m_connection->EndIfWaiting(group); }

int Database::TakeGroupLevel(uint64_t group) { return m_connection->IsOpen() ? m_connection->TakeLevelOf(group) : 0; }

// Ends the innermost level: COMMIT at level 1, above that the release of its savepoint, so level 3
// releases tessaly_2. Released work becomes final only with the outer COMMIT.
void Database::CommitTrans() {
    auto& level = m_connection->m_transactionLevel;
    sqlite3* db = m_connection->Handle(kSource);
    // Autocommit being on while a level is counted means SQLite has rolled the transaction back by
    // itself, as it may on a full disk. The count is corrected, and the caller is told that
    // nothing was committed.
    if (level == 0 || sqlite3_get_autocommit(db)) {
        level = 0;
        Raise(Err::NoTransaction, kSource,
              "You tried to commit or rollback a transaction without first beginning a transaction.");
    }
    if (level == 1)
        m_connection->Run("COMMIT", {}, kSource);
    else
        m_connection->Run("RELEASE tessaly_" + std::to_string(level - 1), {}, kSource);
    // Lowered only after the statement succeeded: a COMMIT refused because the file is busy leaves
    // the transaction open, and Rollback can still end it.
    --level;
}

void Database::Rollback() {
    auto& level = m_connection->m_transactionLevel;
    sqlite3* db = m_connection->Handle(kSource);
    if (level == 0)
        Raise(Err::NoTransaction, kSource,
              "You tried to commit or rollback a transaction without first beginning a transaction.");
    // Unlike CommitTrans this returns quietly, since the state the caller asked for is already
    // there.
    if (sqlite3_get_autocommit(db)) {  // the engine already rolled everything back
        level = 0;
        return;
    }
    if (level == 1) {
        m_connection->Run("ROLLBACK", {}, kSource);
    } else {
        const std::string name = "tessaly_" + std::to_string(level - 1);
        // ROLLBACK TO undoes the work but keeps the savepoint open; the RELEASE removes it so that
        // its name is free for the next level.
        m_connection->Run("ROLLBACK TO " + name, {}, kSource);
        m_connection->Run("RELEASE " + name, {}, kSource);
    }
    --level;
}

void Database::SetChangeHook(Connection::ChangeHook hook) { m_connection->SetChangeHook(std::move(hook)); }

int64_t Database::DataVersion() { return m_connection->DataVersion(); }

int64_t Database::SchemaVersion() { return m_connection->SchemaVersion(); }

int Database::TransactionLevel() const { return m_connection->m_transactionLevel; }

void Database::DeferTrans(bool armed) { m_connection->DeferTransaction(armed); }

bool Database::DeferredTransOpen() const { return m_connection->DeferredTransactionOpen(); }

// Commits what a deferral has begun and arms it again for the next write. Above level 1 an inner
// level is still open, so nothing happens.
void Database::CommitDeferredTrans() {
    if (!DeferredTransOpen() || TransactionLevel() != 1) return;
    try {
        CommitTrans();
    } catch (...) {
        try {
            // An error of the rollback is dropped so that the caller gets the one from the commit,
            // which is the cause.
            Rollback();
        } catch (...) {
        }
        // The first write disarmed the deferral, so it is armed again on this path as on the
        // successful one.
        m_connection->DeferTransaction(true);
        throw;
    }
    m_connection->DeferTransaction(true);
}

// While the deferral stays armed, the next read begins a new shared transaction and so sees what
// others have committed meanwhile.
void Database::ReadAfresh() { m_connection->EndSharedRead(); }

// A passive checkpoint copies what it can from the WAL into the database without waiting for
// readers or writers. Its result is ignored because a later checkpoint can do the rest. Inside a
// transaction it is skipped, as SQLite would refuse it there.
void Database::Idle() {
    sqlite3* db = m_connection->Handle(kSource);
    if (m_connection->m_transactionLevel == 0)
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void Database::ReleaseMemory() { m_connection->ReleaseMemory(); }

int64_t Database::CacheBytes() const {
    sqlite3* db = m_connection->Handle(kSource);
    int cache = 0, statements = 0, highest = 0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &cache, &highest, 0);
    sqlite3_db_status(db, SQLITE_DBSTATUS_STMT_USED, &statements, &highest, 0);
    // Widened before the addition, so that two large int figures cannot overflow.
    return int64_t{cache} + statements;
}

std::vector<std::string> Database::TableNames() const {
    return UserTableNames(m_connection->Handle(kSource), kSource);
}

bool Database::HasTable(const std::string& name) const {
    for (const auto& table : TableNames())
        if (CompareText(table, name) == 0) return true;
    return false;
}

// The definition gets the name as stored in the file, not the caller's spelling, so names later
// taken from it match the schema.
TableDef Database::GetTableDef(const std::string& name) const {
    for (const auto& table : TableNames())
        if (CompareText(table, name) == 0) return TableDef(m_connection, table, true);
    Raise(Err::ItemNotFound, kSource, "Item not found in this collection. (" + name + ")");
}

// Changes nothing in the file; the table comes into being only in AppendTableDef.
TableDef Database::CreateTableDef(const std::string& name) const {
    m_connection->Handle(kSource);
    return TableDef(m_connection, name, false);
}

void Database::AppendTableDef(TableDef& table) {
    if (table.IsAppended() || HasTable(table.Name()))
        Raise(Err::TableExists, kSource, "Table '" + table.Name() + "' already exists.");
    // The table and its size triggers are made in one transaction, so a failure in between leaves
    // neither.
    BeginTrans();
    try {
        m_connection->Run(table.CreateStatement(), {}, kSource);
        table.MarkCreated();
        SizeTriggers::EnsureTable(*m_connection, table.Name());
        CommitTrans();
    } catch (...) {
        Rollback();
        throw;
    }
}

// The table is made by the first AppendProperty, so it may be missing. Readers ask here first,
// because a query naming a missing table would raise.
bool Database::HasPropertyTable() const {
    Statement query(m_connection->Handle(kSource),
                    "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'tessaly_properties'", kSource);
    return query.Step();
}

bool Database::HasProperty(const std::string& name) const {
    if (!HasPropertyTable()) return false;
    Statement query(m_connection->Handle(kSource),
                    "SELECT 1 FROM tessaly_properties WHERE TableName = '' AND FieldName = '' AND PropertyName = ?",
                    kSource);
    query.Bind({name});
    return query.Step();
}

Value Database::Property(const std::string& name) const {
    if (HasPropertyTable()) {
        Statement query(m_connection->Handle(kSource),
                        "SELECT PropertyValue, PropertyType FROM tessaly_properties WHERE TableName = '' AND "
                        "FieldName = '' AND PropertyName = ?",
                        kSource);
        query.Bind({name});
        if (query.Step()) {
            // The stored type is needed because a bool was bound as an integer: a Boolean property
            // holding 1 comes back as true, another type holding 1 as the number.
            const auto type = sqlite3_column_int(query.Handle(), 1);
            return query.Column(0, type == FieldType::Boolean ? ColumnKind::YesNo : ColumnKind::Plain);
        }
    }
    // Reached both when there is no property table and when it has no such row.
    Raise(Err::PropertyNotFound, kSource, "Property not found. (" + name + ")");
}

void Database::AppendProperty(const std::string& name, int type, const Value& value) {
    // Called for its check alone, before anything is written; the result is not used.
    Field::DeclaredType(type, 0);  // refuses an unknown type
    EnsurePropertyTable(*m_connection);
    try {
        m_connection->Run("INSERT INTO tessaly_properties (TableName, FieldName, PropertyName, PropertyType, "
                          "PropertyValue) VALUES ('', '', ?, ?, ?)",
                          {name, int64_t{type}, value}, kSource);
    } catch (const Error& error) {
        // There is no lookup beforehand: the insert itself finds the duplicate through the table's
        // key, and that error is renamed for the caller. Other errors pass through.
        if (error.Number() == Err::DuplicateKey)
            Raise(Err::AlreadyExists, kSource,
                  "Cannot append. An object with that name already exists in the collection. (" + name + ")");
        throw;
    }
}

// Repeating this is harmless because of IF NOT EXISTS. The key uses the text collation, so two
// names which that collation holds equal cannot both be stored.
void Database::EnsureRelationTable() {
    m_connection->Run(std::string("CREATE TABLE IF NOT EXISTS tessaly_relations (Name TEXT COLLATE ") +
                          kTextCollation + " PRIMARY KEY, TableName TEXT NOT NULL, ForeignTableName TEXT NOT NULL, "
                          "Attributes INTEGER NOT NULL, FieldNames TEXT NOT NULL, ForeignFieldNames TEXT NOT NULL)",
                      {}, kSource);
}

std::vector<Relation> Database::Relations() const {
    // Reading may have to create the table first, hence the cast; the query below would raise
    // without it.
    const_cast<Database*>(this)->EnsureRelationTable();
    Statement list(m_connection->Handle(kSource),
                   "SELECT Name, TableName, ForeignTableName, Attributes, FieldNames, ForeignFieldNames FROM "
                   "tessaly_relations ORDER BY Name",
                   kSource);
    std::vector<Relation> relations;
    while (list.Step()) {
        Relation relation;
        relation.Name = ToText(list.Column(0, ColumnKind::Plain));
        relation.Table = ToText(list.Column(1, ColumnKind::Plain));
        relation.ForeignTable = ToText(list.Column(2, ColumnKind::Plain));
        relation.Attributes = static_cast<int>(ToLong(list.Column(3, ColumnKind::Plain)));
        const auto fields = Split(ToText(list.Column(4, ColumnKind::Plain)));
        const auto foreign = Split(ToText(list.Column(5, ColumnKind::Plain)));
        // Names are paired by position: Id and Line against OrderId and OrderLine give (Id,
        // OrderId) and (Line, OrderLine). Should the lists differ in length, the surplus names are
        // left out.
        for (size_t i = 0; i < fields.size() && i < foreign.size(); ++i) relation.Fields.emplace_back(fields[i], foreign[i]);
        relations.push_back(std::move(relation));
    }
    return relations;
}

// Builds the object in memory, without fields; the caller adds the pairs and passes it to
// AppendRelation, which checks and stores it.
Relation Database::CreateRelation(const std::string& name, const std::string& table,
                                  const std::string& foreignTable, int attributes) const {
    return Relation{name, table, foreignTable, attributes, {}};
}

// Looks up both tables and their fields, builds the SQL pieces for the triggers and then stores
// the row and the triggers in one transaction. Names are checked against the stored relations
// first, and a relation without fields is refused because its conditions would be empty.
void Database::AppendRelation(const Relation& relation) {
    for (const auto& existing : Relations())
        if (CompareText(existing.Name, relation.Name) == 0)
            Raise(Err::AlreadyExists, kSource,
                  "Cannot append. An object with that name already exists in the collection. (" + relation.Name + ")");
    if (relation.Fields.empty())
        Raise(Err::InvalidOperation, kSource, "Invalid operation: the relation " + relation.Name + " has no field.");
    const TableDef primary = GetTableDef(relation.Table);
    const TableDef foreign = GetTableDef(relation.ForeignTable);
    std::vector<std::string> fields, foreignFields;
    for (const auto& [p, f] : relation.Fields) {
        // Takes the fields' names from the table definitions, which are then used in the triggers
        // and in the stored row alike.
        fields.push_back(primary.GetField(p).Name());
        foreignFields.push_back(foreign.GetField(f).Name());
    }
    const std::string T = QuoteName(primary.Name()), F = QuoteName(foreign.Name());
    // Joins the column pairs by AND. For Id against OrderId with the prefixes Orders. and NEW. it
    // gives Orders."Id" = NEW."OrderId".
    auto match = [&](const std::string& left, const std::vector<std::string>& l, const std::string& right,
                     const std::vector<std::string>& r) {
        std::string out;
        for (size_t i = 0; i < l.size(); ++i)
            out += (i ? " AND " : "") + left + QuoteName(l[i]) + " = " + right + QuoteName(r[i]);
        return out;
    };
    // DeleteRelation builds the same names to find the triggers, so the pattern must change in
    // both places together.
    auto trigger = [&](const char* kind) { return QuoteName("Relation " + relation.Name + " " + kind); };
    std::string foreignList, primaryList, notNull, keyChanged;
    for (size_t i = 0; i < fields.size(); ++i) {
        foreignList += (i ? ", " : "") + QuoteName(foreignFields[i]);
        primaryList += (i ? ", " : "") + QuoteName(fields[i]);
        // The parent is looked for only when all foreign columns have a value; a key that is
        // partly null passes unchecked.
        notNull += (i ? " AND " : "") + std::string("NEW.") + QuoteName(foreignFields[i]) + " IS NOT NULL";
        // IS NOT also compares nulls, where <> would yield null and the trigger would not fire.
        // Writing the same value again does not count as a change.
        keyChanged += (i ? " OR " : "") + std::string("OLD.") + QuoteName(fields[i]) + " IS NOT NEW." +
                      QuoteName(fields[i]);
    }
    // RAISE can carry only a text, so the error number is put in front of the words.
    const std::string required =
        SqlText(std::to_string(Err::RelatedRecordRequired) +
                " You cannot add or change a record because a related record is required in table '" +
                primary.Name() + "'.");
    const std::string related =
        SqlText(std::to_string(Err::RelatedRecords) + " The record cannot be deleted or changed because table '" +
                foreign.Name() + "' includes related records.");
    // Looks for a parent matching the new child row, while hasChildren looks for children matching
    // the old parent row, since these still hold the key from before the change.
    const std::string hasParent = "EXISTS (SELECT 1 FROM " + T + " WHERE " + match(T + ".", fields, "NEW.", foreignFields) + ")";
    const std::string hasChildren =
        "EXISTS (SELECT 1 FROM " + F + " WHERE " + match(F + ".", foreignFields, "OLD.", fields) + ")";

    BeginTrans();
    try {
        EnsureRelationTable();
        m_connection->Run(
            "INSERT INTO tessaly_relations (Name, TableName, ForeignTableName, Attributes, FieldNames, "
            "ForeignFieldNames) VALUES (?, ?, ?, ?, ?, ?)",
            {relation.Name, primary.Name(), foreign.Name(), int64_t{relation.Attributes}, Join(fields), Join(foreignFields)},
            kSource);
        // With DontEnforce the relation is only recorded in the table, and no trigger is created.
        if (!(relation.Attributes & RelationAttribute::DontEnforce)) {
            m_connection->Run("CREATE TRIGGER " + trigger("insert") + " BEFORE INSERT ON " + F + " WHEN " + notNull +
                                  " AND NOT " + hasParent + " BEGIN SELECT RAISE(ABORT, " + required + "); END",
                              {}, kSource);
            // Naming the columns limits the check to updates that set part of the foreign key;
            // other updates of the child table do not pay for it.
            m_connection->Run("CREATE TRIGGER " + trigger("update") + " BEFORE UPDATE OF " + foreignList + " ON " + F +
                                  " WHEN " + notNull + " AND NOT " + hasParent + " BEGIN SELECT RAISE(ABORT, " +
                                  required + "); END",
                              {}, kSource);
            // A cascade deletes the children after their parent is gone. Without it the trigger
            // runs before the deletion and aborts it while children exist.
            if (relation.Attributes & RelationAttribute::DeleteCascade)
                m_connection->Run("CREATE TRIGGER " + trigger("delete") + " AFTER DELETE ON " + T + " BEGIN DELETE FROM " +
                                      F + " WHERE " + match("", foreignFields, "OLD.", fields) + "; END",
                                  {}, kSource);
            else
                m_connection->Run("CREATE TRIGGER " + trigger("delete") + " BEFORE DELETE ON " + T + " WHEN " +
                                      hasChildren + " BEGIN SELECT RAISE(ABORT, " + related + "); END",
                                  {}, kSource);
            if (relation.Attributes & RelationAttribute::UpdateCascade) {
                std::string set;
                for (size_t i = 0; i < fields.size(); ++i)
                    set += (i ? ", " : "") + QuoteName(foreignFields[i]) + " = NEW." + QuoteName(fields[i]);
                // It has to run after the update. When a parent's Id goes from 4 to 9, its
                // children are set to 9 too, which fires their own update trigger, and that one
                // must already find parent 9.
                m_connection->Run("CREATE TRIGGER " + trigger("rekey") + " AFTER UPDATE OF " + primaryList + " ON " +
                                      T + " WHEN " + keyChanged + " BEGIN UPDATE " + F + " SET " + set + " WHERE " +
                                      match("", foreignFields, "OLD.", fields) + "; END",
                                  {}, kSource);
            } else {
                // The parentheses matter with several fields: AND binds tighter than OR, so
                // without them a change of the first column would be refused even with no
                // children.
                m_connection->Run("CREATE TRIGGER " + trigger("rekey") + " BEFORE UPDATE OF " + primaryList + " ON " +
                                      T + " WHEN (" + keyChanged + ") AND " + hasChildren +
                                      " BEGIN SELECT RAISE(ABORT, " + related + "); END",
                                  {}, kSource);
            }
        }
        CommitTrans();
    } catch (...) {
        Rollback();
        throw;
    }
}

// Finds the relation by text comparison but continues with its stored name, from which the trigger
// names were made. The triggers and the row go in one transaction, so no trigger outlives its
// relation.
void Database::DeleteRelation(const std::string& name) {
    std::string stored;
    for (const auto& existing : Relations())
        if (CompareText(existing.Name, name) == 0) stored = existing.Name;
    if (stored.empty()) Raise(Err::ItemNotFound, kSource, "Item not found in this collection. (" + name + ")");
    BeginTrans();
    try {
        // IF EXISTS is needed because a relation with DontEnforce has no triggers at all.
        for (const char* kind : kTriggerKinds)
            m_connection->Run("DROP TRIGGER IF EXISTS " + QuoteName("Relation " + stored + " " + kind), {}, kSource);
        m_connection->Run("DELETE FROM tessaly_relations WHERE Name = ?", {stored}, kSource);
        CommitTrans();
    } catch (...) {
        Rollback();
        throw;
    }
}
}  // namespace Jet
