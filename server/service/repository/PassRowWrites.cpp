#include "PassRowWrites.h"

#include <algorithm>
#include <cstring>

#include "GlobalsDatabase.h"
#include "Database.h"
#include "GlobalsErrors.h"
#include "RecordsToHeal.h"

bool PassRowWrites::RowKey::operator<(const RowKey& other) const {
    if (const int byTable = std::strcmp(table, other.table); byTable != 0) return byTable < 0;
    return key < other.key;
}

Jet::Value* PassRowWrites::Columns::Find(const char* column) {
    for (auto& [name, value] : values)
        if (std::strcmp(name, column) == 0) return &value;
    return nullptr;
}

Jet::Value& PassRowWrites::Columns::Set(const char* column) {
    if (Jet::Value* kept = Find(column)) return *kept;
    const auto at = std::find_if(values.begin(), values.end(),
                                 [&](const std::pair<const char*, Jet::Value>& kept) { return std::strcmp(kept.first, column) > 0; });
    // Made in place and named after: GCC 12 takes the moved empty value for
    // one read uninitialised (-Wmaybe-uninitialized) and stops the CI build.
    const auto made = values.emplace(at);
    made->first = column;
    return made->second;
}

void PassRowWrites::Columns::Erase(const char* column) {
    std::erase_if(values, [&](const std::pair<const char*, Jet::Value>& kept) { return std::strcmp(kept.first, column) == 0; });
}

namespace {
// Entries whose room a pass's list keeps for the next.
constexpr size_t KeptEntriesRoom = 1024;
}  // namespace

PassRowWrites& PassRowWrites::State() {
    static PassRowWrites state;
    return state;
}

void PassRowWrites::Keep(bool on) { State().m_keeping = on; }

void PassRowWrites::Forget() {
    PassRowWrites& state = State();
    state.m_rows.clear();
    state.m_journal.clear();
    state.m_entries.clear();
    Committed(false);
}

bool PassRowWrites::Keeping() { return State().m_keeping; }

void PassRowWrites::SetColumns(const char* table, const char* keyColumn, int64_t key,
                               const std::vector<std::pair<const char*, Jet::Value>>& columns, const char* source) {
    PassRowWrites& state = State();
    const RowKey row{table, keyColumn, key};
    if (!state.m_keeping) {
        Columns now;
        for (const auto& [column, value] : columns) now.Set(column) = value;
        WriteRow(row, now);
        return;
    }
    KeptRow& kept = state.m_rows[row];
    for (const auto& [column, value] : columns) {
        state.m_journal.push_back(Change{row, column, std::nullopt, kept.source});
        Jet::Value* was = kept.columns.Find(column);
        // The value replaced goes to the journal as it is.
        if (was) state.m_journal.back().before = std::move(*was);
        (was ? *was : kept.columns.Set(column)) = value;
    }
    kept.source = source;
}

bool PassRowWrites::KeepEntry(Entry entry) {
    PassRowWrites& state = State();
    if (!state.m_keeping) return false;
    state.m_entries.push_back(std::move(entry));
    return true;
}

PassRowWrites::Mark PassRowWrites::Here() {
    const PassRowWrites& state = State();
    return Mark{state.m_journal.size(), state.m_entries.size()};
}

void PassRowWrites::Undo(const Mark& mark) {
    PassRowWrites& state = State();
    // A flush since the mark wrote what was kept: nothing of it is here to take back.
    while (state.m_journal.size() > mark.journal) {
        Change& change = state.m_journal.back();
        auto row = state.m_rows.find(change.row);
        if (row != state.m_rows.end()) {
            if (change.before) row->second.columns.Set(change.column) = std::move(*change.before);
            else row->second.columns.Erase(change.column);
            row->second.source = change.sourceBefore;
            if (row->second.columns.values.empty()) state.m_rows.erase(row);
        }
        state.m_journal.pop_back();
    }
    if (state.m_entries.size() > mark.entries) state.m_entries.resize(mark.entries);
}

void PassRowWrites::Flush() {
    PassRowWrites& state = State();
    std::map<RowKey, KeptRow> rows;
    rows.swap(state.m_rows);
    std::vector<Entry> entries;
    entries.swap(state.m_entries);
    state.m_journal.clear();
    for (const auto& [row, kept] : rows) {
        try {
            WriteRow(row, kept.columns);
        } catch (...) {
            Globals::HandleError(kept.source);
        }
    }
    if (!entries.empty()) {
        try {
            WriteEntries(entries);
        } catch (...) {
            Globals::HandleError("GlobalsServer.AddLogEntry");
        }
    }
    // The list keeps its room for the next pass's entries (a pass keeps
    // dozens, and grew a new list for them each time), unless entries kept
    // meanwhile (a failure's report) started another or the room is large.
    entries.clear();
    if (state.m_entries.empty() && entries.capacity() <= KeptEntriesRoom) state.m_entries.swap(entries);
}

void PassRowWrites::WriteRow(const RowKey& row, const Columns& kept) {
    const auto& columns = kept.values;
    if (columns.empty()) return;
    // The text is made in one block (a pass writes a row for each of
    // thousands of workstations and users, and each piece added on its own
    // grew it again).
    std::string sql;
    sql.reserve(64 + columns.size() * 32);
    sql.append("UPDATE ").append(row.table).append(" SET ");
    Jet::Params values;
    values.reserve(columns.size() + 1);
    for (const auto& [column, value] : columns) {
        if (!values.empty()) sql += ", ";
        sql.append(column).append(" = ?");
        values.push_back(value);
    }
    sql.append(" WHERE ").append(row.keyColumn).append(" = ?");
    values.emplace_back(row.key);
    Globals::ExecuteSQL(sql, values);
}

namespace {
// A statement of rows many rows of the activity log.
std::string InsertOfEntries(size_t rows) {
    std::string sql =
        "INSERT INTO ActivityLog (LogTimeStamp, LogEntryTypeID, LogText, FrontendID, WorkstationID, UserID) VALUES ";
    for (size_t i = 0; i < rows; ++i) sql += i == 0 ? "(?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?)";
    return sql;
}

Jet::Value NullIfZero(int32_t id) { return id == 0 ? Jet::Value{} : Jet::Value{int64_t{id}}; }
}  // namespace

void PassRowWrites::WriteEntries(const std::vector<Entry>& entries) {
    // In statements of 32, 8, 2 and 1 rows: a few texts, each prepared once.
    size_t next = 0;
    for (const size_t rows : {size_t{32}, size_t{8}, size_t{2}, size_t{1}}) {
        while (entries.size() - next >= rows) {
            Jet::Params values;
            values.reserve(rows * 6);
            for (size_t i = next; i < next + rows; ++i) {
                const Entry& entry = entries[i];
                values.push_back(entry.timeStamp);
                values.emplace_back(int64_t{entry.type});
                values.emplace_back(entry.text);
                values.push_back(NullIfZero(entry.frontendID));
                values.push_back(NullIfZero(entry.workstationID));
                values.push_back(NullIfZero(entry.userID));
            }
            Globals::ExecuteSQL(InsertOfEntries(rows), values);
            next += rows;
        }
    }
    // The counter moves by as many entries as were written.
    auto& database = *Globals::Database();
    Globals::ExecuteSQL("UPDATE Status SET ActivityLogEntryCount = COALESCE(ActivityLogEntryCount, 0) + ?",
                        {static_cast<int64_t>(entries.size())});
    if (database.RecordsAffected() == 0)
        Globals::ExecuteSQL("INSERT INTO Status (ActivityLogEntryCount) VALUES (?)", {static_cast<int64_t>(entries.size())});
}

bool PassRowWrites::WaitForCommit(AfterCommit work) {
    PassRowWrites& state = State();
    if (!state.m_keeping) return false;
    state.m_afterCommit.push_back(std::move(work));
    return true;
}

void PassRowWrites::Committed(bool committed) {
    RecordsToHeal::Committed(committed);
    // Work run now may add more (for the next commit).
    std::vector<AfterCommit> waiting;
    waiting.swap(State().m_afterCommit);
    for (const AfterCommit& work : waiting) work(committed);
}

void PassRowWrites::CommitNow() {
    bool committed = true;
    try {
        if (auto database = Globals::Database()) database->CommitDeferredTrans();
    } catch (...) {
        committed = false;
    }
    Committed(committed);
}

size_t PassRowWrites::KeptRows() { return State().m_rows.size(); }

size_t PassRowWrites::KeptEntries() { return State().m_entries.size(); }
