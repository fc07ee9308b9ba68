#pragma once
// What a user sees of a grid, captured before its rows are read again and put
// back afterwards (GridModule::GetGridState, GridModule::SetGridState).

#include <QPointer>

#include <cstdint>
#include <optional>

#include "Variant.h"
#include "VariantVector.h"

class QScrollBar;

struct GridState {
    int32_t HScrollPos = 0;
    int32_t VScrollPos = 0;
    // The key column's value in the current row; Empty without a key column.
    Variant KeyValue;
    // Key values of the selected rows, in the grid's order; only with a key
    // column on a grid that selects several rows.
    std::optional<VariantVector> SelectedKeys;
    // The current row (from 1) when no key column was given, else 0.
    int32_t Row = 0;
    int32_t KeyColumn = 0;
    // The grid's horizontal scroll bar at capture; none leaves the columns' scroll alone.
    QPointer<QScrollBar> HScrollWnd;
    int32_t GroupColumn = 0;
    // Group values of the expanded and of the collapsed group rows; only with a group column.
    std::optional<VariantVector> ExpandedGroups;
    std::optional<VariantVector> CollapsedGroups;
    // The group value of the current row when it was a group row, else Empty.
    Variant CurrentGroup;
};
