#pragma once
// The writes a pass of the service's loop makes again and again to the same
// rows, kept until the pass ends and then written once: the columns a login
// and its user processes stamp on their Workstations and Users rows (when
// last connected and seen, the last user, the user's last workstation and
// full name) and the activity log's entries. A logon storm stamps each
// workstation's row once per user process and each user's row once per
// process and twice at a close; kept, each row is written once per pass
// with its last values, and a pass's entries go in a few statements of many
// rows with one change of the log's counter (GlobalsServer::AddLogEntry).
//
// Nothing is kept while no pass keeps them (Keeping): outside a pass every
// write goes to the repository at once, as it always did. Within one, a
// row's later value replaces its earlier one, and Flush (at the pass's end,
// and before a control panel is told of a change, PassWrites) writes what
// was kept in the pass's transaction. A group of writes that must stand or
// fall together (WriteGroup) marks where it began and takes back what it
// kept since when it fails.
//
// A row is named by its table and key; the columns kept are written by one
// UPDATE of the row, so a row deleted meanwhile (the control panel deleting a
// user) stays deleted. What cannot be written is reported under the source
// of its last change; the rest is still written.
//
// Owns: the kept values and entries, and the journal that takes them back.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "JetValue.h"

class PassRowWrites {
public:
    // A pass begins (true) or ends (false): from now on writes are kept, or
    // go at once again (the pass flushes what it kept before it ends).
    static void Keep(bool on);
    static bool Keeping();

    // Sets columns of one row (the key is its table's key column): kept
    // while a pass keeps, else written now (errors to the caller). The
    // names are texts that last (literals): they are kept as they are.
    static void SetColumns(const char* table, const char* keyColumn, int64_t key,
                           const std::vector<std::pair<const char*, Jet::Value>>& columns, const char* source);

    // An activity entry whose row waits for the pass's end; false when no
    // pass keeps (the caller writes it at once).
    struct Entry {
        Jet::Value timeStamp;
        int32_t type = 0;
        std::string text;
        int32_t frontendID = 0, workstationID = 0, userID = 0;
    };
    static bool KeepEntry(Entry entry);

    // Where a group of writes began; what was kept since it goes with Undo.
    struct Mark {
        size_t journal = 0, entries = 0;
    };
    static Mark Here();
    static void Undo(const Mark& mark);

    // Writes every kept row and entry, and forgets them. Failures are reported.
    static void Flush();
    // Forgets them unwritten (the database went).
    static void Forget();

    // Work that must wait until what the pass wrote has reached the file (a
    // login is answered only then), run with whether it did once the pass's
    // transaction commits; false when no pass keeps (the caller commits
    // and goes on at once).
    using AfterCommit = std::function<void(bool committed)>;
    static bool WaitForCommit(AfterCommit work);
    // The pass's transaction committed (or failed): the work waiting for it runs.
    static void Committed(bool committed);
    // Commits what the pass wrote so far and runs the work waiting for it,
    // when something must go now that the waiting work must precede (a
    // message of a link whose login is not answered yet).
    static void CommitNow();
    static bool WorkWaits() { return !State().m_afterCommit.empty(); }

    // Kept now (for the tests of the pass's writes).
    static size_t KeptRows();
    static size_t KeptEntries();

private:
    struct RowKey {
        const char* table;
        const char* keyColumn;
        int64_t key;
        bool operator<(const RowKey& other) const;
    };
    // A row's columns, by name (as strcmp orders them), so that a row's
    // statement text is one per set of columns. The names are the callers'
    // own lasting texts, as the tables' and key columns' are: a pass keeps
    // hundreds of rows, and a node and a text of its own for every column
    // were blocks of the heap made and freed for each.
    struct Columns {
        std::vector<std::pair<const char*, Jet::Value>> values;
        // The column's value; none when not set.
        Jet::Value* Find(const char* column);
        // The column's value, made Null first when not set.
        Jet::Value& Set(const char* column);
        void Erase(const char* column);
    };
    struct KeptRow {
        Columns columns;
        const char* source = "";
    };
    struct Change {
        RowKey row;
        const char* column;
        std::optional<Jet::Value> before;  // none: the column was not kept
        const char* sourceBefore = "";
    };
    static PassRowWrites& State();
    static void WriteRow(const RowKey& row, const Columns& columns);
    static void WriteEntries(const std::vector<Entry>& entries);

    bool m_keeping = false;
    std::map<RowKey, KeptRow> m_rows;
    std::vector<Change> m_journal;
    std::vector<Entry> m_entries;
    std::vector<AfterCommit> m_afterCommit;
};
