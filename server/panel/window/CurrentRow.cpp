/*
 * Translates between the grid's row numbers and the panel's, where 0 stands for no data row.
 */
#include "CurrentRow.h"

#include "GridControl.h"

namespace CurrentRow {

int32_t Of(const GridControl& grid) {
    const int32_t row = grid.Row();
    if (row < 1 || grid.IsGroupRow(row)) return 0;
    return row;
}

void Set(GridControl& grid, int32_t row) { grid.Row(row >= 1 && row <= grid.RowCount() ? row : -1); }

}  // namespace CurrentRow
