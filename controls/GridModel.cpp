/*
 * Presents the grid's items to a Qt view, either as a flat list or as groups with items below
 * them. Items are numbered from 1 as the grid's owner knows them, while places and model rows
 * count from 0 in display order; IndexOfItem and ItemOfIndex translate between the two. Reset
 * computes the sort order, then the groups, and a flat list at first tells the view about only a
 * first stretch of rows. Values come from the owner's callbacks on demand, through a cache that
 * holds a single row, so a change must pass through Forget or a refetch to be seen.
 */
#include "GridModel.h"

#include <QFont>
#include <QIcon>
#include <QTextDocument>

#include <algorithm>

#include "GridControl.h"
#include "GridSorter.h"
#include "StringVector.h"
#include "VariantIndex.h"

namespace {

// Group order: Empty and Null first, then numbers by value, then texts
// without regard to case, then objects.
int Rank(const Variant& v) {
    if (v.IsEmpty() || v.IsNull()) return 0;
    if (v.IsNumber()) return 1;
    if (v.IsObject()) return 3;
    return 2;
}

// A value as a cell shows it; Null (a field without a value) is blank.
QString TextOf(const Variant& value) {
    return value.IsNull() ? QString() : QString::fromStdString(value.ToString());
}

// The whole preview as a tool tip: rich text, so that the tip wraps its long
// lines instead of growing past the screen; none for an empty preview.
QVariant PreviewToolTip(QString text) {
    text.remove(QLatin1Char('\r'));
    text = text.trimmed();
    if (text.isEmpty()) return {};
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

// Null counts as not ticked and is never converted.
bool Ticked(const Variant& value) { return !value.IsNull() && value.ToBool(); }

// A strict ordering for the group sort: the number 10 comes before the text "2" because rank
// decides first. Values that share rank 0 or rank 3 compare as equal, so the stable sort leaves
// them in the order they were met.
bool GroupLess(const Variant& a, const Variant& b) {
    const int ra = Rank(a), rb = Rank(b);
    if (ra != rb) return ra < rb;
    if (ra == 1) return a.ToDouble() < b.ToDouble();
    if (ra == 2) return StringVector::CompareText(a.ToString(), b.ToString(), CompareMode::Text) < 0;
    return false;
}

}  // namespace

GridModel::GridModel(GridControl& grid) : QAbstractItemModel(&grid), m_grid(grid) {}

// Starts over with a new number of items; a negative one counts as zero. The cache goes first,
// since its row may belong to the old items, and the order is built before the groups because
// BuildGroups walks the items by place.
void GridModel::Reset(int32_t itemCount) {
    beginResetModel();
    m_itemCount = std::max<int32_t>(0, itemCount);
    Forget();
    BuildOrder();
    BuildGroups();
    m_rowsKnown = std::min(m_itemCount, FirstStretch);
    endResetModel();
}

// Extends a flat list up to and including the given place. With 100 rows known and place 249, rows
// 100 to 249 are inserted and 250 are known. The count must change between the begin and end
// calls, as Qt requires of an insertion. A grouped model has no hidden rows, so nothing happens
// there.
void GridModel::MakeKnown(int32_t place) {
    if (Grouped() || place < m_rowsKnown || place >= m_itemCount) return;
    const int32_t known = place + 1;
    beginInsertRows(QModelIndex(), m_rowsKnown, known - 1);
    m_rowsKnown = known;
    endInsertRows();
}

// Each stretch doubles what the view knows, so that the last row is reached
// after a few stretches, whatever the number of rows.
bool GridModel::MakeNextStretchKnown() {
    if (Grouped() || m_rowsKnown >= m_itemCount) return false;
    // The doubling is done in 64 bits so that it can't overflow. With 1000 of 1500 rows known the
    // smaller number is 1500, and less 1 that is the last place, 1499.
    MakeKnown(static_cast<int32_t>(std::min<int64_t>(m_itemCount, int64_t{m_rowsKnown} * 2)) - 1);
    return true;
}

// Fills two inverse tables: m_order gives the item at a place, m_placeOfItem the place of an item.
// Both stay empty when no valid sort column is set. An order of 3, 1, 2 gives the places 1, 2, 0
// for items 1 to 3.
void GridModel::BuildOrder() {
    m_order.clear();
    m_placeOfItem.clear();
    const int32_t column = m_grid.SortColumn();
    if (column < 1 || column > m_grid.ColumnCount() || m_itemCount == 0) return;
    const GridSorter sorter(m_grid.Column(column).SortAs(),
                            m_grid.SortDirection() == GridControl::SortOrder::Descending);
    m_order = sorter.Order(SortValues(column));
    m_placeOfItem.assign(m_itemCount, 0);
    for (int32_t place = 0; place < m_itemCount; ++place) m_placeOfItem[m_order[place] - 1] = place;
}

// The owner may answer a whole column at once; else every row is read.
std::vector<Variant> GridModel::SortValues(int32_t column) const {
    std::vector<Variant> values;
    // A bulk answer counts only if it has exactly one value for each item; anything else is thrown
    // away and the rows are read one by one.
    if (m_grid.On().ReadColumn && m_grid.On().ReadColumn(column, values) &&
        values.size() == static_cast<size_t>(m_itemCount))
        return values;
    values.assign(m_itemCount, Variant());
    // The values are stored by item number, not by place, as the sorter is still to work out the
    // places.
    for (int32_t item = 1; item <= m_itemCount; ++item) values[item - 1] = ItemValue(item, column);
    // The loop may have left a row in the cache; it is dropped here.
    Forget();
    return values;
}

// Collects the items by their value in the group column. They are visited in sorted order, so each
// group keeps that order inside. For values B, A, B in items 1 to 3, B is met first, but after
// sorting A is group 0 and B is group 1.
void GridModel::BuildGroups() {
    m_groups.clear();
    m_groupOfItem.clear();
    m_placeInGroup.clear();
    const int32_t column = m_grid.GroupColumn();
    if (column < 1 || m_itemCount == 0) return;
    std::vector<Group> groups;
    VariantIndex known;  // group values by group number; Null rows share one group
    int32_t nullGroup = -1;
    for (int32_t place = 0; place < m_itemCount; ++place) {
        const int32_t item = ItemAt(place);
        const Variant value = ItemValue(item, column);
        // Null is kept out of the index and tracked by its own group number; a negative number
        // means the value has not been met yet.
        int32_t group = value.IsNull() ? nullGroup : known.First(value);
        if (group < 0) {
            group = static_cast<int32_t>(groups.size());
            groups.push_back(Group{value, {}});
            if (value.IsNull())
                nullGroup = group;
            else
                known.Add(value, group);
        }
        groups[group].items.push_back(item);
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return GroupLess(a.value, b.value); });
    // The lookup tables can be filled only now, because the sort has just changed the group
    // numbers. In the example above the groups of items 1 to 3 become 1, 0, 1 and their places
    // within them 0, 0, 1.
    m_groupOfItem.assign(m_itemCount, 0);
    m_placeInGroup.assign(m_itemCount, 0);
    for (int32_t g = 0; g < static_cast<int32_t>(groups.size()); ++g) {
        for (int32_t p = 0; p < static_cast<int32_t>(groups[g].items.size()); ++p) {
            m_groupOfItem[groups[g].items[p] - 1] = g;
            m_placeInGroup[groups[g].items[p] - 1] = p;
        }
    }
    m_groups = std::move(groups);
}

// Makes the view read one item again. It does not sort or group anew, so an item whose sort or
// group value changed stays where it is until the next Reset.
void GridModel::RefetchItem(int32_t item) {
    if (item < 1 || item > m_itemCount) return;
    if (m_cache.item == item) Forget();
    if (!IndexOfItem(item).isValid()) return;  // not yet known to the view
    emit dataChanged(IndexOfItem(item, 0), IndexOfItem(item, columnCount() - 1));
}

void GridModel::RefetchAll() {
    Forget();
    if (Grouped()) {
        // One dataChanged signal can cover only indexes under the same parent, so each group that
        // has items sends its own.
        for (int32_t g = 0; g < GroupCount(); ++g) {
            const QModelIndex parent = IndexOfGroup(g);
            if (GroupSize(g) > 0)
                emit dataChanged(index(0, 0, parent), index(GroupSize(g) - 1, columnCount() - 1, parent));
        }
    } else if (m_rowsKnown > 0) {
        emit dataChanged(index(0, 0), index(m_rowsKnown - 1, columnCount() - 1));
    }
}

// The cached row has as many values as there were columns when it was read. It must go before the
// header signal, as a view that answers by reading cells could otherwise ask for a column the
// cached row lacks.
void GridModel::ColumnsChanged() {
    Forget();
    if (columnCount() > 0) emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    RefetchAll();
}

// The internal id tells the levels apart: 0 marks a top-level row, and an item inside a group
// carries its group number plus 1, so that group 0 does not look like the top level.
QModelIndex GridModel::IndexOfGroup(int32_t group, int column) const {
    if (group < 0 || group >= GroupCount()) return {};
    return createIndex(group, column, quintptr(0));
}

QModelIndex GridModel::IndexOfItem(int32_t item, int column) const {
    if (item < 1 || item > m_itemCount) return {};
    if (!Grouped()) {
        const int32_t place = PlaceOf(item);
        // A row the view has not been told about must not get an index, so callers have to expect
        // an invalid one here.
        return place < m_rowsKnown ? createIndex(place, column, quintptr(0)) : QModelIndex();
    }
    return createIndex(m_placeInGroup[item - 1], column, quintptr(m_groupOfItem[item - 1] + 1));
}

// Returns 0 when the index stands for no item: a group row, an invalid index or one from another
// model.
int32_t GridModel::ItemOfIndex(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return 0;
    if (!Grouped()) return index.row() < m_itemCount ? ItemAt(index.row()) : 0;
    if (index.internalId() == 0) return 0;
    return GroupItem(static_cast<int32_t>(index.internalId()) - 1, index.row());
}

// Returns -1 for anything but a group row. Rows of a flat list have id 0 as well, hence the test
// for Grouped.
int32_t GridModel::GroupOfIndex(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this || !Grouped() || index.internalId() != 0) return -1;
    return index.row();
}

// Returns a reference into the one-row cache. Reading another item or calling Forget changes what
// it refers to, so a caller that needs the values beyond that must copy them.
const GridModel::CachedItem& GridModel::Read(int32_t item) const {
    if (m_cache.item == item) return m_cache;
    m_cache = CachedItem{};
    m_cache.values.assign(m_grid.ColumnCount(), Variant());
    if (m_grid.On().ReadRow) m_grid.On().ReadRow(item, m_cache.values);
    // The owner fills the vector and may change its length; this restores one value per column,
    // which the callers index by.
    m_cache.values.resize(m_grid.ColumnCount());
    // Set last, so that a ReadRow that throws does not leave an unfinished row filed under this
    // item.
    m_cache.item = item;
    return m_cache;
}

Variant GridModel::ItemValue(int32_t item, int32_t column) const {
    if (item < 1 || item > m_itemCount || column < 1 || column > m_grid.ColumnCount()) return {};
    // A value the owner keeps at hand spares reading the whole row.
    Variant value;
    // The cached row is used first if it is the right one, then the owner's single value, and only
    // when the owner declines is the whole row read.
    if (m_cache.item != item && m_grid.On().ReadValue && m_grid.On().ReadValue(item, column, value)) return value;
    return Read(item).values[column - 1];
}

// Changes one value and hands the complete row to the owner. Returns false if the item or column
// is out of range or BeforeEdit cancels.
bool GridModel::EditItem(int32_t item, int32_t column, const Variant& value) {
    if (item < 1 || item > m_itemCount || column < 1 || column > m_grid.ColumnCount()) return false;
    bool cancel = false;
    if (m_grid.On().BeforeEdit) m_grid.On().BeforeEdit(m_grid.RowOfItem(item), column, cancel);
    if (cancel) return false;
    // A copy is needed because Forget, called below, clears the cached row. Forgetting before
    // UpdateRow means that anything the owner reads during the call is fetched anew rather than
    // taken from the old row.
    std::vector<Variant> values = Read(item).values;
    values[column - 1] = value;
    Forget();
    if (m_grid.On().UpdateRow) m_grid.On().UpdateRow(item, values);
    RefetchItem(item);
    return true;
}

QModelIndex GridModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= columnCount()) return {};
    if (!parent.isValid()) {
        if (row >= (Grouped() ? GroupCount() : m_rowsKnown)) return {};
        return createIndex(row, column, quintptr(0));
    }
    // A parent that is itself an item yields -1 here, so items never have children.
    const int32_t group = GroupOfIndex(parent);
    if (group < 0 || row >= GroupSize(group)) return {};
    return createIndex(row, column, quintptr(group + 1));
}

// Id 3 leads back to group row 2. The parent is given in column 0, the only column rowCount
// reports children for.
QModelIndex GridModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    return createIndex(static_cast<int>(child.internalId()) - 1, 0, quintptr(0));
}

// For a flat list this is the number of rows made known so far, not the number of items.
int GridModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return Grouped() ? GroupCount() : m_rowsKnown;
    if (parent.column() != 0) return 0;
    const int32_t group = GroupOfIndex(parent);
    return group < 0 ? 0 : GroupSize(group);
}

int GridModel::columnCount(const QModelIndex&) const { return m_grid.ColumnCount(); }

QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int32_t group = GroupOfIndex(index);
    if (group >= 0) return GroupData(group, index.column(), role);
    return ItemData(ItemOfIndex(index), index.column(), role);
}

QVariant GridModel::GroupData(int32_t group, int column, int role) const {
    switch (role) {
        case Qt::DisplayRole: {
            if (column != 0) return {};
            const GridColumn& by = m_grid.Column(m_grid.GroupColumn());
            // Without a caption the column's key stands in for it. A group of Null values shows
            // the caption and colon with nothing after them.
            const QString caption = QString::fromStdString(by.Caption().empty() ? by.Key() : by.Caption());
            return caption + QStringLiteral(": ") + TextOf(GroupValue(group));
        }
        case Qt::BackgroundRole:
            if (m_grid.m_groupRowColor.isValid()) return m_grid.m_groupRowColor;
            return {};
        case Qt::FontRole: {
            QFont font = m_grid.font();
            font.setBold(true);
            return font;
        }
        default:
            return {};
    }
}

// Combines the owner's style for the row with the grid's conditions. A condition tests one column,
// but its style applies to the whole row, as no column is passed in.
GridStyle GridModel::CellStyle(int32_t item) const {
    const CachedItem& row = Read(item);
    if (!row.styleRead) {
        // The owner is asked once for as long as the row stays cached. The reference held in row
        // points into m_cache, so the name stored here is what row.style gives below.
        m_cache.style = m_grid.On().RowStyle ? m_grid.On().RowStyle(item) : std::string();
        m_cache.styleRead = true;
    }
    GridStyle style = m_grid.StyleOf(row.style);
    for (const GridControl::Condition& condition : m_grid.m_conditions) {
        if (condition.column < 1 || condition.column > static_cast<int32_t>(row.values.size())) continue;
        if (!row.values[condition.column - 1].Equals(condition.value)) continue;
        const GridStyle& add = condition.style;
        // Where several conditions match, the last one with a colour wins, while bold and
        // strike-through add up and are never switched off again.
        if (add.ForeColor) style.ForeColor = add.ForeColor;
        if (add.BackColor) style.BackColor = add.BackColor;
        style.StrikeThrough = style.StrikeThrough || add.StrikeThrough;
        style.Bold = style.Bold || add.Bold;
    }
    return style;
}

QVariant GridModel::ItemData(int32_t item, int column, int role) const {
    if (item < 1) return {};
    // Model columns count from 0 and grid columns from 1, hence the + 1 throughout.
    const GridColumn& kind = m_grid.Column(column + 1);
    switch (role) {
        case Qt::DisplayRole:
            // A check box column shows only its tick; its value does not appear as text beside it.
            if (kind.CheckBox()) return {};
            return TextOf(ItemValue(item, column + 1));
        case Qt::CheckStateRole:
            if (!kind.CheckBox()) return {};
            return Ticked(ItemValue(item, column + 1)) ? Qt::Checked : Qt::Unchecked;
        case Qt::DecorationRole: {
            if (kind.CheckBox() || kind.ColumnType() != GridColumn::TextWithIcon) return {};
            const CachedItem& row = Read(item);
            if (!row.iconRead) {
                // Read lazily like the style, so the owner is asked for icons only when an icon
                // column is drawn.
                m_cache.icon = m_grid.On().RowIcon ? m_grid.On().RowIcon(item) : 0;
                m_cache.iconRead = true;
            }
            const QIcon* icon = m_grid.Image(m_cache.icon);
            return icon ? QVariant(*icon) : QVariant();
        }
        case Qt::ForegroundRole: {
            const GridStyle style = CellStyle(item);
            return style.ForeColor ? QVariant(*style.ForeColor) : QVariant();
        }
        case Qt::BackgroundRole: {
            const GridStyle style = CellStyle(item);
            return style.BackColor ? QVariant(*style.BackColor) : QVariant();
        }
        case Qt::FontRole: {
            const GridStyle style = CellStyle(item);
            // With neither effect no font is returned, and the view keeps its own.
            if (!style.StrikeThrough && !style.Bold) return {};
            QFont font = m_grid.font();
            font.setStrikeOut(style.StrikeThrough);
            font.setBold(style.Bold);
            return font;
        }
        // GridDelegate reads this role to lay out the text under the row. A preview column below 1
        // means there is none.
        case PreviewRole:
            if (m_grid.PreviewColumn() < 1) return {};
            return TextOf(ItemValue(item, m_grid.PreviewColumn()));
        case Qt::ToolTipRole:
            if (m_grid.PreviewColumn() < 1 || !m_grid.PreviewToolTip()) return {};
            return PreviewToolTip(TextOf(ItemValue(item, m_grid.PreviewColumn())));
        default:
            return {};
    }
}

// Accepts only ticks in check box columns; other roles are refused. Any state but fully checked is
// stored as false.
bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole) return false;
    const int32_t item = ItemOfIndex(index);
    if (item < 1 || !m_grid.Column(index.column() + 1).CheckBox()) return false;
    const bool checked = value.toInt() == Qt::Checked;
    // Taken before the edit, since the owner's callbacks may rearrange the rows; the signal then
    // still names the row that was ticked.
    const int32_t row = m_grid.RowOfItem(item);
    if (!EditItem(item, index.column() + 1, Variant(checked))) return false;
    emit m_grid.CheckChanged(row, index.column() + 1);
    return true;
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (GroupOfIndex(index) < 0) {
        const GridColumn& kind = m_grid.Column(index.column() + 1);
        // setData does not look at Editable itself. Leaving out this flag is what stops Qt's
        // delegate from toggling the box of a column that is not editable.
        if (kind.CheckBox() && kind.Editable()) flags |= Qt::ItemIsUserCheckable;
        if (Grouped()) flags |= Qt::ItemNeverHasChildren;
    }
    return flags;
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount()) return {};
    // Unlike the group rows, the header does not fall back on the key, so a column without a
    // caption has a blank header.
    return QString::fromStdString(m_grid.Column(section + 1).Caption());
}
