// The grid helpers: the state kept across a reload, the hit test, the column
// width rule and the group colour; and the VariantIndex that the restore uses.
#include <gtest/gtest.h>

#include <QCursor>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTreeView>

#include "GridModule.h"
#include "GridTestTable.h"
#include "VariantIndex.h"

namespace {
// Cells exactly as wide as asked, so that sizing to content is predictable.
class FixedWidthDelegate : public QStyledItemDelegate {
public:
    explicit FixedWidthDelegate(int width) : m_width(width) {}
    // Neither the cell nor its text is looked at, so the content width of the column is the
    // constructor's pixel number for every row.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {m_width, 18}; }

private:
    int m_width;
};
}  // namespace

// With no key column to go by, the state holds a bare row number. The reload swaps keys 1 to 5 for
// 10 to 14, so landing on row 2 with key 11 shows that the place was restored and not the record.
TEST(GridModule, RowNumberWithoutKeyColumnSurvivesTheReload) {
    GridTestTable t;
    t.Reload(GridTestTable::Numbered(1, 5));
    t.grid.Row(2);
    // The second argument is the key column and the third the grouping column; 0 means there is
    // none.
    const GridState state = GridModule::GetGridState(t.grid, 0, 0);
    EXPECT_EQ(2, state.Row);
    EXPECT_FALSE(state.SelectedKeys.has_value());
    t.Reload(GridTestTable::Numbered(10, 14));  // the second row now holds something else
    GridModule::SetGridState(t.grid, state);
    EXPECT_EQ(2, t.grid.Row());
    EXPECT_EQ(11, t.grid.CurrentValue(1).ToLong());
}

TEST(GridModule, NoCurrentRowOrEmptyKeyRestoresNoCurrentRow) {
    GridTestTable t;
    t.Reload(GridTestTable::Numbered(1, 5));
    // Row -1 means that no row is current.
    t.grid.Row(-1);
    GridState state = GridModule::GetGridState(t.grid, 0, 0);
    t.Reload(GridTestTable::Numbered(1, 5));
    // A row is made current after the reload, so the -1 expected below has to come from the
    // restore and not from the reload itself.
    t.grid.Row(3);
    GridModule::SetGridState(t.grid, state);
    EXPECT_EQ(-1, t.grid.Row());

    // The current row's key is empty (and then Null): the fallback is Row, which is 0.
    for (const Variant& key : {Variant(), Variant::Null()}) {
        t.rows[1][0] = key;
        // The key was changed in the owner's rows only, so the grid has to read them again before
        // the state is taken.
        t.grid.Refetch();
        t.grid.Row(2);
        state = GridModule::GetGridState(t.grid, 1, 0);
        EXPECT_EQ(0, state.Row);
        GridModule::SetGridState(t.grid, state);
        // The state was taken on row 2, so getting no current row here shows that an empty key is
        // not replaced by the old row number.
        EXPECT_EQ(-1, t.grid.Row());
    }
}

// One captured state is restored twice, first onto rows that lack key 4 and then onto rows that
// have it again. The missing key must drop out alone, leaving the other selected keys in place.
TEST(GridModule, KeyedStateFollowsTheKeysAndSkipsDeletedOnes) {
    GridTestTable t;
    t.Reload(GridTestTable::Numbered(1, 6));
    t.grid.Row(4);
    t.grid.ClearSelection();
    t.grid.SelectRows({2, 4, 5});
    const GridState state = GridModule::GetGridState(t.grid, 1, 0);
    EXPECT_EQ(4, state.KeyValue.ToLong());
    ASSERT_TRUE(state.SelectedKeys.has_value());
    EXPECT_EQ(3, state.SelectedKeys->Count());

    // New row 0 in front; key 4 deleted: the current row stays where the reload left it.
    auto rows = GridTestTable::Numbered(0, 6);
    // The keys start at 0 here, so index 4 holds key 4.
    rows.erase(rows.begin() + 4);
    t.Reload(rows);  // keys 0 1 2 3 5 6
    GridModule::SetGridState(t.grid, state);
    EXPECT_EQ(-1, t.grid.Row());
    EXPECT_EQ((std::vector<int32_t>{3, 5}), t.grid.SelectedRows());  // keys 2 and 5

    // Key 4 back, further down: it is current again.
    t.Reload(GridTestTable::Numbered(-3, 6));
    // Keys now start at -3, which puts key k in row k + 4: keys 2, 4 and 5 are found in rows 6, 8
    // and 9.
    GridModule::SetGridState(t.grid, state);
    EXPECT_EQ(4, t.grid.CurrentValue(1).ToLong());
    EXPECT_EQ((std::vector<int32_t>{6, 8, 9}), t.grid.SelectedRows());
}

// A reload that makes another row current (the caller puts its key into the
// captured state) places it as a move of the current row does: onto a row of
// the restored selection the selection stays; onto any other row that row is
// selected alone, and no row of the old selection stays highlighted.
TEST(GridModule, ACurrentKeyChangedBeforeTheRestoreIsPlacedAsAMoveOfTheCurrentRow) {
    struct Case {
        const char* name;
        std::vector<int32_t> selectedBefore;  // rows (keys 1 to 6), the current row last
        int32_t newCurrentKey;
        std::vector<int32_t> selectedAfter;
    };
    const Case cases[] = {
        {"one row selected, another made current", {3}, 5, {5}},
        {"several selected, one outside made current", {2, 3, 4}, 6, {6}},
        {"several selected, another of them made current", {2, 4, 5}, 2, {2, 4, 5}},
        {"the same row kept current", {2, 4}, 4, {2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridTestTable t;
        t.Reload(GridTestTable::Numbered(1, 6));
        // Making a row current can replace the selection with that row alone, so the current row
        // is placed first and the full selection is set after it.
        t.grid.Row(c.selectedBefore.back());
        t.grid.SelectRows(c.selectedBefore);
        ASSERT_EQ(c.selectedBefore.size(), t.grid.SelectedRows().size());
        GridState state = GridModule::GetGridState(t.grid, 1, 0);
        // Only the current key is replaced; the captured selected keys still describe the old
        // selection. With {3} selected and key 5 put in, the restore meets a current row outside
        // the selection and has to end with {5}.
        state.KeyValue = Variant(c.newCurrentKey);
        t.Reload(GridTestTable::Numbered(1, 6));
        GridModule::SetGridState(t.grid, state);
        // Keys 1 to 6 stand in rows 1 to 6, so a key can be compared directly with a row number.
        EXPECT_EQ(c.newCurrentKey, t.grid.Row());
        EXPECT_EQ(c.selectedAfter, t.grid.SelectedRows());
    }
}

TEST(GridModule, SingleSelectGridKeepsNoSelection) {
    GridTestTable t;
    t.grid.MultiSelect(false);
    t.Reload(GridTestTable::Numbered(1, 4));
    t.grid.Row(3);
    const GridState state = GridModule::GetGridState(t.grid, 1, 0);
    EXPECT_FALSE(state.SelectedKeys.has_value());
    t.Reload(GridTestTable::Numbered(1, 4));
    // The current row is moved away from the captured one, so that row 3 below is the work of the
    // restore.
    t.grid.Row(1);
    GridModule::SetGridState(t.grid, state);
    EXPECT_EQ(3, t.grid.Row());
    // The current row of a single-select grid counts as its selection, even though the state
    // carried no selected keys.
    EXPECT_EQ((std::vector<int32_t>{3}), t.grid.SelectedRows());
}

TEST(GridModule, GroupColumnOnAGridWithoutGroups) {
    GridTestTable t;
    t.Reload(GridTestTable::Numbered(1, 4));
    // A grouping column is named although the grid is not grouped. Both group lists are then
    // present but empty, and restoring them must neither create groups nor change the rows.
    const GridState state = GridModule::GetGridState(t.grid, 1, 2);
    ASSERT_TRUE(state.ExpandedGroups.has_value() && state.CollapsedGroups.has_value());
    EXPECT_EQ(0, state.ExpandedGroups->Count() + state.CollapsedGroups->Count());
    GridModule::SetGridState(t.grid, state);
    EXPECT_EQ(0, t.grid.GroupCount());
    EXPECT_EQ(4, t.grid.RowCount());
}

// The current row is a heading here, which has no key of its own, so it is found again by its
// group's value. The reload adds an item to group A, which moves heading B from row 4 to row 5.
TEST(GridModule, CollapsedGroupAndCurrentGroupRowSurviveTheReload) {
    GridTestTable t;
    t.grid.GroupColumn(2);
    t.Reload(GridTestTable::Numbered(1, 4));  // group A: 1 3, group B: 2 4
    ASSERT_EQ(2, t.grid.GroupCount());
    t.grid.ExpandAll();
    // Two headings and four items: A, 1, 3, B, 2, 4.
    ASSERT_EQ(6, t.grid.RowCount());
    t.grid.Expanded(4, false);  // rows: A, 1, 3, B
    t.grid.Row(4);
    ASSERT_TRUE(t.grid.IsGroupRow(4));
    const GridState state = GridModule::GetGridState(t.grid, 0, 2);
    EXPECT_EQ("B", state.CurrentGroup.ToString());
    EXPECT_EQ(1, state.CollapsedGroups->Count());

    t.Reload(GridTestTable::Numbered(1, 6));  // everything collapsed after the reload
    GridModule::SetGridState(t.grid, state);
    // The reload left both groups closed, so A being open shows that the restore opens groups and
    // does not merely close the ones that were closed.
    EXPECT_TRUE(t.grid.IsExpanded(1));
    EXPECT_EQ(5, t.grid.RowCount());  // A, 1, 3, 5, B
    EXPECT_TRUE(t.grid.IsGroupRow(5));
    EXPECT_FALSE(t.grid.IsExpanded(5));
    EXPECT_EQ(5, t.grid.Row());
    EXPECT_EQ("B", t.grid.CurrentValue(2).ToString());
}

TEST(GridModule, ScrollPositionsComeBackAfterTheReload) {
    GridTestTable t;
    // At 15 twips to the pixel the column is 900 pixels wide, which gives the horizontal bar
    // something to scroll.
    t.grid.Column(3).Width(15 * 900);
    t.Reload(GridTestTable::Numbered(1, 300));
    t.grid.show();
    QApplication::processEvents();
    t.grid.View()->verticalScrollBar()->setValue(120);
    t.grid.View()->horizontalScrollBar()->setValue(200);
    const GridState state = GridModule::GetGridState(t.grid, 1, 0);
    // Emptied and filled again without a chance to lay the rows out in between.
    t.Reload({});
    // Laying out the empty grid shrinks the scroll range to nothing, which forces the bar back to
    // 0.
    t.grid.View()->doItemsLayout();
    ASSERT_EQ(0, t.grid.View()->verticalScrollBar()->value());
    t.Reload(GridTestTable::Numbered(1, 300));
    // A scroll bar cuts a value down to its current range, so 120 can only come back if the rows
    // have been laid out by the time the restore sets it.
    GridModule::SetGridState(t.grid, state);
    EXPECT_EQ(120, t.grid.View()->verticalScrollBar()->value());
    EXPECT_EQ(200, t.grid.View()->horizontalScrollBar()->value());
}

// The rule adds 90 twips to the content and then applies the limits. Content of 200 pixels is 3000
// twips and gives 3090; 100 pixels gives 1590, which the minimum raises to 2000; a maximum of 2500
// cuts 3090 down. A maximum of 0 or -1 sets no upper limit.
TEST(GridModule, ColumnWidthRule) {
    struct Case {
        int contentPixels;
        int32_t minTwips, maxTwips, expectedTwips;
    } cases[] = {{100, 2000, -1, 2000}, {200, 2000, -1, 3090}, {200, 0, 2500, 2500}, {200, 0, 0, 3090}};
    for (const Case& c : cases) {
        GridTestTable t;
        FixedWidthDelegate delegate(c.contentPixels);
        // The view counts columns from 0 and the grid from 1, so this is the grid's column 3.
        t.grid.View()->setItemDelegateForColumn(2, &delegate);
        // Without headers the caption cannot widen the column, and the delegate's width alone
        // decides.
        t.grid.ColumnHeaders(false);
        t.Reload(GridTestTable::Numbered(1, 3));
        t.grid.show();
        GridModule::SetColumnWidth(t.grid.Column(3), c.minTwips, c.maxTwips);
        EXPECT_EQ(c.expectedTwips, t.grid.Column(3).Width()) << c.contentPixels << " px";
        // The view works in whole pixels: 2000 twips become 133, while the grid still reports the
        // 2000 that was set.
        EXPECT_EQ(c.expectedTwips / 15, t.grid.View()->columnWidth(2));
    }
}

TEST(GridModule, Colours) {
    // Red is in the lowest byte: D4 is red, D0 green, C8 blue, and the top byte is the reserved
    // part.
    const ColorComponents parts = GridModule::ColorToRGB(0x00C8D0D4);
    EXPECT_EQ(0xC8, parts.Blue);
    EXPECT_EQ(0xD0, parts.Green);
    EXPECT_EQ(0xD4, parts.Red);
    EXPECT_EQ(0, parts.Reserved);

    ColorComponents grey;
    grey.Red = 212;
    grey.Green = 208;
    grey.Blue = 200;
    ColorComponents white;
    white.Red = white.Green = white.Blue = 255;
    // Halves are dropped: (212 + 255) / 2 is 233.5 and gives 233.
    const ColorComponents average = GridModule::AverageRGB(grey, white);
    EXPECT_EQ(233, average.Red);
    EXPECT_EQ(231, average.Green);
    EXPECT_EQ(227, average.Blue);

    // The group colour lies midway between the button and the list background colours, so the
    // expected value is worked out from the palette in force and not written as a constant.
    const QPalette palette = QApplication::palette();
    const QColor face = palette.color(QPalette::Button), window = palette.color(QPalette::Base);
    const QColor expected((face.red() + window.red()) / 2, (face.green() + window.green()) / 2,
                          (face.blue() + window.blue()) / 2);
    EXPECT_EQ(expected, GridModule::QColorOf(GridModule::GetGridGroupColor()));
}

TEST(GridModule, CursorOverCellOnlyOnDataCells) {
    GridTestTable t;
    t.grid.GroupColumn(2);
    t.Reload(GridTestTable::Numbered(1, 2));
    t.grid.ExpandAll();  // rows: A, 1, B, 2
    t.grid.resize(300, 300);
    t.grid.show();
    QApplication::processEvents();
    QTreeView* view = t.grid.View();
    const QModelIndex groupA = view->model()->index(0, 0);
    // Items are children of their heading in the view's model, so item 1 is row 0 under group A;
    // column 2 is the grid's third column.
    const QModelIndex item1 = view->model()->index(0, 2, groupA);
    const auto centre = [&](const QModelIndex& index) { return view->viewport()->mapToGlobal(view->visualRect(index).center()); };
    struct Case {
        const char* where;
        QPoint global;
        bool overCell;
    } cases[] = {
        {"data row", centre(item1), true},
        {"group row", centre(groupA), false},
        {"header", view->header()->mapToGlobal(view->header()->rect().center()), false},
        {"empty space", view->viewport()->mapToGlobal(QPoint(60, view->viewport()->height() - 3)), false},
    };
    for (const Case& c : cases) {
        // The hit test is given only the grid and no position, so the pointer itself has to be
        // moved, in screen coordinates.
        QCursor::setPos(c.global);
        EXPECT_EQ(c.overCell, GridModule::IsCursorOverCell(t.grid)) << c.where;
    }
}

// The expected answer comes from a plain scan with Equals, so the index must agree with Equals
// across types as well, such as 2 beside 2.0 and "2", or Null beside an empty value.
TEST(VariantIndex, FindsWhatAScanWithEqualsFinds) {
    const std::vector<Variant> values = {Variant("a"),   Variant(int32_t(2)), Variant::Null(), Variant(),
                                         Variant(2.0),    Variant(true),       Variant("A"),    Variant(""),
                                         Variant(0.5),    Variant(int32_t(0)), Variant("2")};
    VariantIndex index;
    for (size_t i = 0; i < values.size(); ++i) index.Add(values[i], static_cast<int32_t>(i));
    // 0 and -0.0 are equal as numbers although their bits differ, so an index that compared bits
    // would treat them as two values.
    const std::vector<Variant> probes = {Variant("a"),  Variant(int64_t(2)), Variant(2.0),    Variant(),
                                         Variant(""),   Variant(int32_t(0)), Variant(-1),     Variant(false),
                                         Variant("2"),  Variant(0.5),        Variant::Null(), Variant("b"),
                                         Variant(-0.0), Variant("A")};
    for (const Variant& probe : probes) {
        // The scan stops at the first match, so for a value held more than once the index has to
        // give the lowest position; -1 means not found.
        int32_t scanned = -1;
        for (size_t i = 0; i < values.size() && scanned < 0; ++i)
            if (values[i].Equals(probe)) scanned = static_cast<int32_t>(i);
        EXPECT_EQ(scanned, index.First(probe)) << probe.ToString();
    }
}
