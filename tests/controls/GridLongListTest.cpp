// A grid of many rows: the view is told of its rows in stretches from the top
// while the grid answers for every row, and the keys that reach every row
// (End, select-all, typing to find a row) still do; an owner that keeps a column's values
// at hand (the keys) answers finding and reading that column without the rows
// being read; the state kept across a reload and the column width rule read
// only the rows they need.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>

#include <algorithm>

#include "GridModel.h"
#include "GridModule.h"
#include "GridTestTable.h"

namespace {
constexpr int32_t ManyRows = 3 * GridModel::FirstStretch + 1000;

// GridTestTable's rows (key, group, text), counting the rows read, with the
// keys answered from the table without a row read when lookups are on.
struct LongList : GridTestTable {
    int32_t rowsRead = 0;
    explicit LongList(bool keysAtHand) {
        const auto read = grid.On().ReadRow;
        grid.On().ReadRow = [this, read](int32_t item, std::vector<Variant>& values) {
            ++rowsRead;
            read(item, values);
        };
        if (!keysAtHand) return;
        grid.On().ReadValue = [this](int32_t item, int32_t column, Variant& value) {
            if (column != 1) return false;
            value = rows[item - 1][0];
            return true;
        };
        grid.On().FindItems = [this](int32_t column, const Variant& value, std::vector<int32_t>& items) {
            if (column != 1) return false;
            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i][0].Equals(value)) items.push_back(static_cast<int32_t>(i + 1));
            return true;
        };
        grid.MultiSelect(true);
    }
    int ViewRows() const { return grid.View()->model()->rowCount(); }
};

TEST(GridLongList, TheViewLearnsOfTheRowsInStretchesWhileTheGridAnswersForAll) {
    LongList t(false);
    t.Reload(GridTestTable::Numbered(1, ManyRows));
    t.grid.show();
    QApplication::processEvents();
    EXPECT_EQ(t.grid.RowCount(), ManyRows);
    EXPECT_EQ(t.ViewRows(), GridModel::FirstStretch);
    // Reading a row far below tells the view nothing.
    EXPECT_EQ(t.grid.Value(ManyRows, 3).ToString(), "row " + std::to_string(ManyRows));
    EXPECT_EQ(t.grid.ItemOfRow(ManyRows), ManyRows);
    EXPECT_EQ(t.grid.RowOfItem(ManyRows - 1), ManyRows - 1);
    EXPECT_FALSE(t.grid.IsGroupRow(ManyRows));
    EXPECT_EQ(t.ViewRows(), GridModel::FirstStretch);

    // Scrolling to the last row known brings the next, larger stretch.
    QScrollBar* bar = t.grid.View()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    EXPECT_EQ(t.ViewRows(), 2 * GridModel::FirstStretch);

    // Making a row current tells the view of the rows down to it.
    t.grid.Row(80000);
    EXPECT_EQ(t.grid.Row(), 80000);
    EXPECT_EQ(t.grid.CurrentValue(1).ToLong(), 80000);
    EXPECT_GE(t.ViewRows(), 80000);

    // End goes to the very last row.
    t.grid.Row(1);
    t.grid.View()->setFocus();
    QTest::keyClick(t.grid.View(), Qt::Key_End);
    EXPECT_EQ(t.grid.Row(), ManyRows);

    // A reload starts over with the first stretch; a list shorter than it is known whole.
    t.Reload(GridTestTable::Numbered(1, ManyRows));
    EXPECT_EQ(t.ViewRows(), GridModel::FirstStretch);
    // Select-all selects every row.
    QTest::keyClick(t.grid.View(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(t.grid.SelectedRows().size(), static_cast<size_t>(ManyRows));
    // Typing finds a row the view did not know of yet.
    t.Reload(GridTestTable::Numbered(1, ManyRows));
    QTest::keyClicks(t.grid.View(), QString::number(ManyRows - 1));
    EXPECT_EQ(t.grid.Row(), ManyRows - 1);
    t.Reload(GridTestTable::Numbered(1, 10));
    EXPECT_EQ(t.ViewRows(), 10);
}

TEST(GridLongList, RowsNotYetKnownToTheViewAreSelectedAndReadAgain) {
    LongList t(false);
    t.grid.MultiSelect(true);
    t.Reload(GridTestTable::Numbered(1, ManyRows));
    t.grid.SelectRows({2, 50000, ManyRows - 1});
    EXPECT_EQ(t.grid.SelectedRows(), (std::vector<int32_t>{2, 50000, ManyRows - 1}));
    t.rows[94999][2] = Variant("changed");
    t.grid.RefetchRow(95000);
    EXPECT_EQ(t.grid.Value(95000, 3).ToString(), "changed");
}

// Finding by the column the owner keeps at hand reads no row; another column
// is still found by reading the rows; both find the first row shown.
TEST(GridLongList, FindingByTheKeysReadsNoRow) {
    struct Case {
        bool keysAtHand;
        int32_t column;
        Variant value;
        bool found;
        int32_t row;
        bool readsRows;
    } cases[] = {
        {true, 1, Variant(90000), true, 90000, false},
        {true, 1, Variant(90000.0), true, 90000, false},
        {true, 1, Variant(ManyRows + 1), false, 0, false},
        {true, 3, Variant("row 90000"), true, 90000, true},
        {false, 1, Variant(90000), true, 90000, true},
    };
    for (const Case& c : cases) {
        LongList t(c.keysAtHand);
        t.Reload(GridTestTable::Numbered(1, ManyRows));
        t.grid.Row(1);
        t.rowsRead = 0;
        EXPECT_EQ(t.grid.Find(c.column, 0, c.value), c.found) << c.value.ToString();
        if (c.found) {
            EXPECT_EQ(t.grid.Row(), c.row) << c.value.ToString();
        }
        // The view may measure a row or two for its layout; a scan reads thousands.
        EXPECT_EQ(t.rowsRead > 100, c.readsRows) << c.value.ToString() << " in column " << c.column;
    }
    // A key held twice: the first row shown that holds it, in a sorted grid too.
    LongList t(true);
    auto rows = GridTestTable::Numbered(1, 6);
    rows[4][0] = Variant(2);
    t.Reload(rows);
    ASSERT_TRUE(t.grid.Find(1, 0, Variant(2)));
    EXPECT_EQ(t.grid.Row(), 2);
    t.grid.Sort(3, GridControl::SortOrder::Descending);  // "row 6", "row 5" (key 2), ...
    ASSERT_TRUE(t.grid.Find(1, 0, Variant(2)));
    EXPECT_EQ(t.grid.Row(), 2);
    EXPECT_EQ(t.grid.CurrentValue(3).ToString(), "row 5");
}

// The current row, the selection and the scroll position come back after the
// rows were read again, however far down they were, reading no row for the
// keys when the owner keeps them at hand.
TEST(GridLongList, StateComesBackFarDownTheList) {
    for (const bool keysAtHand : {true, false}) {
        LongList t(keysAtHand);
        t.grid.MultiSelect(true);
        t.Reload(GridTestTable::Numbered(1, ManyRows));
        t.grid.show();
        QApplication::processEvents();
        t.grid.Row(80000);
        t.grid.SelectRows({80000, 80002, 95000});
        QScrollBar* bar = t.grid.View()->verticalScrollBar();
        bar->setValue(79980);
        const int scrolled = bar->value();
        ASSERT_GT(scrolled, 2 * GridModel::FirstStretch);
        t.rowsRead = 0;
        const GridState state = GridModule::GetGridState(t.grid, 1, 0);
        if (keysAtHand) {
            EXPECT_LE(t.rowsRead, 2);
        }

        // Ten new rows on top, as a log grows.
        auto rows = GridTestTable::Numbered(ManyRows + 1, ManyRows + 10);
        const auto old = GridTestTable::Numbered(1, ManyRows);
        rows.insert(rows.end(), old.begin(), old.end());
        t.Reload(rows);
        t.rowsRead = 0;
        GridModule::SetGridState(t.grid, state);
        EXPECT_EQ(t.grid.CurrentValue(1).ToLong(), 80000) << keysAtHand;
        std::vector<int64_t> selected;
        for (int32_t row : t.grid.SelectedRows()) selected.push_back(t.grid.Value(row, 1).ToLong());
        std::sort(selected.begin(), selected.end());
        EXPECT_EQ(selected, (std::vector<int64_t>{80000, 80002, 95000})) << keysAtHand;
        EXPECT_EQ(bar->value(), scrolled) << keysAtHand;
        if (keysAtHand) {
            EXPECT_LT(t.rowsRead, 1000);
        }
    }
}

// The width rule sizes a column from the rows shown, not from every row.
TEST(GridLongList, ColumnWidthReadsOnlyTheRowsShown) {
    LongList t(false);
    t.Reload(GridTestTable::Numbered(1, ManyRows));
    t.rows[ManyRows - 1][2] = Variant(std::string(200, 'W'));  // far below, never shown
    t.grid.show();
    QApplication::processEvents();
    t.rowsRead = 0;
    GridModule::SetColumnWidth(t.grid.Column(3), 0, 0);
    EXPECT_LT(t.rowsRead, 200);
    EXPECT_LT(t.grid.View()->columnWidth(2), t.grid.fontMetrics().horizontalAdvance(QString(200, 'W')));
}
}  // namespace
