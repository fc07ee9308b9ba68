#pragma once
// The item model behind a GridControl. It keeps no rows: it knows how many
// items the owner has and asks the owner (the grid's callbacks) for an item's
// values, icon and style whenever the view needs them; the last item read is
// remembered until a row is re-read or the model is reset.
//
// Items are numbered from 1 in the owner's order. Rows show them in that
// order, or sorted by the grid's sort column (a permutation of the items, so
// items keep their numbers). Without a group column the items are the
// top-level rows. With one, the top level holds one group row per distinct
// value of that column (ascending), and each group row holds its items in the
// rows' order.

#include <QAbstractItemModel>

#include <cstdint>
#include <string>
#include <vector>

#include "GridStyle.h"
#include "Variant.h"

class GridControl;

class GridModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // The text drawn as the preview under a row.
    static constexpr int PreviewRole = Qt::UserRole + 1;

    explicit GridModel(GridControl& grid);

    // Sets the number of items and reads the groups again: a reset of the
    // model (every row is read again).
    void Reset(int32_t itemCount);
    int32_t ItemCount() const { return m_itemCount; }
    // Without groups the view is told of the rows in growing stretches from
    // the top (it lays out every row it knows of, which for a million rows
    // takes long): the first stretch at a reset, more as it scrolls to the
    // last row it knows, or as the grid needs a row below it. (Not through
    // fetchMore: the tree view fetches more at every layout of its own.)
    // Lists up to the first stretch, all but the largest, are known whole.
    // Tells the view of the rows through place (from 0) when it does not know them yet.
    void MakeKnown(int32_t place);
    // Tells the view of the next stretch, as long as the rows known; false
    // when it knows every row already.
    bool MakeNextStretchKnown();
    static constexpr int32_t FirstStretch = 32768;
    // Have the view read the item again; 0 for every row.
    void RefetchItem(int32_t item);
    void RefetchAll();
    // Header captions and column kinds changed.
    void ColumnsChanged();

    // The item shown at a place (from 0) of the rows' order, and back.
    int32_t ItemAt(int32_t place) const { return m_order.empty() ? place + 1 : m_order[place]; }
    int32_t PlaceOf(int32_t item) const { return m_order.empty() ? item - 1 : m_placeOfItem[item - 1]; }

    bool Grouped() const { return !m_groups.empty(); }
    int32_t GroupCount() const { return static_cast<int32_t>(m_groups.size()); }
    const Variant& GroupValue(int32_t group) const { return m_groups[group].value; }
    int32_t GroupSize(int32_t group) const { return static_cast<int32_t>(m_groups[group].items.size()); }
    int32_t GroupItem(int32_t group, int32_t position) const { return m_groups[group].items[position]; }

    QModelIndex IndexOfGroup(int32_t group, int column = 0) const;
    QModelIndex IndexOfItem(int32_t item, int column = 0) const;
    // The item of a data row; 0 for a group row or an invalid index.
    int32_t ItemOfIndex(const QModelIndex& index) const;
    // The group of a group row; -1 for anything else.
    int32_t GroupOfIndex(const QModelIndex& index) const;

    // The value of column (from 1) in an item, as the owner answers it.
    Variant ItemValue(int32_t item, int32_t column) const;
    // An edit of one cell: the owner's edit start may cancel it; else the
    // owner's update receives the row's values with the new one. False when
    // cancelled.
    bool EditItem(int32_t item, int32_t column, const Variant& value);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Group {
        Variant value;
        std::vector<int32_t> items;
    };
    struct CachedItem {
        int32_t item = 0;
        std::vector<Variant> values;
        bool iconRead = false;
        int32_t icon = 0;
        bool styleRead = false;
        std::string style;
    };

    void BuildGroups();
    // Sorts the items by the grid's sort column (none: the owner's order).
    void BuildOrder();
    std::vector<Variant> SortValues(int32_t column) const;
    const CachedItem& Read(int32_t item) const;
    void Forget() const { m_cache.item = 0; }
    QVariant ItemData(int32_t item, int column, int role) const;
    QVariant GroupData(int32_t group, int column, int role) const;
    // The style of an item's cell: its row style, then the formatting
    // conditions that its values meet.
    GridStyle CellStyle(int32_t item) const;

    GridControl& m_grid;
    int32_t m_itemCount = 0;
    int32_t m_rowsKnown = 0;  // top-level rows the view knows of, without groups
    std::vector<Group> m_groups;
    // Items by place in the rows' order and places by item; empty when unsorted.
    std::vector<int32_t> m_order;
    std::vector<int32_t> m_placeOfItem;
    // For each item (index item - 1): its group and its place in the group.
    std::vector<int32_t> m_groupOfItem;
    std::vector<int32_t> m_placeInGroup;
    mutable CachedItem m_cache;
};
