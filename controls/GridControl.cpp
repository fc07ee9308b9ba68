/*
 * Translates between three numberings: rows as shown, the owner's items, and the indexes of Qt's
 * model and view. Calls that name a row go through IndexOfRow and ItemOfRow, and selections come
 * back through RowOfIndex. Changes to the set or order of rows reset the model and then run
 * AfterReset; changes to contents or styles only refetch, and purely visual ones just repaint the
 * viewport. Keys, header clicks and width changes enter from the view through the hooks and
 * signals connected in the constructor.
 */
#include "GridControl.h"

#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "GridDelegate.h"
#include "GridModel.h"
#include "GridView.h"
#include "StringVector.h"
#include "Twips.h"
#include "UtilKeys.h"

GridControl::GridControl(QWidget* parent)
    : QWidget(parent), m_model(new GridModel(*this)), m_view(new GridView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // The model must be set before the selectionModel connection below, since setModel gives the
    // view a new selection model and a connection to the earlier one would hear nothing.
    m_view->setModel(m_model);
    m_view->setItemDelegate(new GridDelegate(*this));
    m_view->header()->setStretchLastSection(false);
    m_view->header()->setSectionsMovable(false);
    setFocusProxy(m_view);
    m_view->KeyHook = [this](QKeyEvent& event) { return HandleKey(event); };
    m_view->WidthHook = [this] { FitColumns(); };
    connect(m_view, &GridView::Click, this, &GridControl::Click);
    connect(m_view, &GridView::DblClick, this, &GridControl::DblClick);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &GridControl::SelectionChange);
    connect(m_view->header(), &QHeaderView::sectionClicked, this, &GridControl::HeaderClicked);
    // Scrolled to the last row the view knows of: the next stretch follows.
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // When all known rows fit, value and maximum are both 0; the test for value > 0 keeps that
        // from counting as scrolled to the end.
        if (value > 0 && value == m_view->verticalScrollBar()->maximum()) ShowNextStretch();
    });
}

// The view goes first: while it closes it still asks the model, which asks the columns.
GridControl::~GridControl() { delete m_view; }

// The reference returned stays good when more columns are added, because the vector holds pointers
// and the columns themselves do not move. Keys are not checked for duplicates; ColumnByKey finds
// the first.
GridColumn& GridControl::AddColumn(const std::string& key, const std::string& caption) {
    m_columns.push_back(std::make_unique<GridColumn>(*this, ColumnCount() + 1, key, caption));
    m_model->Reset(m_model->ItemCount());
    AfterReset();
    return *m_columns.back();
}

// Index 0 or one beyond the last column throws std::out_of_range, as at() checks the bounds.
GridColumn& GridControl::Column(int32_t index) { return *m_columns.at(index - 1); }

const GridColumn& GridControl::Column(int32_t index) const { return *m_columns.at(index - 1); }

GridColumn* GridControl::ColumnByKey(const std::string& key) {
    for (auto& column : m_columns) {
        if (StringVector::CompareText(column->Key(), key, CompareMode::Text) == 0) return column.get();
    }
    return nullptr;
}

void GridControl::ColumnHeaders(bool shown) { m_view->header()->setVisible(shown); }

void GridControl::ColumnAutoResize(bool fill) { m_view->header()->setStretchLastSection(fill); }

void GridControl::PreviewColumn(int32_t column) {
    // The old preview column is shown again before the new one is hidden, so setting the same
    // column twice leaves it hidden.
    if (m_previewColumn > 0) Column(m_previewColumn).Visible(true);
    m_previewColumn = column;
    if (column > 0) Column(column).Visible(false);
    // With uniform heights the view measures one row for all of them, which is kept only while no
    // preview text is drawn under the rows.
    m_view->setUniformRowHeights(column <= 0);
    m_model->RefetchAll();
}

void GridControl::PreviewForeColor(const QColor& color) {
    m_previewColor = color;
    m_view->viewport()->update();
}

void GridControl::GridLines(bool shown) {
    m_gridLines = shown;
    m_view->viewport()->update();
}

void GridControl::ApplyColumn(const GridColumn&) { m_model->ColumnsChanged(); }

// ---- rows

void GridControl::ItemCount(int32_t count) {
    m_model->Reset(count);
    AfterReset();
}

int32_t GridControl::ItemCount() const { return m_model->ItemCount(); }

// Group rows span the whole width; the tree's expand marks show only with groups.
void GridControl::AfterReset() {
    // Spans are set on the group rows as they stand now, so AddColumn, ItemCount and Sort each
    // call this right after resetting the model.
    m_view->setRootIsDecorated(m_model->Grouped());
    for (int32_t g = 0; g < m_model->GroupCount(); ++g) m_view->setFirstColumnSpanned(g, QModelIndex(), true);
}

void GridControl::Refetch() { m_model->RefetchAll(); }

bool GridControl::ShowNextStretch() { return m_model->MakeNextStretchKnown(); }

void GridControl::RefetchRow(int32_t row) {
    // Group rows and rows out of range give item 0 and are ignored.
    const int32_t item = ItemOfRow(row);
    if (item > 0) m_model->RefetchItem(item);
}

// The group number counts from 0, unlike row and item numbers.
bool GridControl::GroupExpanded(int32_t group) const { return m_view->isExpanded(m_model->IndexOfGroup(group)); }

// Each group counts one row for itself, plus its items while it is expanded. An open group of 3
// and a closed group of 2 make 4 + 1 = 5 rows.
int32_t GridControl::RowCount() const {
    if (!m_model->Grouped()) return m_model->ItemCount();
    int32_t rows = 0;
    for (int32_t g = 0; g < m_model->GroupCount(); ++g) rows += 1 + (GroupExpanded(g) ? m_model->GroupSize(g) : 0);
    return rows;
}

// The view is told of a row before it is handed an index of it.
QModelIndex GridControl::IndexOfRow(int32_t row, int column) const {
    if (row < 1) return {};
    if (!m_model->Grouped()) {
        if (row > m_model->ItemCount()) return {};
        m_model->MakeKnown(row - 1);
        return m_model->index(row - 1, column);
    }
    int32_t first = 1;  // row number of the group row
    // With an open group of 3 items followed by a closed one, row 3 lies within 1 + 3, so it is
    // child 3 - 1 - 1 = 1, the second item. Row 5 passes the first group, which moves first to 5,
    // and is the second group's own row.
    for (int32_t g = 0; g < m_model->GroupCount(); ++g) {
        if (row == first) return m_model->IndexOfGroup(g, column);
        const int32_t shown = GroupExpanded(g) ? m_model->GroupSize(g) : 0;
        if (row <= first + shown) return m_model->index(row - first - 1, column, m_model->IndexOfGroup(g));
        first += 1 + shown;
    }
    return {};
}

// The inverse of IndexOfRow, and it must count group rows the same way. An item inside a collapsed
// group has no row and gives -1, as does an invalid index.
int32_t GridControl::RowOfIndex(const QModelIndex& index) const {
    if (!index.isValid()) return -1;
    if (!m_model->Grouped()) return index.row() + 1;
    const int32_t group = index.parent().isValid() ? index.parent().row() : index.row();
    int32_t first = 1;
    for (int32_t g = 0; g < group; ++g) first += 1 + (GroupExpanded(g) ? m_model->GroupSize(g) : 0);
    if (!index.parent().isValid()) return first;
    return GroupExpanded(group) ? first + 1 + index.row() : -1;
}

int32_t GridControl::Row() const { return RowOfIndex(m_view->currentIndex()); }

// Moving the current row into the selection keeps the selection; moving it
// elsewhere selects that row alone, as a click would.
void GridControl::Row(int32_t row) {
    QItemSelectionModel* selection = m_view->selectionModel();
    // Keeps the current cell's column, so moving to another row does not jump sideways.
    const int column = m_view->currentIndex().isValid() ? m_view->currentIndex().column() : 0;
    const QModelIndex index = IndexOfRow(row, column);
    if (!index.isValid()) {
        // A row that does not exist clears the current row but leaves the selection alone.
        selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        return;
    }
    const bool inSelection = selection->isRowSelected(index.row(), index.parent());
    selection->setCurrentIndex(index, inSelection ? QItemSelectionModel::NoUpdate
                                                  : QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_view->scrollTo(index);
}

// Without groups rows and items map onto each other directly, so asking
// about a row never makes the view lay out the rows down to it.
bool GridControl::IsGroupRow(int32_t row) const {
    return m_model->Grouped() && m_model->GroupOfIndex(IndexOfRow(row)) >= 0;
}

int32_t GridControl::ItemOfRow(int32_t row) const {
    // ItemAt takes a place counted from 0 and answers an item counted from 1, so with a sort in
    // effect row and item may differ.
    if (!m_model->Grouped()) return row >= 1 && row <= m_model->ItemCount() ? m_model->ItemAt(row - 1) : 0;
    return m_model->ItemOfIndex(IndexOfRow(row));
}

int32_t GridControl::RowOfItem(int32_t item) const {
    if (!m_model->Grouped()) return item >= 1 && item <= m_model->ItemCount() ? m_model->PlaceOf(item) + 1 : -1;
    return RowOfIndex(m_model->IndexOfItem(item));
}

Variant GridControl::Value(int32_t row, int32_t column) const {
    if (!m_model->Grouped()) return m_model->ItemValue(ItemOfRow(row), column);
    // The index is looked up once and asked both questions, group or item, so the walk over the
    // groups in IndexOfRow is not repeated.
    const QModelIndex index = IndexOfRow(row);
    const int32_t group = m_model->GroupOfIndex(index);
    if (group >= 0) return column == m_groupColumn ? m_model->GroupValue(group) : Variant();
    return m_model->ItemValue(m_model->ItemOfIndex(index), column);
}

bool GridControl::SetCheck(int32_t row, int32_t column, bool checked) {
    if (column < 1 || column > ColumnCount()) return false;
    const QModelIndex index = IndexOfRow(row, column - 1);
    // Group rows and rows out of range have no item, so there is nothing to tick.
    if (m_model->ItemOfIndex(index) < 1) return false;
    return m_model->setData(index, checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

// ---- groups

void GridControl::GroupColumn(int32_t column) {
    m_groupColumn = column;
    // Setting the count anew, even unchanged, rebuilds the rows, which a different grouping
    // requires.
    ItemCount(m_model->ItemCount());
}

int32_t GridControl::GroupCount() const { return m_model->GroupCount(); }

bool GridControl::IsExpanded(int32_t row) const {
    const QModelIndex index = IndexOfRow(row);
    return m_model->GroupOfIndex(index) >= 0 && m_view->isExpanded(index);
}

void GridControl::Expanded(int32_t row, bool expanded) {
    const QModelIndex index = IndexOfRow(row);
    // Expanding or collapsing renumbers every row below the group, so row numbers a caller took
    // earlier no longer fit.
    if (m_model->GroupOfIndex(index) >= 0) m_view->setExpanded(index, expanded);
}

void GridControl::ExpandAll() { m_view->expandAll(); }

void GridControl::GroupRowBackColor(const QColor& color) {
    m_groupRowColor = color;
    m_view->viewport()->update();
}

// ---- selection

bool GridControl::MultiSelect() const { return m_view->selectionMode() == QAbstractItemView::ExtendedSelection; }

void GridControl::MultiSelect(bool several) {
    m_view->setSelectionMode(several ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

std::vector<int32_t> GridControl::SelectedRows() const {
    std::vector<int32_t> rows;
    for (const QItemSelectionRange& range : m_view->selectionModel()->selection()) {
        if (range.left() != 0) continue;  // each selected row once, by its first column's range
        for (int r = range.top(); r <= range.bottom(); ++r) {
            const int32_t row = RowOfIndex(m_model->index(r, 0, range.parent()));
            if (row >= 1) rows.push_back(row);
        }
    }
    // Ranges come in the order they were selected, not by row, and unique only drops neighbours
    // that are equal, so the sort has to come first.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void GridControl::ClearSelection() { m_view->selectionModel()->clearSelection(); }

// One selection change for all rows: runs of neighbouring rows become one range.
void GridControl::SelectRows(const std::vector<int32_t>& rows) {
    std::vector<QModelIndex> indexes;
    for (int32_t row : rows) {
        const QModelIndex index = IndexOfRow(row);
        if (index.isValid()) indexes.push_back(index);
    }
    // The parent of a group row is the invalid index, whose row is -1, so group rows sort ahead of
    // the items of every group and form runs of their own.
    std::sort(indexes.begin(), indexes.end(), [](const QModelIndex& a, const QModelIndex& b) {
        if (a.parent() != b.parent()) return a.parent().row() < b.parent().row();
        return a.row() < b.row();
    });
    QItemSelection selection;
    const int last = ColumnCount() - 1;
    for (size_t i = 0; i < indexes.size();) {
        size_t j = i;
        // Accepting the same row as well as the next one absorbs duplicates: model rows 2, 3, 3,
        // 4, 7 become the ranges 2 to 4 and 7.
        while (j + 1 < indexes.size() && indexes[j + 1].parent() == indexes[i].parent() &&
               indexes[j + 1].row() <= indexes[j].row() + 1)
            ++j;
        selection.append(QItemSelectionRange(indexes[i], indexes[j].siblingAtColumn(last)));
        i = j + 1;
    }
    // Adds to what is already selected; a caller wanting only these rows clears the selection
    // first. Each range starts at column 0, which SelectedRows relies on to count it.
    if (!selection.isEmpty()) m_view->selectionModel()->select(selection, QItemSelectionModel::Select);
}

bool GridControl::Find(int32_t column, int32_t comparison, const Variant& value) {
    if (comparison != 0) return false;
    // An empty list is a definite no from the owner and ends the search; only nullopt leads to
    // reading the rows one by one below.
    if (const auto found = RowsWithValue(column, value)) {
        if (found->empty()) return false;
        Row(found->front());
        return true;
    }
    const int32_t rows = RowCount();
    for (int32_t row = 1; row <= rows; ++row) {
        const int32_t item = ItemOfRow(row);
        if (item > 0 && m_model->ItemValue(item, column).Equals(value)) {
            Row(row);
            return true;
        }
    }
    return false;
}

// Items in a collapsed group have no row shown and are left out.
std::optional<std::vector<int32_t>> GridControl::RowsWithValue(int32_t column, const Variant& value) const {
    std::vector<int32_t> items;
    // nullopt says that the owner cannot tell, which callers must keep apart from an empty result.
    if (!m_callbacks.FindItems || !m_callbacks.FindItems(column, value, items)) return std::nullopt;
    std::vector<int32_t> rows;
    for (int32_t item : items) {
        const int32_t row = item >= 1 && item <= ItemCount() ? RowOfItem(item) : -1;
        if (row >= 1) rows.push_back(row);
    }
    // The owner may list items in any order, and sorting or grouping moves them; Find takes the
    // front as the topmost match.
    std::sort(rows.begin(), rows.end());
    return rows;
}

int32_t GridControl::HitTest(const QPoint& point) const {
    const QHeaderView* header = m_view->header();
    // The point is in viewport pixels, and the header lies outside the viewport, so this test has
    // to come before the one that rejects points beyond the viewport.
    if (header->isVisible() && header->geometry().contains(m_view->viewport()->mapTo(m_view, point)))
        return HitColumnHeader;
    if (!m_view->viewport()->rect().contains(point)) return HitNowhere;
    const QModelIndex index = m_view->indexAt(point);
    if (!index.isValid()) return HitNowhere;
    return m_model->GroupOfIndex(index) >= 0 ? HitGroupRow : HitCell;
}

void GridControl::Delete() {
    if (!m_allowDelete) return;
    std::vector<int32_t> rows = SelectedRows();
    if (rows.empty() && Row() >= 1) rows.push_back(Row());
    std::vector<int32_t> items;
    // Rows are turned into items before anything is deleted. Group rows give 0 and drop out, so
    // with only group rows selected BeforeDelete is not even asked.
    for (int32_t row : rows) {
        const int32_t item = ItemOfRow(row);
        if (item > 0) items.push_back(item);
    }
    if (items.empty()) return;
    bool cancel = false;
    if (m_callbacks.BeforeDelete) m_callbacks.BeforeDelete(cancel);
    if (cancel) return;
    // From the highest down, so each reported item is still where it was.
    std::sort(items.rbegin(), items.rend());
    for (int32_t item : items) {
        if (m_callbacks.DeleteRow) m_callbacks.DeleteRow(item);
    }
    // The count still includes the deleted items here, so a DeleteRow handler must not lower it as
    // well. RowsDeleted follows last, when the grid already has its new rows.
    ItemCount(ItemCount() - static_cast<int32_t>(items.size()));
    emit RowsDeleted();
}

bool GridControl::HandleKey(QKeyEvent& event) {
    // The owner comes first: a key it has dealt with neither makes rows known nor deletes.
    if (m_callbacks.KeyDown && m_callbacks.KeyDown(event)) return true;
    // End goes to the last row, select-all selects every row and typing
    // searches every row, not only those the view knows of yet.
    const bool typing = !event.text().isEmpty() && event.text().at(0).isPrint() && !event.text().at(0).isSpace() &&
                        !(event.modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    // This only prepares the view; End, select-all and typed letters are not consumed here.
    if ((event.key() == Qt::Key_End || event.matches(QKeySequence::SelectAll) || typing) && m_model->ItemCount() > 0)
        m_model->MakeKnown(m_model->ItemCount() - 1);
    if (m_allowDelete && Util::VirtualKeyOf(event) == Util::KeyDelete && Util::ShiftStateOf(event) == 0) {
        // The key counts as dealt with even when nothing is selected or BeforeDelete cancels.
        Delete();
        return true;
    }
    return false;
}

// ---- appearance

void GridControl::BackColor(const QColor& color) {
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Base, color);
    palette.setColor(QPalette::Window, color);
    m_view->setPalette(palette);
    m_view->viewport()->setPalette(palette);
}

QColor GridControl::BackColor() const { return m_view->palette().color(QPalette::Base); }

void GridControl::AddRowStyle(const std::string& name, const GridStyle& style) {
    // A style of the same name is replaced, and the refetch lets rows already read take the new
    // one.
    m_styles[name] = style;
    m_model->RefetchAll();
}

GridStyle GridControl::StyleOf(const std::string& name) const {
    const auto found = m_styles.find(name);
    return found == m_styles.end() ? GridStyle{} : found->second;
}

void GridControl::AddFormatCondition(int32_t column, const Variant& value, const GridStyle& style) {
    m_conditions.push_back({column, value, style});
    m_model->RefetchAll();
}

void GridControl::Images(std::vector<QIcon> images) {
    m_images = std::move(images);
    m_model->RefetchAll();
}

int32_t GridControl::AddImage(const QIcon& image) {
    m_images.push_back(image);
    return ImageCount();
}

const QIcon* GridControl::Image(int32_t number) const {
    if (number < 1 || number > static_cast<int32_t>(m_images.size())) return nullptr;
    // The pointer goes into the vector, so it must not be kept across AddImage or Images, which
    // may move the icons.
    return &m_images[number - 1];
}

QTreeView* GridControl::View() const { return m_view; }

// ---- additions of the control panel's grids (all off by default)

void GridControl::FillColumns(bool fill) {
    m_fillColumns = fill;
    FitColumns();
}

// Scaling starts from the width the program wrote, so that repeated resizes
// do not drift; a column never given one scales from its width at the time.
int GridControl::DesignPixels(const GridColumn& column) const {
    const int32_t written = column.WrittenWidth();
    // The minimum of 1 lets a column written as 0 wide still take part and keeps the sum that
    // FitColumns divides by above 0.
    return std::max(1, written >= 0 ? Twips::Pixels(written) : m_view->columnWidth(column.Index() - 1));
}

// Fixed columns keep their widths; the others share what is left in the
// proportions of their current widths.
void GridControl::FitColumns() {
    if (!m_fillColumns) return;
    const int available = m_view->viewport()->width();
    int fixedPixels = 0, scaledPixels = 0;
    std::vector<int> scaled;
    for (const auto& column : m_columns) {
        const int section = column->Index() - 1;
        // Hidden columns neither use up room nor receive any.
        if (m_view->isColumnHidden(section)) continue;
        if (column->FixedWidth()) {
            fixedPixels += m_view->columnWidth(section);
        } else {
            scaled.push_back(section);
            scaledPixels += DesignPixels(*column);
        }
    }
    const int room = available - fixedPixels;
    // When fixed columns fill the area or nothing can scale, widths stay as they are.
    if (scaled.empty() || room <= 0) return;
    int given = 0;
    // With 600 pixels available, 100 of them fixed, and three columns of equal design width 100,
    // the shares are 166, 166 and 500 - 332 = 168.
    for (size_t i = 0; i < scaled.size(); ++i) {
        const int width = DesignPixels(*m_columns[scaled[i]]);
        // The last scaled column takes the remainder, so rounding leaves no gap.
        const int share = i + 1 == scaled.size() ? room - given
                                                 : static_cast<int>(static_cast<int64_t>(room) * width / scaledPixels);
        // Set on the view and not through GridColumn::Width, which would overwrite the written
        // width that scaling starts from and call this method again.
        m_view->setColumnWidth(scaled[i], std::max(1, share));
        given += share;
    }
}

void GridControl::HeaderHeight(int32_t twips) { m_view->header()->setFixedHeight(Twips::Pixels(twips)); }

int32_t GridControl::HeaderHeight() const { return Twips::FromPixels(m_view->header()->height()); }

void GridControl::HoldRedraw(bool hold) {
    // Counts the open holds: after two holds one release leaves painting off, and the second turns
    // it on. A release too many stops at 0, so it cannot cancel a later hold.
    m_redrawHolds = std::max(0, m_redrawHolds + (hold ? 1 : -1));
    const bool paint = m_redrawHolds == 0;
    if (m_view->updatesEnabled() == paint) return;
    m_view->setUpdatesEnabled(paint);
}

// The current and the selected items stay so across the new order.
void GridControl::Sort(int32_t column, SortOrder order) {
    m_sortColumn = column < 1 || column > ColumnCount() ? 0 : column;
    m_sortOrder = order;
    // Remembered as items, because after the reset the same row numbers may stand for other items.
    const int32_t current = ItemOfRow(Row());
    std::vector<int32_t> selected;
    for (int32_t row : SelectedRows()) {
        if (const int32_t item = ItemOfRow(row); item > 0) selected.push_back(item);
    }
    m_model->Reset(m_model->ItemCount());
    AfterReset();
    ShowSortIndicator();
    std::vector<int32_t> rows;
    for (int32_t item : selected) rows.push_back(RowOfItem(item));
    // Has to come before SelectRows: moving to an unselected row clears the selection, while
    // SelectRows only adds. Items without a shown row give -1, which means no current row here and
    // is skipped there.
    if (current > 0) Row(RowOfItem(current));
    SelectRows(rows);
}

void GridControl::ShowSortIndicator() {
    QHeaderView* header = m_view->header();
    header->setSortIndicatorShown(m_sortColumn > 0);
    if (m_sortColumn > 0)
        header->setSortIndicator(m_sortColumn - 1,
                                 m_sortOrder == SortOrder::Ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void GridControl::HeaderClickSorts(bool allowed) {
    m_headerClickSorts = allowed;
    // Switching sorting off leaves the sections clickable; HeaderClicked then ignores the clicks.
    if (allowed) m_view->header()->setSectionsClickable(true);
}

// A first click sorts ascending; a click on the column already sorted by reverses it.
void GridControl::HeaderClicked(int section) {
    if (!m_headerClickSorts) return;
    const int32_t column = section + 1;
    // Repeated clicks on one header alternate ascending, descending, ascending; another column
    // starts ascending again.
    const bool reverse = column == m_sortColumn && m_sortOrder == SortOrder::Ascending;
    Sort(column, reverse ? SortOrder::Descending : SortOrder::Ascending);
    // Emitted here and not in Sort, so a sort made by the program does not announce itself as a
    // user's click.
    emit SortChanged();
}
