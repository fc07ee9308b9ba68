#pragma once
// Help for the control panel's grids: keeping the current row, the selected
// rows, the expanded groups and the scroll positions across a reload of the
// rows; a hit test for double clicks; a column width rule; the colour of group
// rows. Each procedure reports its failures to the central handler and returns
// what it had reached.
//
// Calling order of the state pair: GetGridState, re-read the grid's rows
// (GridControl::ItemCount), SetGridState. Restoring first expands every group,
// then collapses the groups recorded as collapsed. A caller may put another
// key into the state to make that row current: it then stands as if the
// current row had moved there (GridControl::Row), selected alone unless it
// is one of the rows selected before.

#include <cstdint>

#include "ColorComponents.h"
#include "GridState.h"

class GridColumn;
class QColor;
class GridControl;

namespace GridModule {
GridState GetGridState(GridControl& Grid, int32_t KeyColumn, int32_t GroupColumn);
void SetGridState(GridControl& Grid, const GridState& State);
// True when the mouse pointer is over a data cell of the grid (not a header,
// a group row or empty space).
bool IsCursorOverCell(GridControl& Grid);
// Sizes the column to its content plus 90 twips, at least MinTwips, at most
// MaxTwips when MaxTwips is above 0.
void SetColumnWidth(GridColumn& Column, int32_t MinTwips, int32_t MaxTwips);
ColorComponents ColorToRGB(uint32_t Color);
ColorComponents AverageRGB(const ColorComponents& First, const ColorComponents& Second);
// The colour of group rows: halfway between the palette's button face and
// window background (0x00BBGGRR).
uint32_t GetGridGroupColor();
// 0x00BBGGRR and Qt's colours.
uint32_t ColorOf(const QColor& color);
QColor QColorOf(uint32_t Color);
}  // namespace GridModule
