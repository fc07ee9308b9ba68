/*
 * Runs SQL on one SQLite handle and decides when transactions begin and end around it.
 * Connection::Prepare lends a Statement, usually from a cache keyed by text, inside a
 * StatementLease that gives it back after use. Before the first step of a run, Statement::Step
 * calls back into its owning connection, which may open a shared read, a deferred write
 * transaction or the waiting groups. Those begin through Run and so re-enter Step, which is why
 * the flags asking for a begin are changed before the statement runs. m_transactionLevel counts
 * the open levels and gives the savepoints their names.
 */
#include "Connection.h"

#include <sqlite3.h>

#include <cctype>
#include <string>

#include "JetError.h"

namespace Jet {
// Compares only the first word, in upper case: DateTime gives DATETIME and bit(1) gives BIT.
// SQLite reports no declared type for an expression, so a computed column reads as Plain.
ColumnKind KindOfDeclaredType(const char* declaredType) {
    if (!declaredType) return ColumnKind::Plain;
    std::string type;
    for (const char* c = declaredType; *c && *c != '(' && *c != ' '; ++c)
        type += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    if (type == "YESNO" || type == "BOOLEAN" || type == "BIT") return ColumnKind::YesNo;
    if (type == "DATETIME" || type == "DATE") return ColumnKind::DateTime;
    return ColumnKind::Plain;
}

namespace {
uint64_t g_run = 0;  // one thread per process
Statement::RunObserver g_observer = nullptr;

// Called when a statement is constructed and when Prepare reuses a cached one, so it counts texts
// handed out rather than steps. It comes before the compilation, so a text that SQLite refuses is
// counted too.
void CountRun(const std::string& sql) {
    ++g_run;
    if (g_observer) g_observer(sql);
}

// BEGIN, COMMIT, END, ROLLBACK, SAVEPOINT and RELEASE count as statements
// that only read; they must not begin a deferral's shared read before them.
bool ControlsTransactions(const char* sql) {
    while (*sql != '\0' && std::isspace(static_cast<unsigned char>(*sql))) ++sql;
    // Takes letters only, so the word of "commit;" is COMMIT and the semicolon does not spoil the
    // match.
    std::string word;
    while (std::isalpha(static_cast<unsigned char>(*sql)))
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(*sql++)));
    for (const char* control : {"BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE"})
        if (word == control) return true;
    return false;
}
}  // namespace

uint64_t Statement::RunCount() { return g_run; }

void Statement::ObserveRuns(RunObserver observer) { g_observer = observer; }

Statement::Statement(sqlite3* db, const std::string& sql, const std::string& source) : m_db(db), m_source(source) {
    CountRun(sql);
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        // A constructor that throws gets no destructor call, so whatever was prepared is released
        // here.
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        RaiseFromSqlite(db, rc, source);
    }
    // SQLite prepares a blank text or a mere comment successfully but yields no statement; later
    // calls on a null handle would fail less clearly.
    if (!m_stmt) Raise(Err::InvalidStatement, source, "Invalid SQL statement. (empty statement)");
}

Statement::~Statement() { sqlite3_finalize(m_stmt); }

// The type held by the value picks the SQLite call; a bool is stored as the integer 1 or 0 and a
// date as its text.
void Statement::Bind(int index, const Value& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<Null>(value)) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else if (auto b = std::get_if<bool>(&value)) {
        rc = sqlite3_bind_int(m_stmt, index, *b ? 1 : 0);
    } else if (auto i = std::get_if<int64_t>(&value)) {
        rc = sqlite3_bind_int64(m_stmt, index, *i);
    } else if (auto d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(m_stmt, index, *d);
    } else if (auto s = std::get_if<std::string>(&value)) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the value may go away before the
        // statement is stepped.
        rc = sqlite3_bind_text(m_stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else if (auto date = std::get_if<Date>(&value)) {
        const std::string_view text = date->Text();
        rc = sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) RaiseFromSqlite(m_db, rc, m_source);
}

// The count must match exactly, so surplus values raise as well as missing ones. SQLite numbers
// parameters from 1: params[0] goes to index 1.
void Statement::Bind(const Params& params) {
    const int expected = sqlite3_bind_parameter_count(m_stmt);
    if (static_cast<int>(params.size()) != expected)
        Raise(Err::TooFewParameters, m_source,
              "Too few parameters. Expected " + std::to_string(expected) + ", given " +
                  std::to_string(params.size()) + ".");
    for (size_t i = 0; i < params.size(); ++i) Bind(static_cast<int>(i) + 1, params[i]);
}

// A statement is busy between its first row and its end or reset, so the checks for a begin happen
// once per run, not at each row. Statements built without an owner skip them.
bool Statement::Step() {
    // A statement that writes begins the transaction deferred to the first
    // write (read-only ones, and those already running, never do).
    if (m_owner && !sqlite3_stmt_busy(m_stmt)) {
        if (!sqlite3_stmt_readonly(m_stmt)) {
            if (m_owner->WriteNeedsBegin()) m_owner->BeginForWrite();
        } else if (m_owner->ReadNeedsBegin() && !ControlsTransactions(sqlite3_sql(m_stmt))) {
            m_owner->BeginSharedRead();
        }
    }
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Ends the failed run; a cached statement left in mid-run could not be bound again at its next
    // use.
    sqlite3_reset(m_stmt);
    RaiseFromSqlite(m_db, rc, m_source);
}

// sqlite3_reset keeps the bindings, so they are cleared separately; otherwise the next user of a
// cached statement would inherit these values.
void Statement::Reset() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int Statement::ColumnCount() const { return sqlite3_column_count(m_stmt); }

ColumnKind Statement::DeclaredKind(int index) const {
    return KindOfDeclaredType(sqlite3_column_decltype(m_stmt, index));
}

// The storage class of the actual value is looked at first and the declared kind only refines it:
// -1 in a YesNo column reads as true, while a number in a DateTime column stays a number.
Value Statement::Column(int index, ColumnKind kind) const {
    switch (sqlite3_column_type(m_stmt, index)) {
    case SQLITE_NULL:
        return Null{};
    case SQLITE_INTEGER: {
        const int64_t v = sqlite3_column_int64(m_stmt, index);
        if (kind == ColumnKind::YesNo) return v != 0;
        return v;
    }
    case SQLITE_FLOAT: {
        const double v = sqlite3_column_double(m_stmt, index);
        if (kind == ColumnKind::YesNo) return v != 0.0;
        return v;
    }
    default: {
        // The text is fetched before its length, because sqlite3_column_text may convert the value
        // and sqlite3_column_bytes then gives the size of the converted form.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
        const std::string_view read(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(m_stmt, index)));
        if (kind == ColumnKind::DateTime) return Date(read);
        return std::string(read);
    }
    }
}

Connection::Connection(sqlite3* db, std::string path) : m_db(db), m_path(std::move(path)) {}

Connection::~Connection() { Close(); }

sqlite3* Connection::Handle(const std::string& source) const {
    if (!m_db) Raise(Err::ObjectClosed, source, "Object invalid or no longer set.");
    return m_db;
}

// Does nothing on a second call. The two transaction endings come first because they run
// statements through the cache and need the handle, both of which go away below.
void Connection::Close() {
    if (!m_db) return;
    EndSharedRead();
    FinishDeferredTransaction();
    // Statements are finalized by their owners (the cached ones here);
    // close_v2 waits for stragglers.
    m_statements.clear();
    m_shapes.clear();
    m_schemaChecked = false;
    // Unhooked before m_changeHook is emptied, since the callback calls that member without
    // testing it.
    sqlite3_update_hook(m_db, nullptr, nullptr);
    m_changeHook = nullptr;
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_transactionLevel = 0;
    m_deferring = false;
    m_readOpen = false;
    m_deferredOpen = false;
    m_waitingGroups.clear();
    m_begunGroups.clear();
}

// Rows are stepped over and dropped; running to the end is what completes the statement. The count
// comes from SQLite and leaves out rows changed by triggers that the statement fired.
int64_t Connection::Run(const std::string& sql, const Params& params, const std::string& source) {
    sqlite3* db = Handle(source);
    StatementLease statement = Prepare(sql, source);
    statement->Bind(params);
    while (statement->Step()) {
    }
    return sqlite3_changes64(db);
}

// Leased statements stay because their leases hold plain pointers to them. erase returns the next
// position, so the loop advances only when it keeps an entry.
void Connection::ForgetIdleStatements() {
    for (auto it = m_statements.begin(); it != m_statements.end();)
        it = it->second->m_leased ? std::next(it) : m_statements.erase(it);
}

void Connection::ReleaseMemory() {
    sqlite3* db = Handle("Jet.Connection");
    ForgetIdleStatements();
    sqlite3_db_release_memory(db);
}

// Gives a cached statement when it is idle, a private one outside the cache when the cached one is
// lent out, and otherwise prepares and caches a new one.
StatementLease Connection::Prepare(const std::string& sql, const std::string& source) {
    sqlite3* db = Handle(source);
    auto found = m_statements.find(sql);
    if (found != m_statements.end()) {
        if (found->second->m_leased) {
            auto own = std::make_unique<Statement>(db, sql, source);
            own->m_owner = this;
            return StatementLease(nullptr, std::move(own));
        }
        // Errors of this run must name the present caller, not the one that first prepared the
        // text.
        found->second->SetSource(source);
        CountRun(sql);  // run again without being prepared anew
        return StatementLease(found->second.get(), nullptr);
    }
    auto statement = std::make_unique<Statement>(db, sql, source);
    statement->m_owner = this;
    // Texts built anew each time (with names in them) must not pile up.
    if (m_statements.size() >= MaxCachedStatements) ForgetIdleStatements();
    // The clearing above happens before the insertion, as the new statement is not leased yet and
    // would be dropped with the idle ones. With 256 idle entries, the next new text ends up alone
    // in the cache.
    Statement* cached = statement.get();
    m_statements.emplace(sql, std::move(statement));
    return StatementLease(cached, nullptr);
}

// Disarming ends only the shared read; a write transaction already begun by the deferral stays
// open for whoever armed it.
void Connection::DeferTransaction(bool armed) {
    m_deferring = armed;
    if (!armed) EndSharedRead();
}

void Connection::BeginSharedRead() {
    if (!sqlite3_get_autocommit(m_db)) return;  // a transaction begun by a statement of its caller's
    // Set before BEGIN runs, so ReadNeedsBegin is already false when that statement reaches Step.
    m_readOpen = true;
    try {
        Run("BEGIN", {}, "Jet.Connection");
    } catch (const Error&) {
        m_readOpen = false;
        m_deferring = false;  // the reads go one by one, as without a deferral
    }
}

// The flag is cleared before COMMIT runs. With a level open, that COMMIT would end a transaction
// of writes instead of the shared read, hence the second test.
void Connection::EndSharedRead() {
    if (!m_readOpen) return;
    m_readOpen = false;
    if (m_transactionLevel != 0 || sqlite3_get_autocommit(m_db)) return;
    try {
        Run("COMMIT", {}, "Jet.Connection");
    } catch (const Error&) {
        // A read transaction holds nothing to keep; the engine ends it with the connection.
    }
}

void Connection::BeginDeferredTransaction() {
    if (!m_deferring || m_transactionLevel != 0) return;
    // Must be cleared first: BEGIN IMMEDIATE counts as a write, and Step would otherwise come back
    // here without end. The shared read ends next because SQLite refuses a BEGIN inside a
    // transaction.
    m_deferring = false;
    EndSharedRead();
    try {
        Run("BEGIN IMMEDIATE", {}, "Jet.Connection");
    } catch (const Error&) {
        return;  // refused: what follows runs as it would without a deferral
    }
    m_transactionLevel = 1;
    m_deferredOpen = true;
}

// From level 0 this runs BEGIN IMMEDIATE and reaches 1; from level 1 it opens tessaly_1 and
// reaches 2. So level n above 1 belongs to savepoint n - 1, which the code ending a level relies
// on. The count rises last, so a refused begin leaves it unchanged.
void Connection::BeginLevel(const std::string& source) {
    if (m_transactionLevel == 0) {
        EndSharedRead();
        Run("BEGIN IMMEDIATE", {}, source);
        m_deferredOpen = false;
    } else {
        Run("SAVEPOINT tessaly_" + std::to_string(m_transactionLevel), {}, source);
    }
    ++m_transactionLevel;
}

uint64_t Connection::AddWaitingGroup() {
    m_waitingGroups.push_back(++m_lastGroup);
    return m_lastGroup;
}

// Only the innermost waiting group can end here. False means that the group has begun, was dropped
// or is not the last; TakeLevelOf then tells whether it has a level.
bool Connection::EndIfWaiting(uint64_t group) {
    if (m_waitingGroups.empty() || m_waitingGroups.back() != group) return false;
    m_waitingGroups.pop_back();
    return true;
}

// The entry is removed whether or not its level still stands. A level above the current one has
// ended already, and autocommit being on means the engine has rolled everything back.
int Connection::TakeLevelOf(uint64_t group) {
    for (auto it = m_begunGroups.rbegin(); it != m_begunGroups.rend(); ++it) {
        if (it->first != group) continue;
        const int level = it->second;
        // Turns the reverse iterator into the forward one for the same element, which erase
        // requires.
        m_begunGroups.erase(std::next(it).base());
        return level <= m_transactionLevel && !sqlite3_get_autocommit(m_db) ? level : 0;
    }
    return 0;
}

void Connection::BeginForWrite() {
    // Taken off the list first: a BEGIN IMMEDIATE is itself a statement that writes.
    std::vector<uint64_t> waiting;
    waiting.swap(m_waitingGroups);
    // With a deferral armed at level 0 and two groups waiting, the deferral takes level 1 and the
    // groups levels 2 and 3.
    if (m_transactionLevel == 0) BeginDeferredTransaction();
    for (const uint64_t group : waiting) {
        try {
            BeginLevel("Jet.Connection");
        } catch (const Error&) {
            // Refused: the waiting groups are dropped, the writes go one by one.
            return;
        }
        m_begunGroups.emplace_back(group, m_transactionLevel);
    }
}

void Connection::FinishDeferredTransaction() {
    if (!m_deferredOpen || m_transactionLevel < 1 || sqlite3_get_autocommit(m_db)) return;
    // The writes done under the deferral are kept, as they would have been
    // had each committed on its own; a group still open is taken back, as
    // closing takes it back without a deferral.
    try {
        // ROLLBACK TO undoes a savepoint's work but leaves it open, so RELEASE follows. From level
        // 3 this undoes tessaly_2, then tessaly_1, and then commits level 1.
        for (; m_transactionLevel > 1; --m_transactionLevel) {
            const std::string name = "tessaly_" + std::to_string(m_transactionLevel - 1);
            Run("ROLLBACK TO " + name, {}, "Jet.Connection");
            Run("RELEASE " + name, {}, "Jet.Connection");
        }
        Run("COMMIT", {}, "Jet.Connection");
    } catch (const Error&) {
        // Closing takes back whatever is left.
    }
}

int64_t Connection::SchemaVersion() {
    // The pager's change counter moves with every commit, this connection's
    // and (from its next read on) others'; while it stands still the schema
    // cannot have changed, and reading it would cost a statement and a read
    // transaction per recordset.
    unsigned int changes = 0;
    const bool counted = sqlite3_file_control(m_db, "main", SQLITE_FCNTL_DATA_VERSION, &changes) == SQLITE_OK;
    if (counted && m_schemaChecked && changes == m_schemaCheckedAt) return m_schema;
    m_schema = -1;
    {
        // The inner block ends the lease, and so resets the statement, before the counter is read
        // again. Without a row the version stays -1.
        StatementLease version = Prepare("PRAGMA schema_version", "Jet.Connection");
        if (version->Step()) m_schema = sqlite3_column_int64(version->Handle(), 0);
    }
    // Read after the statement: its read transaction brought the counter up to date.
    m_schemaChecked = counted && sqlite3_file_control(m_db, "main", SQLITE_FCNTL_DATA_VERSION, &changes) == SQLITE_OK;
    m_schemaCheckedAt = changes;
    return m_schema;
}

void Connection::SetChangeHook(ChangeHook hook) {
    sqlite3* db = Handle("Jet.Connection");
    m_changeHook = std::move(hook);
    if (!m_changeHook) {
        sqlite3_update_hook(db, nullptr, nullptr);
        return;
    }
    // SQLite keeps only the raw pointer to this object. That holds because a Connection can be
    // neither copied nor moved, and Close removes the hook.
    sqlite3_update_hook(
        db,
        [](void* self, int operation, const char*, const char* table, sqlite3_int64) {
            const RowChange change = operation == SQLITE_INSERT   ? RowChange::Insert
                                     : operation == SQLITE_DELETE ? RowChange::Delete
                                                                  : RowChange::Update;
            static_cast<Connection*>(self)->m_changeHook(table, change);
        },
        this);
}

// The number has meaning only when compared with an earlier one from this same connection; -1
// stands for no row.
int64_t Connection::DataVersion() {
    StatementLease version = Prepare("PRAGMA data_version", "Jet.Connection");
    return version->Step() ? sqlite3_column_int64(version->Handle(), 0) : -1;
}

// A changed schema empties the whole map and returns null, so the caller has to learn the shape
// again. The pointer leads into the map and is good only until the shapes are next cleared or this
// text is remembered anew.
const RecordsetShape* Connection::Shape(const std::string& text) {
    const int64_t schema = SchemaVersion();
    if (schema != m_shapesSchema) {
        m_shapes.clear();
        m_shapesSchema = schema;
        return nullptr;
    }
    const auto found = m_shapes.find(text);
    return found == m_shapes.end() ? nullptr : &found->second;
}

void Connection::RememberShape(const std::string& text, RecordsetShape shape) {
    if (m_shapes.size() >= MaxCachedStatements) m_shapes.clear();
    m_shapes[text] = std::move(shape);
}

// m_statement is declared before m_own and so is initialised first, while own still holds its
// pointer; swapping the two members would leave it null.
StatementLease::StatementLease(Statement* cached, std::unique_ptr<Statement> own)
    : m_statement(cached ? cached : own.get()), m_own(std::move(own)) {
    if (cached) cached->m_leased = true;
}

StatementLease::StatementLease(StatementLease&& other) noexcept
    : m_statement(other.m_statement), m_own(std::move(other.m_own)) {
    // The emptied lease then does nothing when destroyed; otherwise it would reset the statement
    // and mark it idle while the new lease uses it.
    other.m_statement = nullptr;
}

// A private statement is finalized by m_own. A cached one is reset before it is marked idle, so
// the next lease finds it without a run or bindings.
StatementLease::~StatementLease() {
    if (!m_statement || m_own) return;
    m_statement->Reset();
    m_statement->m_leased = false;
}

// Inner quotes are doubled: a"b becomes "a""b".
std::string QuoteName(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The escape makes each underscore literal. In LIKE a bare one matches any character, which would
// also hide a user's table named tessaly1x.
std::vector<std::string> UserTableNames(sqlite3* db, const std::string& source) {
    Statement list(db,
                   "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite!_%' ESCAPE '!' "
                   "AND name NOT LIKE 'tessaly!_%' ESCAPE '!' ORDER BY name",
                   source);
    std::vector<std::string> names;
    while (list.Step()) names.push_back(ToText(list.Column(0, ColumnKind::Plain)));
    return names;
}
}  // namespace Jet
