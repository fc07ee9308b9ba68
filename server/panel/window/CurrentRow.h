#pragma once
// Current rows as the control panel's procedures number them: from 1, 0 when
// there is none. A group heading row is not a data row, so it reads as 0.
// Every grid of the main window, bound or unbound, goes through these two;
// nowhere else turns the grid's own "no row" into 0.

#include <cstdint>

class GridControl;

namespace CurrentRow {
// The grid's current data row, or 0.
int32_t Of(const GridControl& grid);
// Makes row current; 0 (or a row past the last) leaves no row current.
void Set(GridControl& grid, int32_t row);
}  // namespace CurrentRow
