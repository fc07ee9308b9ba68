#pragma once
// The order of a grid's rows by one column: takes the column's value of every
// item and answers the items in sorted order. Equal values keep the owner's
// order. Empty and Null values come first when ascending (last when
// descending); then numbers, then texts.
//
// Values compare by how the column sorts (GridColumn::SortType): Auto by each
// value's own kind (numbers and dates by value, texts without regard to
// case); Text as texts; Number as numbers (a text that is not one sorts as
// empty); Date as points in time, a text read as a date in the ISO form or the
// system's short forms, whatever form the grid shows it in.

#include <cstdint>
#include <vector>

#include "GridColumn.h"
#include "Variant.h"

class GridSorter {
public:
    GridSorter(GridColumn::SortType type, bool descending) : m_type(type), m_descending(descending) {}

    // values[item - 1] is the item's value; answers items (from 1) in order.
    std::vector<int32_t> Order(const std::vector<Variant>& values) const;

private:
    // A value as a sort key: its rank (0 empty, 1 number, 2 text) and the
    // number or the folded text.
    struct Key {
        int rank = 0;
        double number = 0;
        std::string text;
    };
    Key KeyOf(const Variant& value) const;
    static bool Less(const Key& a, const Key& b);

    GridColumn::SortType m_type;
    bool m_descending;
};
