/*
 * Runs a SELECT or a bare table name, holds the whole result in memory and lets a caller walk,
 * search and change it. Open learns whether the statement reads one table, so that rows can be
 * loaded with their rowid; Update, Delete and Resync reach single rows by it, and without it the
 * set is read-only. Clones share the loaded rows but keep their own position and edit buffer.
 * AddNew or Edit fills the buffer, SetField changes it, Update writes it, and moving or searching
 * drops it. Deleted rows stay in place, marked, so positions hold until Requery.
 */
#include "Recordset.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "Connection.h"
#include "JetError.h"
#include "TextCompare.h"

namespace Jet {
namespace {
const char* const kSource = "Jet.Recordset";

std::string Upper(const std::string& text) {
    std::string out = text;
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Tells a table name from SQL. A bracketed name may contain blanks, as in [Order Details], but its
// first closing bracket must be the last character, so "[a], [b]" is not taken for one name.
bool IsBareTableName(const std::string& text) {
    if (text.empty()) return false;
    if (text.front() == '[' && text.back() == ']') return text.find(']') == text.size() - 1;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // Trailing semicolons go as well, so a table name followed by one still counts as a bare name.
    const auto last = text.find_last_not_of(" \t\r\n;");
    return text.substr(first, last - first + 1);
}

// Whether a SELECT may be read with its table's row identity: one table, rows
// that stand for rows of that table.
bool MayBeUpdatable(const std::string& select) {
    // The added blanks let a keyword match at either end of the text. This is only a first sieve
    // on the wording; the probe in LearnShape decides.
    const std::string upper = " " + Upper(select) + " ";
    if (upper.compare(0, 8, " SELECT ") != 0) return false;
    for (const char* word : {" DISTINCT ", " GROUP BY ", " UNION ", " INTERSECT ", " EXCEPT ", " HAVING "})
        if (upper.find(word) != std::string::npos) return false;
    return true;
}
}  // namespace

struct RecordsetData {
    struct Row {
        int64_t rowid = 0;
        std::vector<Value> values;
        bool deleted = false;
    };
    std::shared_ptr<Connection> connection;
    std::string select;  // the statement as run, with the row identity first when updatable
    bool withRowid = false;
    Params params;
    std::vector<std::string> names;
    std::vector<std::string> origins;  // column of the table, "" for computed columns
    std::vector<ColumnKind> kinds;
    std::string table;  // the one table of an updatable recordset
    std::string autoColumn;  // its automatically numbered key, when it has one
    std::vector<Row> rows;

    bool Updatable() const { return !table.empty(); }
    // Field i of the recordset is column i + Offset() of the statement, because the hidden rowid
    // comes first.
    int Offset() const { return withRowid ? 1 : 0; }

    // Needs select, withRowid and table to be set already, since the column offset and the origins
    // are worked out from them. The lists are replaced in place, so every recordset sharing this
    // data sees the new rows.
    void Load() {
        StatementLease lease = connection->Prepare(select, kSource);
        Statement& statement = *lease;
        statement.Bind(params);
        const int count = statement.ColumnCount() - Offset();
        names.clear();
        origins.clear();
        kinds.clear();
        rows.clear();
        sqlite3_stmt* stmt = statement.Handle();
        for (int i = 0; i < count; ++i) {
            const int c = i + Offset();
            names.emplace_back(sqlite3_column_name(stmt, c));
            kinds.push_back(statement.DeclaredKind(c));
            // SQLite gives a null origin for an expression. Such a column gets an empty origin
            // here, which makes SetField refuse it and keeps it out of Fetch. In a read-only set
            // table is empty, and so are all origins.
            const char* origin = sqlite3_column_origin_name(stmt, c);
            const char* originTable = sqlite3_column_table_name(stmt, c);
            origins.emplace_back(origin && originTable && table.size() && CompareText(originTable, table) == 0
                                     ? origin
                                     : "");
        }
        while (statement.Step()) {
            Row row;
            if (withRowid) row.rowid = sqlite3_column_int64(stmt, 0);
            row.values.reserve(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) row.values.push_back(statement.Column(i + Offset(), kinds[i]));
            rows.push_back(std::move(row));
        }
    }

    // Reads one row of the table again; false when it is gone.
    bool Fetch(Row& row) {
        std::string list;
        for (const auto& origin : origins)
            if (!origin.empty()) list += (list.empty() ? "" : ", ") + QuoteName(origin);
        // With no table column there is nothing to refresh, and an empty list would not make a
        // valid SELECT.
        if (list.empty()) return true;
        StatementLease statement =
            connection->Prepare("SELECT " + list + " FROM " + QuoteName(table) + " WHERE rowid = ?", kSource);
        statement->Bind(1, row.rowid);
        if (!statement->Step()) return false;
        // c counts the columns asked for, i all fields. With origins "A", "", "B", column 0 goes
        // to field 0 and column 1 to field 2, while the computed field 1 keeps its value.
        int c = 0;
        for (size_t i = 0; i < origins.size(); ++i)
            if (!origins[i].empty()) row.values[i] = statement->Column(c++, kinds[i]);
        return true;
    }
};

namespace {
// Finds out whether a statement reads one table with its row identity, and that table's automatic key.
void LearnShape(RecordsetData& data, sqlite3* db, const std::string& select) {
    // The row identity is read as a first, hidden column; a statement over
    // several tables makes "rowid" ambiguous and is then read as it is.
    if (MayBeUpdatable(select)) {
        // Seven is the length of "SELECT ", which MayBeUpdatable has made sure of: "SELECT a FROM
        // t" becomes "SELECT rowid, a FROM t".
        const std::string withRowid = "SELECT rowid, " + Trimmed(select).substr(7);
        // A failed probe is no error here. A missing or ambiguous rowid leaves the statement
        // read-only, and a faulty statement fails again, and is then reported, when Load prepares
        // it unchanged.
        try {
            // The probe is prepared but never stepped; the origin of its columns is known without
            // reading a row.
            Statement probe(db, withRowid, kSource);
            sqlite3_stmt* stmt = probe.Handle();
            const char* table = sqlite3_column_table_name(stmt, 0);
            bool single = table != nullptr;
            bool anyOrigin = false;
            for (int c = 1; single && c < sqlite3_column_count(stmt); ++c) {
                // Null means a computed column, which may stand beside table columns without
                // making the set read-only.
                const char* t = sqlite3_column_table_name(stmt, c);
                if (t && CompareText(t, table) != 0) single = false;
                if (t) anyOrigin = true;
            }
            // A statement of computed columns only, such as SELECT COUNT(*) FROM t, has no origin
            // at all; its row stands for no row of the table, so it stays read-only.
            if (single && anyOrigin) {
                // A table name that is not empty is what makes the recordset updatable.
                data.table = table;
                data.select = withRowid;
                data.withRowid = true;
            }
        } catch (const Error&) {
        }
    }
    if (!data.withRowid) data.select = select;
    if (data.Updatable()) {
        // The automatically numbered key: an INTEGER PRIMARY KEY of an AUTOINCREMENT table.
        Statement info(db, "SELECT name, type, pk FROM pragma_table_info(?)", kSource);
        info.Bind(1, data.table);
        std::string key;
        int keys = 0;
        while (info.Step()) {
            // pk is the column's place in the primary key, counted from 1, and 0 for columns
            // outside it.
            if (sqlite3_column_int(info.Handle(), 2) > 0) {
                ++keys;
                if (Upper(ToText(info.Column(1, ColumnKind::Plain))) == "INTEGER")
                    key = ToText(info.Column(0, ColumnKind::Plain));
            }
        }
        Statement sql(db, "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?", kSource);
        sql.Bind(1, data.table);
        // The key must be a single INTEGER column, because only then is it another name for the
        // rowid, and ReserveAutoNumber hands out rowids. AUTOINCREMENT also guarantees that
        // sqlite_sequence exists.
        if (keys == 1 && !key.empty() && sql.Step() &&
            Upper(ToText(sql.Column(0, ColumnKind::Plain))).find("AUTOINCREMENT") != std::string::npos)
            data.autoColumn = key;
    }
}
}  // namespace

std::shared_ptr<Recordset> Recordset::Open(std::shared_ptr<Connection> connection, const std::string& sqlOrTable,
                                           const Params& params) {
    auto data = std::make_shared<RecordsetData>();
    data->connection = std::move(connection);
    data->params = params;
    sqlite3* db = data->connection->Handle(kSource);
    std::string select = Trimmed(sqlOrTable);
    if (IsBareTableName(select)) {
        std::string name = select.front() == '[' ? select.substr(1, select.size() - 2) : select;
        select = "SELECT * FROM " + QuoteName(name);
    }
    // What the statement is (its table, its key) is learnt once per text.
    if (const RecordsetShape* shape = data->connection->Shape(select)) {
        data->select = shape->select;
        data->withRowid = shape->withRowid;
        data->table = shape->table;
        data->autoColumn = shape->autoColumn;
    } else {
        LearnShape(*data, db, select);
        // Stored under the text before rowid was added, as that is the text the next Open looks
        // up.
        data->connection->RememberShape(select, {data->select, data->withRowid, data->table, data->autoColumn});
    }
    data->Load();
    auto recordset = std::shared_ptr<Recordset>(new Recordset(data));
    recordset->m_pos = 0;
    recordset->SkipDeleted(1);
    return recordset;
}

Recordset::Recordset(std::shared_ptr<RecordsetData> data) : m_data(std::move(data)) {}

Recordset::~Recordset() = default;

// Nearly every method reaches the rows through here, so use after Close, or after the connection
// was closed, raises ObjectClosed instead of touching a null pointer.
RecordsetData& Recordset::Data() const {
    if (!m_data || !m_data->connection->IsOpen()) Raise(Err::ObjectClosed, kSource, "Object invalid or no longer set.");
    return *m_data;
}

bool Recordset::IsOpen() const { return m_data && m_data->connection->IsOpen(); }

// Lets go of this recordset's share only; clones keep the rows alive and stay usable.
void Recordset::Close() { m_data.reset(); }

bool Recordset::Updatable() const { return Data().Updatable(); }

// The position just past the last row counts as EOF. Compared with >= because a Requery through a
// clone can shorten the shared rows below this position.
bool Recordset::IsEOF() const { return m_pos >= static_cast<int64_t>(Data().rows.size()); }

bool Recordset::IsBOF() const { return m_pos < 0 || Data().rows.empty() || RecordCount() == 0; }

// Steps over deleted rows in the given direction and keeps the position between -1 (before the
// first row) and size (EOF). With three rows of which the last is deleted, going back from 2 ends
// at 1.
void Recordset::SkipDeleted(int direction) {
    auto& rows = Data().rows;
    const auto size = static_cast<int64_t>(rows.size());
    while (m_pos >= 0 && m_pos < size && rows[static_cast<size_t>(m_pos)].deleted) m_pos += direction;
    if (m_pos < 0) m_pos = -1;
    if (m_pos > size) m_pos = size;
}

void Recordset::MoveFirst() {
    CancelUpdate();
    m_pos = 0;
    SkipDeleted(1);
}

void Recordset::MoveLast() {
    CancelUpdate();
    m_pos = static_cast<int64_t>(Data().rows.size()) - 1;
    SkipDeleted(-1);
    if (m_pos < 0) m_pos = static_cast<int64_t>(Data().rows.size());  // empty: EOF as well
}

void Recordset::MoveNext() {
    // Checked before CancelUpdate, so a failed move at the end leaves a pending edit as it was.
    if (IsEOF()) Raise(Err::NoCurrentRecord, kSource, "No current record.");
    CancelUpdate();
    ++m_pos;
    SkipDeleted(1);
}

// Counts the loaded rows not marked deleted, by a full pass on each call.
int64_t Recordset::RecordCount() const {
    const auto& rows = Data().rows;
    return std::count_if(rows.begin(), rows.end(), [](const RecordsetData::Row& r) { return !r.deleted; });
}

int Recordset::FieldCount() const { return static_cast<int>(Data().names.size()); }

std::string Recordset::FieldName(int index) const {
    const auto& names = Data().names;
    if (index < 0 || index >= static_cast<int>(names.size()))
        Raise(Err::ItemNotFound, kSource, "Item not found in this collection.");
    return names[static_cast<size_t>(index)];
}

int Recordset::FieldIndex(const std::string& name) const {
    const auto& names = Data().names;
    std::string wanted = name;
    if (wanted.size() > 1 && wanted.front() == '[' && wanted.back() == ']') wanted = wanted.substr(1, wanted.size() - 2);
    // When two columns share a name, the first one is found.
    for (size_t i = 0; i < names.size(); ++i)
        if (CompareText(names[i], wanted) == 0) return static_cast<int>(i);
    return -1;
}

int Recordset::RequireField(const std::string& name) const {
    const int index = FieldIndex(name);
    if (index < 0) Raise(Err::ItemNotFound, kSource, "Item not found in this collection. (" + name + ")");
    return index;
}

// Tells apart having no row (NoCurrentRecord) from standing on a row that was deleted
// (RecordDeleted). Delete does not move, so the second holds until the caller does.
void Recordset::RequireCurrent() const {
    const auto& rows = Data().rows;
    if (m_pos < 0 || m_pos >= static_cast<int64_t>(rows.size()))
        Raise(Err::NoCurrentRecord, kSource, "No current record.");
    if (rows[static_cast<size_t>(m_pos)].deleted) Raise(Err::RecordDeleted, kSource, "Record is deleted.");
}

Value Recordset::Field(int index) const {
    if (index < 0 || index >= FieldCount()) Raise(Err::ItemNotFound, kSource, "Item not found in this collection.");
    // Reading the key of a new row is what takes its number, hence a write inside a const method.
    // It must come before the buffer is read, or the caller would get Null.
    if (m_mode == EditMode::Add && m_reservePending && index == AutoColumnIndex())
        const_cast<Recordset*>(this)->ReserveAutoNumber();
    // During AddNew or Edit the caller reads back its own unsaved values, not the stored row.
    if (m_mode != EditMode::None) return m_buffer[static_cast<size_t>(index)];
    RequireCurrent();
    return Data().rows[static_cast<size_t>(m_pos)].values[static_cast<size_t>(index)];
}

Value Recordset::Field(const std::string& name) const { return Field(RequireField(name)); }

void Recordset::SetField(const std::string& name, const Value& value) {
    const int index = RequireField(name);
    if (m_mode == EditMode::None)
        Raise(Err::UpdateWithoutEdit, kSource, "Update or CancelUpdate without AddNew or Edit.");
    if (Data().origins[static_cast<size_t>(index)].empty())
        Raise(Err::FieldNotUpdatable, kSource, "Field cannot be updated. (" + name + ")");
    // A number given by the caller stands in for the automatic one.
    if (m_mode == EditMode::Add && index == AutoColumnIndex()) m_reservePending = false;
    m_buffer[static_cast<size_t>(index)] = value;
    // Update sends only the marked columns, so a value set to Null is written while an untouched
    // field is left to the database.
    m_dirty[static_cast<size_t>(index)] = true;
}

void Recordset::AddNew() {
    auto& data = Data();
    if (!data.Updatable()) Raise(Err::ReadOnly, kSource, "Cannot update. Database or object is read-only.");
    CancelUpdate();
    // Must follow CancelUpdate, which empties both lists. The Nulls are placeholders: an untouched
    // column is not named in the INSERT and takes its default.
    m_buffer.assign(data.names.size(), Null{});
    m_dirty.assign(data.names.size(), false);
    m_haveReservedId = false;
    // The automatic number is taken when the caller first reads it before
    // Update; a row whose number nobody asks for gets it from the insert
    // itself (the same number: above every number the table has used).
    m_reservePending = !data.autoColumn.empty();
    m_mode = EditMode::Add;
}

// Gives -1 when the table has no automatic key or the SELECT leaves it out; no field index equals
// that, so reading a field then takes no number.
int Recordset::AutoColumnIndex() const {
    const auto& data = Data();
    for (size_t i = 0; i < data.origins.size(); ++i)
        if (!data.origins[i].empty() && CompareText(data.origins[i], data.autoColumn) == 0) return static_cast<int>(i);
    return -1;
}

void Recordset::ReserveAutoNumber() {
    auto& data = Data();
    // Cleared first, so a failure below is not tried again by the next read or by CancelUpdate;
    // the insert then assigns the number itself.
    m_reservePending = false;
    // A cancelled AddNew leaves a gap, as automatic numbering may.
    const Params table{data.table};
    // sqlite_sequence has no unique key, so "INSERT OR IGNORE" would add a row
    // each time. One row per table, the highest kept where earlier runs left
    // several.
    data.connection->Run(
        "DELETE FROM sqlite_sequence WHERE name = ?1 AND rowid <> "
        "(SELECT rowid FROM sqlite_sequence WHERE name = ?1 ORDER BY seq DESC LIMIT 1)",
        table, kSource);
    data.connection->Run(
        "INSERT INTO sqlite_sequence(name, seq) SELECT ?1, 0 "
        "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = ?1)",
        table, kSource);
    // The new number lies above both the stored counter and the largest rowid present: seq 7 with
    // a largest rowid of 9 gives 10, and an empty table with seq 0 gives 1.
    StatementLease reserve = data.connection->Prepare(
        "UPDATE sqlite_sequence SET seq = max(seq, (SELECT coalesce(max(rowid), 0) FROM " + QuoteName(data.table) +
            ")) + 1 WHERE name = ? RETURNING seq",
        kSource);
    reserve->Bind(1, data.table);
    if (!reserve->Step()) Raise(Err::Reserved, kSource, "Could not assign an automatic number.");
    m_reservedId = sqlite3_column_int64(reserve->Handle(), 0);
    // Steps on to the end, because SQLite finishes a statement, and outside a transaction commits
    // it, only when it has run to completion.
    while (reserve->Step()) {
    }
    m_haveReservedId = true;
    const int index = AutoColumnIndex();
    // Placed in the buffer without marking it dirty, since Update sends the number as rowid.
    if (index >= 0) m_buffer[static_cast<size_t>(index)] = m_reservedId;
}

void Recordset::Edit() {
    auto& data = Data();
    if (!data.Updatable()) Raise(Err::ReadOnly, kSource, "Cannot update. Database or object is read-only.");
    CancelUpdate();
    RequireCurrent();
    // Edits start from the row as it is in the database now, not as it was loaded. A row that has
    // gone meanwhile raises RecordDeleted here, before the edit begins.
    Resync();
    m_buffer = data.rows[static_cast<size_t>(m_pos)].values;
    m_dirty.assign(data.names.size(), false);
    m_mode = EditMode::InProgress;
}

// Writes the buffer as one INSERT or UPDATE, then reads the row back so that the loaded copy shows
// what was stored. If the statement raises, the mode and the buffer remain, and the caller can
// correct a field and call Update again.
void Recordset::Update() {
    auto& data = Data();
    if (m_mode == EditMode::None)
        Raise(Err::UpdateWithoutEdit, kSource, "Update or CancelUpdate without AddNew or Edit.");
    std::vector<std::string> columns;
    Params values;
    values.reserve(m_buffer.size() + 1);
    // A number the caller has already seen must be the one stored, so it is given explicitly as
    // the rowid.
    if (m_mode == EditMode::Add && m_haveReservedId) {
        columns.emplace_back("rowid");
        values.emplace_back(std::in_place_type<int64_t>, m_reservedId);
    }
    for (size_t i = 0; i < m_buffer.size(); ++i) {
        // Leaving out untouched columns keeps changes others made to them and lets defaults apply
        // to a new row.
        if (!m_dirty[i]) continue;
        columns.push_back(QuoteName(data.origins[i]));
        values.push_back(m_buffer[i]);
    }
    if (m_mode == EditMode::Add) {
        std::string sql = "INSERT INTO " + QuoteName(data.table);
        if (columns.empty()) {
            // An INSERT with an empty column list is not valid SQL, so a row with nothing set
            // needs this form.
            sql += " DEFAULT VALUES";
        } else {
            std::string names, marks;
            for (size_t i = 0; i < columns.size(); ++i) {
                names += (i ? ", " : "") + columns[i];
                marks += i ? ", ?" : "?";
            }
            sql += " (" + names + ") VALUES (" + marks + ")";
        }
        data.connection->Run(sql, values, kSource);
        RecordsetData::Row row;
        // SQLite keeps the last rowid per connection, so it has to be read before another insert
        // runs there.
        row.rowid = m_haveReservedId ? m_reservedId : sqlite3_last_insert_rowid(data.connection->Handle(kSource));
        row.values = m_buffer;
        // Brings in defaults and the automatic key. Computed columns have no origin and stay Null
        // until Requery.
        data.Fetch(row);
        data.rows.push_back(std::move(row));
        m_lastModified = static_cast<int64_t>(data.rows.size()) - 1;
        // An empty recordset was at EOF; it stays there, as the position before AddNew.
    } else {
        auto& row = data.rows[static_cast<size_t>(m_pos)];
        if (!columns.empty()) {
            std::string sql = "UPDATE " + QuoteName(data.table) + " SET ";
            for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + columns[i] + " = ?";
            sql += " WHERE rowid = ?";
            // Bound last, to match the final question mark after the SET list.
            values.emplace_back(std::in_place_type<int64_t>, row.rowid);
            // No row changed means that the row is gone. The edit is closed before raising, as a
            // retry could not succeed.
            if (data.connection->Run(sql, values, kSource) == 0) {
                m_mode = EditMode::None;
                Raise(Err::RecordDeleted, kSource, "Record is deleted.");
            }
        }
        data.Fetch(row);
        m_lastModified = m_pos;
    }
    m_mode = EditMode::None;
    m_haveReservedId = false;
    m_reservePending = false;
}

void Recordset::CancelUpdate() {
    // A row given up still uses up its number, as it would have had it from
    // AddNew on: the numbers of later rows do not depend on who read what.
    if (m_mode == EditMode::Add && m_reservePending) {
        try {
            // Has to run before the buffer is cleared, because it writes the number into it. An
            // error is swallowed so that giving up a row cannot itself fail.
            ReserveAutoNumber();
        } catch (const Error&) {
        }
    }
    // Also reached with no edit open, where it changes nothing of note; that is why the moves and
    // searches call it without asking first.
    m_mode = EditMode::None;
    m_haveReservedId = false;
    m_reservePending = false;
    m_buffer.clear();
    m_dirty.clear();
}

void Recordset::Delete() {
    auto& data = Data();
    if (!data.Updatable()) Raise(Err::ReadOnly, kSource, "Cannot update. Database or object is read-only.");
    CancelUpdate();
    RequireCurrent();
    auto& row = data.rows[static_cast<size_t>(m_pos)];
    data.connection->Run("DELETE FROM " + QuoteName(data.table) + " WHERE rowid = ?", {row.rowid}, kSource);
    // Marked only after the statement has succeeded: a relation that forbids the delete raises
    // above and the row stays visible. The row is not removed from the list, as that would shift
    // later positions and bookmarks.
    row.deleted = true;
}

EditMode Recordset::GetEditMode() const { return m_mode; }

// A bookmark is the row's position as decimal text. It holds across deletes and added rows and can
// be used on a clone, but Requery numbers the rows anew.
Bookmark Recordset::GetBookmark() const {
    RequireCurrent();
    return std::to_string(m_pos);
}

void Recordset::SetBookmark(const Bookmark& bookmark) {
    const auto& rows = Data().rows;
    char* end = nullptr;
    const long long index = bookmark.empty() ? -1 : std::strtoll(bookmark.c_str(), &end, 10);
    // The empty test comes first because end is still null then. "12x" is refused by the check on
    // *end, and a deleted row is refused like a position out of range. All this happens before
    // CancelUpdate, so a bad bookmark leaves the edit alone.
    if (bookmark.empty() || *end != '\0' || index < 0 || index >= static_cast<long long>(rows.size()) ||
        rows[static_cast<size_t>(index)].deleted)
        Raise(Err::InvalidBookmark, kSource, "Not a valid bookmark.");
    CancelUpdate();
    m_pos = index;
}

Bookmark Recordset::LastModified() const {
    // Called only for its check that the recordset is open.
    Data();
    return m_lastModified < 0 ? Bookmark{} : std::to_string(m_lastModified);
}

// The clone works on the same rows, so deletes, additions and a Requery through one show in the
// other. It begins at the first row that is not deleted, wherever this recordset stands.
std::shared_ptr<Recordset> Recordset::Clone() const {
    auto clone = std::shared_ptr<Recordset>(new Recordset(m_data));
    clone->Data();
    clone->m_pos = 0;
    clone->SkipDeleted(1);
    return clone;
}

// Tests rows from start in the given direction until the criteria hold. SQLite evaluates the
// criteria, so they may use any expression valid in a WHERE clause. Without a match the position
// stays where it was and only m_noMatch tells.
void Recordset::Find(const std::string& criteria, const Params& params, int64_t start, int direction) {
    auto& data = Data();
    CancelUpdate();
    // Each row is offered as a one-row table whose columns carry the field names.
    std::string columns;
    // Fields Name and City become "?1 COLLATE ... AS Name, ?2 COLLATE ... AS City", each with its
    // name quoted, so text in the criteria is compared by the layer's collation.
    for (size_t i = 0; i < data.names.size(); ++i)
        columns += (i ? ", ?" : "?") + std::to_string(i + 1) + " COLLATE " + kTextCollation + " AS " +
                   QuoteName(data.names[i]);
    if (columns.empty()) columns = "NULL";
    Statement test(data.connection->Handle(kSource),
                   "SELECT 1 FROM (SELECT " + columns + ") WHERE (" + criteria + ")", kSource);
    // A plain question mark in the criteria is numbered after the highest one before it, so with
    // two fields the caller's first parameter is number 3.
    const int first = static_cast<int>(data.names.size());
    for (int64_t i = start; i >= 0 && i < static_cast<int64_t>(data.rows.size()); i += direction) {
        const auto& row = data.rows[static_cast<size_t>(i)];
        if (row.deleted) continue;
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        test.Reset();
        for (int c = 0; c < first; ++c) test.Bind(c + 1, row.values[static_cast<size_t>(c)]);
        for (size_t p = 0; p < params.size(); ++p) test.Bind(first + static_cast<int>(p) + 1, params[p]);
        if (test.Step()) {
            m_pos = i;
            m_noMatch = false;
            return;
        }
    }
    m_noMatch = true;
}

void Recordset::FindFirst(const std::string& criteria, const Params& params) { Find(criteria, params, 0, 1); }

void Recordset::FindLast(const std::string& criteria, const Params& params) {
    Find(criteria, params, static_cast<int64_t>(Data().rows.size()) - 1, -1);
}

void Recordset::FindNext(const std::string& criteria, const Params& params) {
    // Starts after the current row, so repeated calls go on from match to match. A failed call
    // does not move, and the next one searches the same rows again.
    Find(criteria, params, m_pos + 1, 1);
}

void Recordset::FindPrevious(const std::string& criteria, const Params& params) {
    // From EOF the search begins at the last row. The limit matters when a clone's Requery has
    // left this position beyond the end of the shared rows.
    Find(criteria, params, std::min<int64_t>(m_pos, static_cast<int64_t>(Data().rows.size())) - 1, -1);
}

void Recordset::Requery() {
    CancelUpdate();
    Data().Load();
    // The old position could now name a different row.
    m_lastModified = -1;
    m_pos = 0;
    SkipDeleted(1);
}

// Reads the current row again from the table, leaving computed fields as they were. A read-only
// set has no rowid to look for, so the call does nothing there.
void Recordset::Resync() {
    auto& data = Data();
    RequireCurrent();
    if (!data.Updatable()) return;
    auto& row = data.rows[static_cast<size_t>(m_pos)];
    if (!data.Fetch(row)) {
        // Marked before raising, so that later moves skip the row and RecordCount leaves it out.
        row.deleted = true;
        Raise(Err::RecordDeleted, kSource, "Record is deleted.");
    }
}
}  // namespace Jet
