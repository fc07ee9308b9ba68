// What the control panel's grids add to the grid base: sorting by a column
// (set by the program or by header clicks), fill that keeps fixed columns,
// tool tips of cut-off cells, the before-delete callback, held redraws and the
// header height. All of it is off by default.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QHelpEvent>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QTreeView>

#include "GridTestTable.h"
#include "Twips.h"

namespace {

// Rows count from 1. A group's heading row belongs to no item and appears as 0.
std::vector<int32_t> ItemsInRowOrder(const GridControl& grid) {
    std::vector<int32_t> items;
    for (int32_t row = 1; row <= grid.RowCount(); ++row) items.push_back(grid.ItemOfRow(row));
    return items;
}

// Grid columns count from 1 and header sections from 0. The click goes to the middle of the
// section, away from the edges where a press would start resizing the column.
void ClickHeader(GridControl& grid, int32_t column) {
    QHeaderView* header = grid.View()->header();
    const int section = column - 1;
    const QPoint middle(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                        header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
}

// Gives a date as the number of days since 30 December 1899, so 1 January 1900 is 2.
double Day(int year, int month, int day) { return static_cast<double>(QDate(1899, 12, 30).daysTo(QDate(year, month, day))); }

// The system's short date form is the British one while a test runs.
struct BritishDates {
    // Filled with the default locale in force before the constructor's body replaces it, so the
    // destructor can put that one back, also when a test returns early.
    QLocale before;
    BritishDates() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }
    ~BritishDates() { QLocale::setDefault(before); }
};

// Counts the paint events of a widget.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // False lets the event go on to the widget, so counting does not hold back any painting.
        return false;
    }
};

}  // namespace

TEST(GridSorting, HeaderClicksSortTextNumbersAndDatesAndASecondClickReverses) {
    BritishDates british;
    struct Case {
        const char* what;
        // Auto goes by the type of the values; Number and Date have text read as that type before
        // it is compared.
        GridColumn::SortType sortAs;
        std::vector<Variant> values;        // items 1..4 in the owner's order
        std::vector<int32_t> ascending;     // items in row order after one click
    };
    // As numbers, "10", "9", "100" and "-1" sort to -1, 9, 10, 100, which is items 4, 2, 1, 3. The
    // written dates are read day first, so "10/02/2026" is 10 February and comes after 31 January.
    // A Null or empty date comes before every real one.
    const std::vector<Case> cases = {
        {"text without regard to case", GridColumn::SortType::Auto,
         {Variant("beta"), Variant("Alpha"), Variant("Gamma"), Variant("delta")}, {2, 1, 4, 3}},
        {"numbers as numbers", GridColumn::SortType::Auto, {Variant(10), Variant(9), Variant(100), Variant(-1)},
         {4, 2, 1, 3}},
        {"numbers written as text", GridColumn::SortType::Number,
         {Variant("10"), Variant("9"), Variant("100"), Variant("-1")}, {4, 2, 1, 3}},
        {"dates as dates", GridColumn::SortType::Auto,
         {Variant::FromDate(Day(2026, 2, 10)), Variant::FromDate(Day(2026, 1, 31)),
          Variant::FromDate(Day(2025, 3, 5)), Variant::Null()},
         {4, 3, 2, 1}},
        {"dates in the display form", GridColumn::SortType::Date,
         {Variant("10/02/2026"), Variant("31/01/2026"), Variant("05/03/2025"), Variant("")}, {4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GridTestTable t;
        t.grid.Column(3).SortAs(c.sortAs);
        std::vector<std::vector<Variant>> rows;
        // The key equals the item's number, and the grouping column stays empty because this test
        // does not group.
        for (size_t i = 0; i < c.values.size(); ++i) rows.push_back({Variant(int32_t(i + 1)), Variant(), c.values[i]});
        t.Reload(rows);
        t.grid.HeaderClickSorts(true);
        t.grid.show();
        // The spy starts after the setup, so the count of 2 at the end belongs to the two clicks.
        QSignalSpy sorted(&t.grid, &GridControl::SortChanged);
        ClickHeader(t.grid, 3);
        EXPECT_EQ(c.ascending, ItemsInRowOrder(t.grid));
        EXPECT_EQ(3, t.grid.SortColumn());
        // Items keep the owner's numbers: row 1's value is the value of its item.
        EXPECT_TRUE(t.grid.Value(1, 3).Equals(c.values[c.ascending[0] - 1]) || c.values[c.ascending[0] - 1].IsNull());
        ClickHeader(t.grid, 3);
        // No case holds two equal values, so the descending order is exactly the ascending one
        // read backwards.
        std::vector<int32_t> descending(c.ascending.rbegin(), c.ascending.rend());
        EXPECT_EQ(descending, ItemsInRowOrder(t.grid));
        EXPECT_EQ(GridControl::SortOrder::Descending, t.grid.SortDirection());
        EXPECT_EQ(2, sorted.count());
    }
}

TEST(GridSorting, WithoutHeaderClickSortingAClickChangesNothing) {
    GridTestTable t;
    t.Reload({{Variant(1), Variant(), Variant("b")}, {Variant(2), Variant(), Variant("a")}});
    t.grid.show();
    QSignalSpy sorted(&t.grid, &GridControl::SortChanged);
    ClickHeader(t.grid, 3);
    EXPECT_EQ((std::vector<int32_t>{1, 2}), ItemsInRowOrder(t.grid));
    // Column 0 means that the grid is not sorted.
    EXPECT_EQ(0, t.grid.SortColumn());
    EXPECT_EQ(0, sorted.count());
}

// Follows one grid through a sort, a reload, grouping and a sort fed by whole columns. Row numbers
// change with the order while item numbers stay the owner's, which is why the checks go through
// ItemOfRow and RowOfItem.
TEST(GridSorting, TheProgramsSortHoldsAcrossReloadsAndKeepsTheCurrentItem) {
    GridTestTable t;
    t.Reload({{Variant(1), Variant(), Variant("c")}, {Variant(2), Variant(), Variant("a")}, {Variant(3), Variant(), Variant("b")}});
    t.grid.Row(1);  // item 1, "c"
    t.grid.Sort(3, GridControl::SortOrder::Ascending);
    EXPECT_EQ((std::vector<int32_t>{2, 3, 1}), ItemsInRowOrder(t.grid));
    // Item 1 holds "c" and moves from row 1 to row 3; the current row has to move with it.
    EXPECT_EQ(1, t.grid.ItemOfRow(t.grid.Row()));
    EXPECT_EQ(3, t.grid.RowOfItem(1));
    t.Reload({{Variant(1), Variant(), Variant("z")}, {Variant(2), Variant(), Variant("y")}});
    EXPECT_EQ((std::vector<int32_t>{2, 1}), ItemsInRowOrder(t.grid));
    // The order reaches the groups' rows too.
    t.grid.Sort(3, GridControl::SortOrder::Descending);
    // Column 2 is empty in both rows, so they form a single group: its heading gives 0, and then
    // "z" (item 1) comes before "y" (item 2).
    t.grid.GroupColumn(2);
    t.grid.ExpandAll();
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), ItemsInRowOrder(t.grid));
    // Sorting reads the owner's whole column at once when it offers to.
    int columnReads = 0;
    // Values are handed over in item order, one for each row the owner holds, and returning true
    // tells the grid that the column was supplied.
    t.grid.On().ReadColumn = [&](int32_t column, std::vector<Variant>& values) {
        ++columnReads;
        values.clear();
        for (const auto& row : t.rows) values.push_back(row[column - 1]);
        return true;
    };
    t.grid.GroupColumn(0);
    t.grid.Sort(3, GridControl::SortOrder::Ascending);
    // At least one read is asked for, because how often the grid fetches the column is not part of
    // the rule.
    EXPECT_GE(columnReads, 1);
    EXPECT_EQ((std::vector<int32_t>{2, 1}), ItemsInRowOrder(t.grid));
}

TEST(GridFill, FixedColumnsKeepTheirWidthsAndTheOthersShareTheRestByTheirWrittenWidths) {
    GridTestTable t;
    t.grid.AddColumn("Fixed", "Fixed");
    t.grid.Column(1).Width(Twips::FromPixels(100));
    // A hidden column takes no share of the room, so only columns 1 and 3 divide what the fixed
    // column leaves.
    t.grid.Column(2).Visible(false);
    t.grid.Column(3).Width(Twips::FromPixels(200));
    t.grid.Column(4).Width(Twips::FromPixels(50));
    t.grid.Column(4).FixedWidth(true);
    t.grid.FillColumns(true);
    t.grid.show();
    QTreeView* view = t.grid.View();
    for (int width : {300, 520, 900}) {
        SCOPED_TRACE(width);
        t.grid.resize(width, 200);
        QApplication::processEvents();
        const int room = view->viewport()->width();
        EXPECT_EQ(50, view->columnWidth(3));
        // With a room of 520 pixels, 470 are left beside the fixed 50 and split 1 to 2, about 157
        // and 313. The three widths must fill the room exactly, without a gap or an overflow.
        EXPECT_EQ(room, view->columnWidth(0) + view->columnWidth(2) + view->columnWidth(3));
        // 100 : 200 as written, to within the pixel that rounding gives the last column.
        EXPECT_NEAR(2 * view->columnWidth(0), view->columnWidth(2), 2);
    }
    t.grid.FillColumns(false);
    t.grid.resize(400, 200);
    QApplication::processEvents();
    EXPECT_EQ(50, view->columnWidth(3));
}

TEST(GridToolTips, ACutOffCellTipsItsTextAndAWholeOneDoesNot) {
    GridTestTable t;
    const std::string longText = "a text much too long for a column of sixty pixels";
    t.grid.Column(1).Width(Twips::FromPixels(120));
    t.grid.Column(3).Width(Twips::FromPixels(60));
    t.Reload({{Variant("short"), Variant(), Variant(longText)}});
    t.grid.show();
    QApplication::processEvents();
    QTreeView* view = t.grid.View();
    // A tip hides after a short fade; each look starts without one.
    auto tipAt = [&](int column) {
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
        const QRect cell = view->visualRect(view->model()->index(0, column));
        // The event is sent straight to the viewport in place of waiting for the pointer to rest;
        // it needs the place both in the viewport and on the screen, the latter for showing the
        // tip.
        QHelpEvent help(QEvent::ToolTip, cell.center(), view->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(view->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
    };
    EXPECT_EQ("", tipAt(2));  // off by default
    t.grid.CutOffToolTips(true);
    EXPECT_EQ(longText, tipAt(2));
    EXPECT_EQ("", tipAt(0));  // shown whole
    // The same text fits once the column is wider, so the cell has to be measured when the tip is
    // asked for.
    t.grid.Column(3).Width(Twips::FromPixels(600));
    EXPECT_EQ("", tipAt(2));
    // The tip belongs to the whole application, so it is closed here and not left for the next
    // test.
    QToolTip::hideText();
}

TEST(GridDelete, ACancelledBeforeDeleteKeepsTheRowsAndSaysNothing) {
    GridTestTable t;
    t.Reload(GridTestTable::Numbered(1, 3));
    t.grid.AllowDelete(true);
    bool refuse = true;
    int asked = 0;
    // The callback reads refuse by reference, so changing the variable later changes the answer
    // without setting the callback again.
    t.grid.On().BeforeDelete = [&](bool& cancel) {
        ++asked;
        cancel = refuse;
    };
    QSignalSpy deleted(&t.grid, &GridControl::RowsDeleted);
    t.grid.Row(2);
    t.grid.Delete();
    // The program's call and the Delete key must both ask first, which makes two questions with
    // nothing deleted.
    QTest::keyClick(t.grid.View(), Qt::Key_Delete);
    EXPECT_EQ(2, asked);
    EXPECT_TRUE(t.deleted.empty());
    EXPECT_EQ(3, t.grid.ItemCount());
    EXPECT_EQ(0, deleted.count());
    refuse = false;
    t.grid.Delete();
    // The refused attempts left row 2 current, so the allowed one deletes item 2.
    EXPECT_EQ((std::vector<int32_t>{2}), t.deleted);
    EXPECT_EQ(1, deleted.count());
}

TEST(GridRedraw, NothingPaintsWhileRedrawIsHeld) {
    GridTestTable t;
    t.Reload(GridTestTable::Numbered(1, 3));
    t.grid.show();
    // The window's first painting has to be under way before the counter is installed, or it could
    // be counted as painting during the hold.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.grid));
    PaintCounter counter;
    t.grid.View()->viewport()->installEventFilter(&counter);
    t.grid.HoldRedraw(true);
    t.Reload(GridTestTable::Numbered(1, 40));
    t.grid.View()->viewport()->update();
    QApplication::processEvents();
    // update only queues a paint while repaint asks for one at once, so both ways have to be held
    // back.
    t.grid.View()->viewport()->repaint();
    EXPECT_EQ(0, counter.paints);
    EXPECT_TRUE(t.grid.RedrawHeld());
    t.grid.HoldRedraw(false);
    // The test asks for no update after the release, so the release itself has to bring the
    // painting back.
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 5000));
}

TEST(GridHeader, HeightIsWrittenInTwips) {
    GridTestTable t;
    t.grid.HeaderHeight(285);
    // 285 twips at 15 to the pixel are 19 pixels.
    EXPECT_EQ(19, t.grid.View()->header()->height());
    EXPECT_EQ(285, t.grid.HeaderHeight());
}
