#include "GridModule.h"

#include <QApplication>
#include <QCursor>
#include <QPalette>
#include <QScrollBar>
#include <QTreeView>

#include <algorithm>

#include "GlobalsErrors.h"
#include "GridColumn.h"
#include "GridControl.h"
#include "VariantIndex.h"

namespace GridModule {
namespace {

constexpr int32_t kColumnPaddingTwips = 90;
constexpr int32_t kEquals = 0;

void CaptureGroups(GridControl& Grid, GridState& state) {
    state.ExpandedGroups = VariantVector();
    state.CollapsedGroups = VariantVector();
    const int32_t current = Grid.Row();
    const int32_t rows = Grid.RowCount();
    for (int32_t row = 1; row <= rows; ++row) {
        if (!Grid.IsGroupRow(row)) continue;
        const Variant value = Grid.Value(row, state.GroupColumn);
        (Grid.IsExpanded(row) ? *state.ExpandedGroups : *state.CollapsedGroups).Add(value);
        if (row == current) state.CurrentGroup = value;
    }
}

// Every group expanded, then the recorded collapsed ones collapsed again: a
// group's first row is found and the group row above it switched.
void RestoreGroups(GridControl& Grid, const GridState& State) {
    if (Grid.GroupCount() < 1) return;
    Grid.ExpandAll();
    if (State.GroupColumn == 0 || !State.CollapsedGroups) return;
    for (int32_t i = 0; i < State.CollapsedGroups->Count(); ++i) {
        if (Grid.Find(State.GroupColumn, kEquals, State.CollapsedGroups->Item(i)))
            Grid.Expanded(Grid.Row() - 1, false);
    }
}

bool RestoreCurrentGroup(GridControl& Grid, const GridState& State) {
    if (State.CurrentGroup.IsEmpty() || State.GroupColumn < 1) return false;
    const int32_t rows = Grid.RowCount();
    for (int32_t row = 1; row <= rows; ++row) {
        if (Grid.IsGroupRow(row) && Grid.Value(row, State.GroupColumn).Equals(State.CurrentGroup)) {
            Grid.Row(row);
            return true;
        }
    }
    return false;
}

// Rows the grid's owner finds by their keys without the rows being read;
// false when it cannot.
bool SelectedRowsByLookup(const GridControl& Grid, const GridState& State, std::vector<int32_t>& selected) {
    for (int32_t i = 0; i < State.SelectedKeys->Count(); ++i) {
        const auto rows = Grid.RowsWithValue(State.KeyColumn, State.SelectedKeys->Item(i));
        if (!rows) return false;
        if (!rows->empty()) selected.push_back(rows->front());
    }
    return true;
}

// Each recorded key selects the first row that holds it; the rows' keys are
// looked up by the grid's owner or in an index, rather than scanned once per
// key. A current row outside those rows (its key was changed before the
// restore) keeps the selection that making it current gave it, itself alone,
// as moving the current row onto an unselected row does: the old rows belong
// to another current row and would stay highlighted beside it.
std::vector<int32_t> SelectedRows(const GridControl& Grid, const GridState& State) {
    if (std::vector<int32_t> found; SelectedRowsByLookup(Grid, State, found)) return found;
    VariantIndex rowsByKey;
    const int32_t rows = Grid.RowCount();
    for (int32_t row = 1; row <= rows; ++row) rowsByKey.Add(Grid.Value(row, State.KeyColumn), row);
    std::vector<int32_t> selected;
    for (int32_t i = 0; i < State.SelectedKeys->Count(); ++i) {
        const int32_t row = rowsByKey.First(State.SelectedKeys->Item(i));
        if (row >= 1) selected.push_back(row);
    }
    return selected;
}

void RestoreSelection(GridControl& Grid, const GridState& State) {
    if (!Grid.MultiSelect() || !State.SelectedKeys) return;
    const std::vector<int32_t> selected = SelectedRows(Grid, State);
    const int32_t current = Grid.Row();
    if (current >= 1 && std::find(selected.begin(), selected.end(), current) == selected.end()) return;
    Grid.ClearSelection();
    Grid.SelectRows(selected);
}

void RestoreCurrentRow(GridControl& Grid, const GridState& State) {
    if (!State.KeyValue.IsEmpty() && !State.KeyValue.IsNull())
        Grid.Find(State.KeyColumn, kEquals, State.KeyValue);
    else if (State.Row < 1)
        Grid.Row(-1);
    else
        Grid.Row(State.Row);
    RestoreSelection(Grid, State);
}

// The view lays its rows out again first, so the scroll bars know the new
// range; a long list tells the view of its rows down to the position.
void RestoreScrollPositions(GridControl& Grid, const GridState& State) {
    Grid.View()->doItemsLayout();
    while (Grid.View()->verticalScrollBar()->maximum() < State.VScrollPos && Grid.ShowNextStretch())
        Grid.View()->doItemsLayout();
    if (State.HScrollWnd) State.HScrollWnd->setValue(State.HScrollPos);
    Grid.View()->verticalScrollBar()->setValue(State.VScrollPos);
}

uint8_t Component(uint32_t Color, uint32_t divisor) { return static_cast<uint8_t>((Color / divisor) & 0xFF); }

}  // namespace

GridState GetGridState(GridControl& Grid, int32_t KeyColumn, int32_t GroupColumn) {
    GridState state;
    try {
        state.HScrollWnd = Grid.View()->horizontalScrollBar();
        if (KeyColumn != 0) {
            state.KeyColumn = KeyColumn;
            state.KeyValue = Grid.CurrentValue(KeyColumn);
            if (Grid.MultiSelect()) {
                state.SelectedKeys = VariantVector();
                for (int32_t row : Grid.SelectedRows()) state.SelectedKeys->Add(Grid.Value(row, KeyColumn));
            }
        } else {
            state.Row = Grid.Row();
        }
        if (GroupColumn != 0) {
            state.GroupColumn = GroupColumn;
            CaptureGroups(Grid, state);
        }
        state.HScrollPos = state.HScrollWnd ? state.HScrollWnd->value() : 0;
        state.VScrollPos = Grid.View()->verticalScrollBar()->value();
    } catch (...) {
        Globals::HandleError("GridModule.GetGridState", false);
    }
    return state;
}

void SetGridState(GridControl& Grid, const GridState& State) {
    try {
        RestoreGroups(Grid, State);
        if (!RestoreCurrentGroup(Grid, State)) RestoreCurrentRow(Grid, State);
        RestoreScrollPositions(Grid, State);
    } catch (...) {
        Globals::HandleError("GridModule.SetGridState", false);
    }
}

bool IsCursorOverCell(GridControl& Grid) {
    try {
        const QPoint point = Grid.View()->viewport()->mapFromGlobal(QCursor::pos());
        return Grid.HitTest(point) == GridControl::HitCell;
    } catch (...) {
        Globals::HandleError("GridModule.IsCursorOverCell", false);
        return false;
    }
}

void SetColumnWidth(GridColumn& Column, int32_t MinTwips, int32_t MaxTwips) {
    try {
        Column.AutoSize();
        int32_t width = Column.Width() + kColumnPaddingTwips;
        if (width < MinTwips) width = MinTwips;
        if (width > MaxTwips && MaxTwips > 0) width = MaxTwips;
        Column.Width(width);
    } catch (...) {
        Globals::HandleError("GridModule.SetColumnWidth", false);
    }
}

ColorComponents ColorToRGB(uint32_t Color) {
    ColorComponents parts;
    parts.Red = Component(Color, 1);
    parts.Green = Component(Color, 256);
    parts.Blue = Component(Color, 65536);
    return parts;
}

ColorComponents AverageRGB(const ColorComponents& First, const ColorComponents& Second) {
    ColorComponents parts;
    parts.Blue = static_cast<uint8_t>((First.Blue + Second.Blue) / 2);
    parts.Green = static_cast<uint8_t>((First.Green + Second.Green) / 2);
    parts.Red = static_cast<uint8_t>((First.Red + Second.Red) / 2);
    return parts;
}

uint32_t GetGridGroupColor() {
    try {
        const QPalette palette = QApplication::palette();
        const ColorComponents average = AverageRGB(ColorToRGB(ColorOf(palette.color(QPalette::Button))),
                                                   ColorToRGB(ColorOf(palette.color(QPalette::Base))));
        return average.Red + average.Green * 256u + average.Blue * 65536u;
    } catch (...) {
        Globals::HandleError("GridModule.GetGridGroupColor", false);
        return 0;
    }
}

uint32_t ColorOf(const QColor& color) {
    return static_cast<uint32_t>(color.red()) | static_cast<uint32_t>(color.green()) << 8 |
           static_cast<uint32_t>(color.blue()) << 16;
}

QColor QColorOf(uint32_t Color) {
    const ColorComponents parts = ColorToRGB(Color);
    return QColor(parts.Red, parts.Green, parts.Blue);
}

}  // namespace GridModule
