/*
 * Binds a grid to a table or SELECT by holding one key per row and fetching everything else on
 * demand. Bind opens the database and ReadKeys fills the key list, builds the page cache over it
 * and only then tells the grid its item count; from there the grid drives the work through the
 * installed callbacks. Item n is the n-th key, so a change to the key list must be followed by
 * forgetting the pages, which are cut by item number. Columns and the key column have to be set
 * before Bind.
 */
#include "BoundGrid.h"

#include <regex>
#include <unordered_map>
#include <unordered_set>

#include "BoundGridKeys.h"
#include "BoundGridPages.h"
#include "BoundGridValues.h"
#include "CurrentRow.h"
#include "GridControl.h"
#include "StringVector.h"

namespace {
// Makes an SQL identifier: embedded quotes are doubled, so a"b becomes "a""b". Names cannot be
// bound to ? placeholders, so they pass through here before entering a statement.
std::string Quoted(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// The one table of a plain SELECT (no join, no second table, no grouping), or "".
std::string TableOfStatement(const std::string& sql) {
    // The whole statement has to match, and after the table name only WHERE, ORDER BY or the end
    // may follow. "SELECT a, b FROM t WHERE a > 1" gives t; "SELECT a FROM t, u" fails at the
    // comma and gives "", which makes the source read-only.
    static const std::regex plain(
        R"re(^\s*SELECT\s+[\w\.\*\s,\[\]"]+?\s+FROM\s+\[?"?([A-Za-z_]\w*)"?\]?\s*((WHERE|ORDER\s+BY)\b[\s\S]*)?;?\s*$)re",
        std::regex::icase);
    static const std::regex joined(R"(\b(JOIN|UNION|GROUP\s+BY|DISTINCT)\b)", std::regex::icase);
    std::smatch match;
    if (!std::regex_match(sql, match, plain) || std::regex_search(sql, joined)) return {};
    return match[1].str();
}
}  // namespace

// The key list exists from the start, so RecordCount and KeyOfItem answer 0 and Empty before the
// first Bind.
BoundGrid::BoundGrid(GridControl& grid, QObject* parent)
    : QObject(parent), m_grid(grid), m_keys(std::make_unique<BoundGridKeys>()) {
    InstallCallbacks();
}

// The pages are built over the database and the keys, so they go before the connection is closed.
BoundGrid::~BoundGrid() {
    m_pages.reset();
    if (m_database) m_database->Close();
}

void BoundGrid::InstallCallbacks() {
    GridControl::Callbacks& on = m_grid.On();
    on.ReadRow = [this](int32_t item, std::vector<Variant>& values) { ReadRow(item, values); };
    on.RowIcon = [this](int32_t item) { return m_callbacks.FetchIcon ? m_callbacks.FetchIcon(KeyOfItem(item)) : 0; };
    on.ReadColumn = [this](int32_t column, std::vector<Variant>& values) { return ReadColumn(column, values); };
    on.BeforeDelete = [this](bool& cancel) {
        if (m_table.empty()) cancel = true;  // a joined source has no one table to delete from
        if (!cancel && m_callbacks.BeforeDelete) m_callbacks.BeforeDelete(cancel);
    };
    // DeleteRecord updates the keys but not the grid's item count; DeleteCurrentRow, which calls
    // it directly, sets the count itself.
    on.DeleteRow = [this](int32_t item) { DeleteRecord(item); };
    // The keys are at hand: finding a row by its key, or a row's key, reads no record.
    on.ReadValue = [this](int32_t item, int32_t column, Variant& value) {
        if (column != m_keyColumn || !m_database) return false;
        value = m_keys->At(item);
        return true;
    };
    on.FindItems = [this](int32_t column, const Variant& value, std::vector<int32_t>& items) {
        if (column != m_keyColumn || !m_database) return false;
        items = m_keys->ItemsWithValue(value);
        return true;
    };
}

// Grows the list on demand: asking for column 5 first creates columns 1 to 4 as neither bound nor
// supplied. The reference holds only until the list grows again.
BoundGrid::BoundColumn& BoundGrid::ColumnAt(int32_t column) {
    if (column < 1) throw std::out_of_range("BoundGrid: column numbers start at 1");
    if (static_cast<size_t>(column) > m_columns.size()) m_columns.resize(column);
    return m_columns[column - 1];
}

// Bound and supplied exclude each other; the later call for a column wins, here and in
// SupplyColumn.
void BoundGrid::BindColumn(int32_t column, const std::string& field) {
    BoundColumn& bound = ColumnAt(column);
    bound.field = field;
    bound.supplied = false;
}

void BoundGrid::SupplyColumn(int32_t column) {
    BoundColumn& bound = ColumnAt(column);
    bound.field.clear();
    bound.supplied = true;
}

void BoundGrid::KeyColumn(int32_t column) { m_keyColumn = column; }

// Handed to the page cache in ReadKeys, so a new size takes effect with the next binding.
void BoundGrid::PageSize(int32_t rows) { m_pageSize = std::max<int32_t>(1, rows); }

// Gives "" when no key column is set, when it lies beyond the known columns or when it is a
// supplied one. Bind refuses to go on in these cases. The static string gives the returned
// reference something lasting to refer to.
const std::string& BoundGrid::KeyField() const {
    static const std::string none;
    if (m_keyColumn < 1 || static_cast<size_t>(m_keyColumn) > m_columns.size()) return none;
    return m_columns[m_keyColumn - 1].field;
}

std::string BoundGrid::SourceSelect() const {
    if (m_database && m_database->HasTable(m_source)) return "SELECT * FROM " + Quoted(m_source);
    return m_source;
}

// A table's rows come in the order of a scan of the table; a key alone could
// otherwise be read from an index in that index's order. A statement keeps its
// own order.
std::string BoundGrid::KeySelect() const {
    if (m_database->HasTable(m_source)) return "SELECT " + Quoted(KeyField()) + " FROM " + Quoted(m_source) + " ORDER BY rowid";
    return "SELECT " + Quoted(KeyField()) + " FROM (" + m_source + ")";
}

void BoundGrid::Bind(const std::string& databasePath, const std::string& recordSource, const Jet::Params& params) {
    // Binding again to the same database keeps its connection: a list read
    // again every few seconds costs no opening of the file.
    std::shared_ptr<Jet::Database> kept = !databasePath.empty() && databasePath == m_path ? m_database : nullptr;
    if (kept) m_database.reset();  // so that Release leaves it open
    // Taken before Release empties the keys. After 1600 keys, room is reserved for 1700.
    const int32_t readBefore = m_keys->Count();
    Release();
    if (databasePath.empty()) return;
    if (KeyField().empty()) throw std::logic_error("BoundGrid: the key column is not bound to a field");
    try {
        m_database = kept ? std::move(kept) : Jet::Database::Open(databasePath);
        m_path = databasePath;
        // The source and parameters must be set before ReadKeys, whose statements are built from
        // these members.
        m_source = recordSource;
        m_params = params;
        m_table = m_database->HasTable(recordSource) ? recordSource : TableOfStatement(recordSource);
        // Room for about as many keys as last time: a million keys are not copied as their vector grows.
        m_keys->Reserve(static_cast<size_t>(readBefore) + readBefore / 16);
        ReadKeys();
    } catch (...) {
        // Drops keys that were read before the failure, so that no half-filled binding remains.
        Release();
        throw;
    }
}

void BoundGrid::Rebind() {
    if (!IsBound()) return;
    // Copies are needed: Bind takes references and its Release clears these members before it uses
    // the arguments.
    const std::string path = m_path, source = m_source;
    const Jet::Params params = m_params;
    Bind(path, source, params);
}

void BoundGrid::ReadKeys() {
    const std::string select = SourceSelect();
    m_database->ForEachRow(KeySelect(), m_params,
                           [this](const std::vector<Jet::Value>& values) {
                               m_keys->Add(values[0]);
                               return true;
                           });
    // Only bound columns are read, in column order. ReadRow relies on this order when it deals the
    // fields out again.
    std::vector<std::string> fields;
    for (const BoundColumn& column : m_columns) {
        if (!column.field.empty()) fields.push_back(Quoted(column.field));
    }
    m_pages = std::make_unique<BoundGridPages>(*m_database, *m_keys, select, m_params, Quoted(KeyField()),
                                               std::move(fields), m_pageSize);
    // Comes last because the grid may ask for rows as soon as it has a count, and by then the
    // pages must exist.
    m_grid.ItemCount(m_keys->Count());
}

int32_t BoundGrid::ReadNewRowsFirst(const std::string& condition, const Jet::Params& params) {
    if (!m_database) return 0;
    // Collected apart from m_keys, so a failing statement leaves the present rows as they were.
    BoundGridKeys newer;
    // Placeholders are filled by position: the source's own stand inside the subquery and so come
    // before those of the condition.
    Jet::Params all = m_params;
    all.insert(all.end(), params.begin(), params.end());
    m_database->ForEachRow("SELECT " + Quoted(KeyField()) + " FROM (" + SourceSelect() + ") WHERE " + condition, all,
                           [&newer](const std::vector<Jet::Value>& values) {
                               newer.Add(values[0]);
                               return true;
                           });
    m_keys->InsertFront(newer);
    if (m_pages) m_pages->Forget();  // every item moved
    m_grid.ItemCount(m_keys->Count());
    return newer.Count();
}

// The grid is emptied first so that it has no items left to ask for while the data goes. Column
// bindings, page size and callbacks survive for the next Bind. Calling it unbound does no harm.
void BoundGrid::Release() {
    m_grid.ItemCount(0);
    m_pages.reset();
    m_keys->Clear();
    if (m_database) m_database->Close();
    m_database.reset();
    m_path.clear();
    m_source.clear();
    m_params.clear();
    m_table.clear();
}

int32_t BoundGrid::RecordCount() const { return m_keys->Count(); }

Variant BoundGrid::KeyOfItem(int32_t item) const { return m_keys->At(item); }

Variant BoundGrid::KeyOfRow(int32_t row) const { return m_keys->At(m_grid.ItemOfRow(row)); }

int32_t BoundGrid::ItemOfKey(const Variant& key) const { return m_keys->ItemOf(key); }

// A name before :: is looked up among namespaces and types only, so this reaches the helper from
// CurrentRow.h and not this method.
int32_t BoundGrid::CurrentRow() const { return CurrentRow::Of(m_grid); }

void BoundGrid::ReadRow(int32_t item, std::vector<Variant>& values) {
    if (!m_pages) return;
    const std::vector<Variant>& fields = m_pages->Row(item);
    // Counts bound columns only. With columns 1 and 3 bound and 2 supplied, fields[0] goes to
    // values[0], FetchData fills values[1] and fields[1] goes to values[2].
    size_t field = 0;
    for (size_t c = 0; c < m_columns.size() && c < values.size(); ++c) {
        const BoundColumn& column = m_columns[c];
        if (!column.field.empty()) {
            if (field < fields.size()) values[c] = fields[field];
            ++field;
        } else if (column.supplied && m_callbacks.FetchData) {
            values[c] = m_callbacks.FetchData(KeyOfItem(item), static_cast<int32_t>(c + 1));
        }
    }
}

// A sort reads one column of every row at once: one statement for a bound
// column, the owner's FetchData for a supplied one.
bool BoundGrid::ReadColumn(int32_t column, std::vector<Variant>& values) {
    if (!m_database || column < 1 || static_cast<size_t>(column) > m_columns.size()) return false;
    const BoundColumn& bound = m_columns[column - 1];
    const int32_t count = m_keys->Count();
    // One Empty per item, so items whose record is not met in the read below still have a value.
    values.assign(count, Variant());
    if (bound.supplied) {
        if (!m_callbacks.FetchData) return true;
        for (int32_t item = 1; item <= count; ++item) values[item - 1] = m_callbacks.FetchData(KeyOfItem(item), column);
        return true;
    }
    if (bound.field.empty()) return true;
    std::unordered_map<std::string, int32_t> itemOfKey;  // built only if the rows come in another order
    int32_t next = 1;
    m_database->ForEachRow(
        "SELECT " + Quoted(KeyField()) + ", " + Quoted(bound.field) + " FROM (" + SourceSelect() + ")", m_params,
        [&](const std::vector<Jet::Value>& row) {
            // Rows normally arrive in key order, and then comparing with the next key is enough.
            // Otherwise the map finds the item.
            int32_t item = next <= count && m_keys->ValueAt(next) == row[0] ? next : 0;
            if (item == 0) {
                if (itemOfKey.empty()) {
                    // emplace keeps the first item where a key occurs twice.
                    for (int32_t i = 1; i <= count; ++i) itemOfKey.emplace(Jet::ToText(m_keys->ValueAt(i)), i);
                }
                const auto found = itemOfKey.find(Jet::ToText(row[0]));
                // A record added since the keys were read has no item and is skipped.
                item = found == itemOfKey.end() ? 0 : found->second;
            }
            if (item > 0) values[item - 1] = BoundGridValues::ToVariant(row[1]);
            // Advances on a mismatch too. If keys 10, 11, 12 were read and 10 has since gone, 11
            // is compared with 10 and 12 with 11, so both go through the map and still land on
            // items 2 and 3.
            ++next;
            return true;
        });
    return true;
}

// One statement collects the keys of all matching records, then the grid's rows are walked from
// the top, since sorting or grouping can make the grid's order differ from the source's. The
// search does not continue from the current row: the same call finds the same row again.
bool BoundGrid::Find(const std::string& criterion, const Jet::Params& params) {
    if (!m_database) return false;
    std::unordered_set<std::string> matching;
    Jet::Params all = m_params;
    all.insert(all.end(), params.begin(), params.end());
    m_database->ForEachRow("SELECT " + Quoted(KeyField()) + " FROM (" + SourceSelect() + ") WHERE " + criterion, all,
                           [&](const std::vector<Jet::Value>& row) {
                               matching.insert(Jet::ToText(row[0]));
                               return true;
                           });
    if (matching.empty()) return false;
    const int32_t rows = m_grid.RowCount();
    for (int32_t row = 1; row <= rows; ++row) {
        const int32_t item = m_grid.ItemOfRow(row);
        if (item > 0 && matching.count(Jet::ToText(m_keys->ValueAt(item))) > 0) {
            CurrentRow::Set(m_grid, row);
            return true;
        }
    }
    return false;
}

std::shared_ptr<Jet::Recordset> BoundGrid::RecordsetAt(int32_t row) const {
    const int32_t item = m_grid.ItemOfRow(row);
    if (!m_database || item < 1) return nullptr;
    // With a table the record is selected from it directly, so the source's parameters have no
    // placeholders to fill. Otherwise they precede the key.
    Jet::Params params = m_table.empty() ? m_params : Jet::Params{};
    params.push_back(m_keys->ValueAt(item));
    const std::string from = m_table.empty() ? "(" + SourceSelect() + ")" : Quoted(m_table);
    auto recordset = m_database->OpenRecordset("SELECT * FROM " + from + " WHERE " + Quoted(KeyField()) + " = ?", params);
    // The record may have been deleted since its key was read.
    if (recordset->IsEOF()) return nullptr;
    return recordset;
}

// Forgets all pages, not just the row's own, so other rows are read afresh when next asked for.
// The keys stay as they were read.
void BoundGrid::RefreshRow(int32_t row) {
    if (m_pages) m_pages->Forget();
    m_grid.RefetchRow(row);
}

void BoundGrid::DeleteRecord(int32_t item) {
    if (!m_database || m_table.empty() || item < 1 || item > m_keys->Count()) return;
    // The database comes first: if the statement fails, the key stays and the grid still matches
    // the source.
    m_database->Execute("DELETE FROM " + Quoted(m_table) + " WHERE " + Quoted(KeyField()) + " = ?",
                        {m_keys->ValueAt(item)});
    m_keys->Erase(item);
    // Items after the deleted one moved down, so the cached pages no longer fit their numbers.
    if (m_pages) m_pages->Forget();
}

bool BoundGrid::DeleteCurrentRow() {
    const int32_t row = CurrentRow();
    const int32_t item = m_grid.ItemOfRow(row);
    if (item < 1 || m_table.empty()) return false;
    bool cancel = false;
    // This path does not pass through the grid's own BeforeDelete callback, so the owner is asked
    // here.
    if (m_callbacks.BeforeDelete) m_callbacks.BeforeDelete(cancel);
    if (cancel) return false;
    DeleteRecord(item);
    m_grid.ItemCount(m_keys->Count());
    // The row that moved up becomes current. Deleting row 5 of 5 in a plain list selects row 4;
    // deleting the only row gives 0, none.
    CurrentRow::Set(m_grid, std::min(row, m_grid.RowCount()));
    // Sent once the count and the current row are settled, so listeners see the final state.
    emit m_grid.RowsDeleted();
    return true;
}
