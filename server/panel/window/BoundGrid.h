#pragma once
// A GridControl bound to a record source of a repository database: a table
// name or a SELECT statement, read through the database layer.
//
// Binding reads only what finds each row again, the value of the key field
// (KeyColumn), in the source's order; the other bound columns are read in
// pages of rows when the grid asks for the rows it shows, so a source of a
// million rows costs its keys, not its texts. Columns marked supplied are
// answered by the owner's FetchData with the row's key; the row icon by
// FetchIcon. Binding again re-reads; Release gives the binding up, and so
// does binding to an empty path.
//
// Rows and items: the grid's items are the source's rows in its order (item n
// is the n-th key): a table's in the order it holds them, a statement's as
// its ORDER BY says (without one, as the engine reads them). Rows are as the
// grid shows them (sorted or grouped).
// Current rows are numbered from 1, 0 for none (CurrentRow.h).

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Variant.h"
#include "platform/jet/Database.h"

class GridControl;
class BoundGridPages;
class BoundGridKeys;

class BoundGrid : public QObject {
    Q_OBJECT
public:
    struct Callbacks {
        // The value of a supplied column (from 1) for the row with the key.
        std::function<Variant(const Variant& key, int32_t column)> FetchData;
        // The image number of the row's icon in the grid's images; 0 for none.
        std::function<int32_t(const Variant& key)> FetchIcon;
        // The current row's record is about to be deleted; set cancel to keep it.
        std::function<void(bool& cancel)> BeforeDelete;
    };

    // Takes over the grid's ReadRow, RowIcon, DeleteRow, BeforeDelete,
    // ReadColumn, ReadValue and FindItems callbacks (the last two answer the
    // key column from the keys); the grid must outlive the binding.
    explicit BoundGrid(GridControl& grid, QObject* parent = nullptr);
    ~BoundGrid() override;

    Callbacks& On() { return m_callbacks; }
    GridControl& Grid() const { return m_grid; }

    // Column (from 1) shows the source's field; letter case ignored. Columns
    // are taken up by the next Bind.
    void BindColumn(int32_t column, const std::string& field);
    // Column's values come from FetchData. A column neither bound nor
    // supplied stays empty.
    void SupplyColumn(int32_t column);
    // The bound column whose field identifies a row (the record's key).
    void KeyColumn(int32_t column);
    int32_t KeyColumn() const { return m_keyColumn; }
    // Rows read per page for the columns of the rows shown.
    void PageSize(int32_t rows);

    // Opens the database at path and reads the source's keys; the grid then
    // shows its rows. An empty path releases. Failures of the database layer
    // raise Jet::Error, leaving the grid released.
    void Bind(const std::string& databasePath, const std::string& recordSource, const Jet::Params& params = {});
    // Reads the keys again (the rows of the last binding).
    void Rebind();
    // For a source that grows at the head of its order (a log, newest
    // first): reads the keys of the source's rows that meet condition (an
    // SQL condition over the source's fields with ? placeholders bound to
    // params, e.g. "LogEntryID > ?" with the newest key read), in the
    // source's order, and puts them before the rows read already, instead of
    // reading every key again. The grid then reads its rows again. Answers
    // the rows added.
    int32_t ReadNewRowsFirst(const std::string& condition, const Jet::Params& params);
    // Gives the binding up: the grid shows no rows and the database is closed.
    void Release();
    bool IsBound() const { return m_database != nullptr; }
    const std::string& DatabasePath() const { return m_path; }
    const std::string& RecordSource() const { return m_source; }
    // The table that edits and deletions write to: the source when it names a
    // table or selects from one table alone; "" otherwise.
    const std::string& UpdateTable() const { return m_table; }

    // Rows of the source (the grid's items).
    int32_t RecordCount() const;
    // The key of an item (from 1) or of a row as the grid shows it; Empty for
    // none and for group rows.
    Variant KeyOfItem(int32_t item) const;
    Variant KeyOfRow(int32_t row) const;
    // The item with the key; 0 when none has it.
    int32_t ItemOfKey(const Variant& key) const;
    // The current row, from 1; 0 for none or a group row.
    int32_t CurrentRow() const;

    // Makes the first row (in the grid's order) whose record meets the
    // criterion current: an SQL condition over the source's field names with
    // ? placeholders bound to params, e.g. "FrontendName = ?". False when none does.
    bool Find(const std::string& criterion, const Jet::Params& params = {});
    // A recordset of the row's record, positioned on it: updatable (over the
    // UpdateTable) when there is one, else a read-only copy of the source's
    // row. nullptr for no row or a group row.
    std::shared_ptr<Jet::Recordset> RecordsetAt(int32_t row) const;
    // Reads a row's columns again (after an edit through RecordsetAt).
    void RefreshRow(int32_t row);
    // Deletes the current row's record from the UpdateTable unless
    // BeforeDelete cancels; true when it was deleted. The grid's Delete key
    // and GridControl::Delete come here too.
    bool DeleteCurrentRow();

private:
    struct BoundColumn {
        std::string field;  // "" when not bound
        bool supplied = false;
    };

    void InstallCallbacks();
    void ReadKeys();
    void ReadRow(int32_t item, std::vector<Variant>& values);
    bool ReadColumn(int32_t column, std::vector<Variant>& values);
    void DeleteRecord(int32_t item);
    const std::string& KeyField() const;
    BoundColumn& ColumnAt(int32_t column);
    // The source as a subquery: a table name as "SELECT * FROM name".
    std::string SourceSelect() const;
    // The statement that reads the keys in the source's order.
    std::string KeySelect() const;

    GridControl& m_grid;
    Callbacks m_callbacks;
    std::vector<BoundColumn> m_columns;  // index column - 1
    int32_t m_keyColumn = 0;
    int32_t m_pageSize = 64;
    std::string m_path;
    std::string m_source;
    Jet::Params m_params;
    std::string m_table;
    std::shared_ptr<Jet::Database> m_database;
    std::unique_ptr<BoundGridKeys> m_keys;
    std::unique_ptr<BoundGridPages> m_pages;
};
