#pragma once
// The grid of the system's lists: columns of values, one row per item of its
// owner, optionally grouped by one column's values, on Qt's model/view.
//
// The grid keeps no copy of the rows ("unbound"): the owner sets the number of
// items and answers the callbacks that read an item's values, store an edited
// item, delete an item, and give an item's icon (an image number) and row
// style (a name given to AddRowStyle; "" or an unknown name is the normal
// style). Setting the item count makes the grid read every row again;
// RefetchRow has it read one row again.
//
// Rows are numbered from 1 as they are shown: group rows and the rows of
// expanded groups, in order (without groups, row r is item r). The current row
// is -1 when none is current. Columns are numbered from 1; widths are twips
// (15 to a pixel). Check boxes are changed through one path, SetCheck (which
// the view's indicator and space bar use too): the owner's BeforeEdit may
// cancel, then UpdateRow stores the row and CheckChanged is emitted.

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GridColumn.h"
#include "GridStyle.h"
#include "Variant.h"

class GridModel;
class GridView;
class QIcon;
class QKeyEvent;
class QTreeView;

class GridControl : public QWidget {
    Q_OBJECT
public:
    // HitTest's answers.
    enum : int32_t { HitNowhere = 0, HitColumnHeader = 3, HitCell = 5, HitGroupRow = 7 };

    struct Callbacks {
        // Fills values (one per column, index column - 1, Empty on entry) for item.
        std::function<void(int32_t item, std::vector<Variant>& values)> ReadRow;
        // An edited item's values.
        std::function<void(int32_t item, const std::vector<Variant>& values)> UpdateRow;
        // The item leaves the owner's rows; items above it move down by one.
        std::function<void(int32_t item)> DeleteRow;
        // Image number of the item's icon (see Images); 0 for none.
        std::function<int32_t(int32_t item)> RowIcon;
        // Name of the item's row style.
        std::function<std::string(int32_t item)> RowStyle;
        // A cell of row is about to be edited; set cancel to refuse.
        std::function<void(int32_t row, int32_t column, bool& cancel)> BeforeEdit;
        // A key pressed in the grid; true when the owner has dealt with it
        // completely, so the grid does nothing more with it.
        std::function<bool(QKeyEvent& event)> KeyDown;
        // Delete or the Delete key is about to remove the selected rows; set
        // cancel to keep them (then neither DeleteRow nor RowsDeleted follows).
        std::function<void(bool& cancel)> BeforeDelete;
        // Optional, for sorting: fills values[item - 1] with column's value of
        // every item at once and answers true; without it (or on false) the
        // grid reads the rows one by one through ReadRow.
        std::function<bool(int32_t column, std::vector<Variant>& values)> ReadColumn;
        // Optional, for large grids: column's value of one item without the
        // whole row (a value the owner keeps at hand, such as a key); false
        // to have the row read.
        std::function<bool(int32_t item, int32_t column, Variant& value)> ReadValue;
        // Optional, for finding rows: fills items with every item whose
        // column equals value (Variant::Equals) and answers true; on false
        // (or without it) the grid reads the rows one by one.
        std::function<bool(int32_t column, const Variant& value, std::vector<int32_t>& items)> FindItems;
    };

    enum class SortOrder { Ascending, Descending };

    explicit GridControl(QWidget* parent = nullptr);
    ~GridControl() override;

    Callbacks& On() { return m_callbacks; }
    const Callbacks& On() const { return m_callbacks; }

    // Columns
    GridColumn& AddColumn(const std::string& key, const std::string& caption = {});
    int32_t ColumnCount() const { return static_cast<int32_t>(m_columns.size()); }
    GridColumn& Column(int32_t index);
    const GridColumn& Column(int32_t index) const;
    // nullptr when no column has the key (letter case ignored).
    GridColumn* ColumnByKey(const std::string& key);
    void ColumnHeaders(bool shown);
    // The last shown column takes the width the others leave.
    void ColumnAutoResize(bool fill);
    // One column's value drawn as a preview text under each row (0 for none);
    // the column itself is not shown.
    void PreviewColumn(int32_t column);
    int32_t PreviewColumn() const { return m_previewColumn; }
    void PreviewForeColor(const QColor& color);
    QColor PreviewForeColor() const { return m_previewColor; }
    // The whole preview text as the row's tool tip (off by default; a grid
    // whose rows say enough by themselves leaves it off).
    void PreviewToolTip(bool shown) { m_previewToolTip = shown; }
    bool PreviewToolTip() const { return m_previewToolTip; }
    // Thin lines between the rows.
    void GridLines(bool shown);
    bool GridLines() const { return m_gridLines; }
    // Every column not marked FixedWidth is scaled so that the shown columns
    // fill the list area's width, whenever that width changes (off by default;
    // then the grid scrolls sideways).
    void FillColumns(bool fill);
    bool FillColumns() const { return m_fillColumns; }
    // A tool tip with the whole text of a cell that is drawn cut off (off by default).
    void CutOffToolTips(bool shown) { m_cutOffToolTips = shown; }
    bool CutOffToolTips() const { return m_cutOffToolTips; }
    void HeaderHeight(int32_t twips);
    int32_t HeaderHeight() const;
    // Stops the grid from painting until HoldRedraw(false), which paints once;
    // around a reload, so the rows in between are never shown. Calls nest.
    void HoldRedraw(bool hold);
    bool RedrawHeld() const { return m_redrawHolds > 0; }

    // Sorting (off by default: rows are items in the owner's order). The rows
    // are ordered by a column's values (see GridColumn::SortAs), permuted over
    // the items, so ItemOfRow keeps answering the owner's numbers; the order
    // is applied again whenever the rows are read again. 0 for no sort column.
    void Sort(int32_t column, SortOrder order);
    int32_t SortColumn() const { return m_sortColumn; }
    SortOrder SortDirection() const { return m_sortOrder; }
    // A click on a column header sorts by that column, ascending; a second
    // click on the same header reverses the order (off by default).
    void HeaderClickSorts(bool allowed);
    bool HeaderClickSorts() const { return m_headerClickSorts; }

    // Rows
    void ItemCount(int32_t count);
    int32_t ItemCount() const;
    void Refetch();
    void RefetchRow(int32_t row);
    // A long list tells its view of its rows in stretches from the top as it
    // scrolls down (see GridModel::MakeKnown); this tells it of the next one.
    // False when the view knows every row already.
    bool ShowNextStretch();
    int32_t RowCount() const;
    int32_t Row() const;
    // Moving the current row onto a selected row keeps the selection; onto
    // another row selects that row alone. -1 (or 0) for no current row.
    void Row(int32_t row);
    bool IsGroupRow(int32_t row) const;
    // The item shown in a row; 0 for a group row or no row.
    int32_t ItemOfRow(int32_t row) const;
    int32_t RowOfItem(int32_t item) const;
    // The value of column in row; a group row holds its group's value in the
    // group column and Empty elsewhere.
    Variant Value(int32_t row, int32_t column) const;
    Variant CurrentValue(int32_t column) const { return Value(Row(), column); }
    // Changes a check-box cell through the one path described above. False
    // when refused or when row is not a data row.
    bool SetCheck(int32_t row, int32_t column, bool checked);

    // Groups
    void GroupColumn(int32_t column);
    int32_t GroupColumn() const { return m_groupColumn; }
    int32_t GroupCount() const;
    bool IsExpanded(int32_t row) const;
    void Expanded(int32_t row, bool expanded);
    // Every group expanded.
    void ExpandAll();
    void GroupRowBackColor(const QColor& color);

    // Selection
    bool MultiSelect() const;
    void MultiSelect(bool several);
    // The selected rows, ascending.
    std::vector<int32_t> SelectedRows() const;
    void ClearSelection();
    void SelectRows(const std::vector<int32_t>& rows);

    // Makes the first data row whose column equals value (Variant::Equals) the
    // current row. comparison 0 ("equals") is the only one.
    bool Find(int32_t column, int32_t comparison, const Variant& value);
    // The data rows shown whose column equals value, ascending, when the
    // owner's FindItems can tell without the rows being read; nullopt when it
    // cannot.
    std::optional<std::vector<int32_t>> RowsWithValue(int32_t column, const Variant& value) const;
    // What lies at a point of the list area (viewport pixels).
    int32_t HitTest(const QPoint& point) const;

    // Deleting rows: the Delete key and Delete() remove the selected data rows
    // when allowed, reporting each item to DeleteRow from the highest down.
    // With nothing selected they remove the current data row: rebuilding the
    // rows (grouping, a re-read) drops the selection but keeps the current
    // row, which is the row the delete commands are enabled for.
    void AllowDelete(bool allow) { m_allowDelete = allow; }
    bool AllowDelete() const { return m_allowDelete; }
    void Delete();

    // Appearance
    // Background of the grid and behind its rows.
    void BackColor(const QColor& color);
    QColor BackColor() const;
    void AddRowStyle(const std::string& name, const GridStyle& style);
    // Cells of rows whose column equals value take style (after the row style).
    void AddFormatCondition(int32_t column, const Variant& value, const GridStyle& style);
    void ClearFormatConditions() { m_conditions.clear(); }
    // Image n is images[n - 1].
    void Images(std::vector<QIcon> images);
    // Appends one image and answers its number, without reading the rows
    // again: an owner may add an image while its rows are being drawn.
    int32_t AddImage(const QIcon& image);
    int32_t ImageCount() const { return static_cast<int32_t>(m_images.size()); }
    // Image n; nullptr outside 1 to the number of images.
    const QIcon* Image(int32_t number) const;

    QTreeView* View() const;

signals:
    void Click();
    void DblClick();
    void SelectionChange();
    void CheckChanged(int row, int column);
    // Rows were deleted through Delete or the Delete key.
    void RowsDeleted();
    // The rows were put in a new order by a header click.
    void SortChanged();

private:
    friend class GridModel;
    friend class GridColumn;
    struct Condition {
        int32_t column;
        Variant value;
        GridStyle style;
    };

    QModelIndex IndexOfRow(int32_t row, int column = 0) const;
    int32_t RowOfIndex(const QModelIndex& index) const;
    bool GroupExpanded(int32_t group) const;
    void ApplyColumn(const GridColumn& column);
    void AfterReset();
    void FitColumns();
    int DesignPixels(const GridColumn& column) const;
    void HeaderClicked(int section);
    void ShowSortIndicator();
    bool HandleKey(QKeyEvent& event);
    GridStyle StyleOf(const std::string& name) const;

    Callbacks m_callbacks;
    std::vector<std::unique_ptr<GridColumn>> m_columns;
    GridModel* m_model;
    GridView* m_view;
    int32_t m_groupColumn = 0;
    int32_t m_previewColumn = 0;
    bool m_gridLines = false;
    bool m_allowDelete = false;
    QColor m_previewColor;
    bool m_previewToolTip = false;
    QColor m_groupRowColor;
    bool m_fillColumns = false;
    bool m_cutOffToolTips = false;
    int m_redrawHolds = 0;
    int32_t m_sortColumn = 0;
    SortOrder m_sortOrder = SortOrder::Ascending;
    bool m_headerClickSorts = false;
    std::map<std::string, GridStyle> m_styles;
    std::vector<Condition> m_conditions;
    std::vector<QIcon> m_images;
};
