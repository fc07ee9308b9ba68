// The grid base: rows over the owner's callbacks, groups, the check-box path,
// deleting, styles and the preview row.
#include <gtest/gtest.h>

#include <QFont>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTreeView>

#include "GridDelegate.h"

#include "GridTestTable.h"

// Drives GridControl through the GridTestTable fixture, changing settings or reloading rows and
// then reading the result from the grid's own methods or from the model and geometry of its tree
// view. Two numberings from 1 run side by side: an item is a place in the owner's table, while a
// row is a place in the list as shown, group rows included, and changes when groups open or close.
// Model indexes start at 0, so grid column 2 is model column 1.
TEST(GridControl, GroupsAreSortedTreeParentsAndRowsCountAsShown) {
    GridTestTable t;
    t.grid.GroupColumn(2);
    t.Reload({{Variant(1), Variant("b"), Variant("x")},
              {Variant(2), Variant("A"), Variant("y")},
              {Variant(3), Variant("b"), Variant("z")},
              {Variant(4), Variant::Null(), Variant("w")}});
    ASSERT_EQ(3, t.grid.GroupCount());  // Null, "A", "b"
    EXPECT_EQ(3, t.grid.RowCount());    // all collapsed after a reload
    t.grid.ExpandAll();
    EXPECT_EQ(7, t.grid.RowCount());
    std::vector<int32_t> items;
    for (int32_t row = 1; row <= t.grid.RowCount(); ++row) items.push_back(t.grid.ItemOfRow(row));
    // Item 0 marks a group row: Null holds item 4, "A" holds item 2 and "b" holds items 1 and 3.
    EXPECT_EQ((std::vector<int32_t>{0, 4, 0, 2, 0, 1, 3}), items);
    // Row 3 is the group row of "A", which has a value in the grouping column only.
    EXPECT_EQ("A", t.grid.Value(3, 2).ToString());
    EXPECT_TRUE(t.grid.Value(3, 1).IsEmpty());
    t.grid.Expanded(3, false);
    EXPECT_EQ(6, t.grid.RowCount());
    // With item 2 folded away the rows are Null, 4, "A", "b", 1, 3, so item 1 moves from row 6 to
    // row 5.
    EXPECT_EQ(5, t.grid.RowOfItem(1));
    EXPECT_EQ(-1, t.grid.RowOfItem(2));  // inside a collapsed group
    EXPECT_TRUE(t.grid.Find(3, 0, Variant("z")));
    // A successful Find moves the current row to the match, here item 3 in the last row.
    EXPECT_EQ(6, t.grid.Row());
    EXPECT_FALSE(t.grid.Find(3, 0, Variant("y")));  // hidden rows are not searched
}

TEST(GridControl, CheckBoxesChangeThroughTheEditStartAndTheUpdate) {
    GridTestTable t;
    t.grid.Column(2).CheckBox(true);
    t.grid.Column(2).Editable(true);
    t.Reload({{Variant(1), Variant(false)}, {Variant(2), Variant(true)}});
    bool refuse = false;
    std::vector<int32_t> updated;
    // Reads refuse by reference, so setting the flag later makes the same callback cancel.
    t.grid.On().BeforeEdit = [&](int32_t, int32_t, bool& cancel) { cancel = refuse; };
    t.grid.On().UpdateRow = [&](int32_t item, const std::vector<Variant>& values) {
        updated.push_back(item);
        // Items count from 1 and the vector from 0.
        t.rows[item - 1] = values;
    };
    QSignalSpy changed(&t.grid, &GridControl::CheckChanged);
    EXPECT_TRUE(t.grid.SetCheck(1, 2, true));
    EXPECT_TRUE(t.rows[0][1].ToBool());
    EXPECT_EQ(Qt::Checked, t.grid.View()->model()->index(0, 1).data(Qt::CheckStateRole).toInt());
    refuse = true;
    EXPECT_FALSE(t.grid.SetCheck(2, 2, false));
    EXPECT_TRUE(t.rows[1][1].ToBool());
    // The refused change reached neither UpdateRow nor the signal, so both saw only the first one.
    EXPECT_EQ((std::vector<int32_t>{1}), updated);
    EXPECT_EQ(1, changed.count());
    EXPECT_FALSE(t.grid.SetCheck(1, 3, true));  // not a check-box column
}

TEST(GridControl, DeleteReportsTheSelectedItemsFromTheHighestDown) {
    GridTestTable t;
    t.Reload(GridTestTable::Numbered(1, 5));
    t.grid.SelectRows({2, 4, 5});
    t.grid.Delete();
    EXPECT_TRUE(t.deleted.empty());  // deleting is not allowed by default
    t.grid.AllowDelete(true);
    QSignalSpy deletedSignal(&t.grid, &GridControl::RowsDeleted);
    t.grid.Delete();
    // Highest first, because a removal moves the later items down: with 2 gone first, 4 and 5
    // would have become 3 and 4.
    EXPECT_EQ((std::vector<int32_t>{5, 4, 2}), t.deleted);
    EXPECT_EQ(2, t.grid.ItemCount());
    EXPECT_EQ(1, deletedSignal.count());
    // Items 1 and 3 are left, so the second row now holds 3.
    EXPECT_EQ(3, t.grid.Value(2, 1).ToLong());
}

TEST(GridControl, RowStylesAndFormatConditions) {
    GridTestTable t;
    GridStyle grey;
    grey.ForeColor = QColor(128, 128, 128);
    grey.StrikeThrough = true;
    GridStyle bold;
    bold.Bold = true;
    t.grid.AddRowStyle("Revoked", grey);
    t.grid.AddFormatCondition(2, Variant("B"), bold);
    // "Normal" is never registered as a style; rows with that name get no styling from it.
    t.grid.On().RowStyle = [](int32_t item) { return item == 1 ? std::string("Revoked") : std::string("Normal"); };
    t.Reload(GridTestTable::Numbered(1, 3));  // groups A, B, A
    // Model column 2 is grid column 3, while the condition tests grid column 2, so a match styles
    // cells beyond the one tested.
    const auto font = [&](int row) { return t.grid.View()->model()->index(row, 2).data(Qt::FontRole).value<QFont>(); };
    EXPECT_TRUE(font(0).strikeOut());
    EXPECT_FALSE(font(0).bold());
    EXPECT_EQ(QColor(128, 128, 128), t.grid.View()->model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>());
    EXPECT_TRUE(font(1).bold());
    // The third row matches neither rule, so the model gives no font and the view uses its own.
    EXPECT_FALSE(t.grid.View()->model()->index(2, 2).data(Qt::FontRole).isValid());
}

TEST(GridControl, PreviewRowUnderEachRow) {
    GridTestTable t;
    t.Reload({{Variant(1), Variant("A"), Variant("")}, {Variant(2), Variant("A"), Variant("line 1\nline 2")}});
    t.grid.PreviewColumn(3);
    t.grid.show();
    // Choosing a preview column hides it as an ordinary column; setting 0 below brings it back.
    EXPECT_FALSE(t.grid.Column(3).Visible());
    QTreeView* view = t.grid.View();
    const int plain = view->visualRect(view->model()->index(0, 0)).height();
    const int withPreview = view->visualRect(view->model()->index(1, 0)).height();
    // The first row's preview is empty and the second has two lines, so the heights differ by at
    // least two line spacings.
    EXPECT_GE(withPreview, plain + 2 * view->fontMetrics().lineSpacing());
    t.grid.PreviewColumn(0);
    EXPECT_TRUE(t.grid.Column(3).Visible());
}

TEST(GridControl, ALongPreviewWrapsToTheListWidthAndIsWholeInTheTip) {
    GridTestTable t;
    const std::string notes = "Release notes that go on and on: " + QString("word ").repeated(120).toStdString();
    t.Reload({{Variant(1), Variant("A"), Variant(notes)}, {Variant(2), Variant("A"), Variant("short")}});
    t.grid.PreviewColumn(3);
    t.grid.resize(300, 400);
    t.grid.show();
    QTreeView* view = t.grid.View();
    const int width = view->viewport()->width();
    const QFontMetrics metrics(view->font());
    const QStringList lines = GridDelegate::PreviewLines(QString::fromStdString(notes), view->font(), width - 16);
    ASSERT_GT(lines.size(), 5);
    // Trimmed because a wrapped line may end in a space that runs past the edge unseen.
    for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), width - 16) << line.toStdString();
    // The lines are joined with nothing between them, so they must keep the spaces they were
    // broken at.
    EXPECT_EQ(QString::fromStdString(notes).simplified(), lines.join("").simplified());
    const auto rowHeight = [&](int row) { return view->visualRect(view->model()->index(row, 0)).height(); };
    // Row 1 has a one-line preview, so taking off one line spacing leaves the height of everything
    // else.
    const int plain = rowHeight(1) - metrics.lineSpacing();
    EXPECT_GE(rowHeight(0), plain + static_cast<int>(lines.size()) * metrics.lineSpacing());

    // A wider grid needs fewer lines: the rows are measured again.
    const int narrow = rowHeight(0);
    t.grid.resize(600, 400);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowHeight(0) < narrow; }, 5000));

    // The tip is off until the owner turns it on; then it holds the whole text.
    QAbstractItemModel* model = view->model();
    EXPECT_FALSE(model->index(0, 0).data(Qt::ToolTipRole).isValid());
    t.grid.PreviewToolTip(true);
    for (int column : {0, 1}) {
        QTextDocument tip;
        // The tip is HTML; reading it back as plain text and evening out the spaces makes it
        // comparable with the notes.
        tip.setHtml(model->index(0, column).data(Qt::ToolTipRole).toString());
        EXPECT_EQ(QString::fromStdString(notes).simplified(), tip.toPlainText().simplified());
    }
    t.Reload({{Variant(1), Variant("A"), Variant("")}});
    // Uses the model pointer fetched before Reload, so the grid has to keep the same model object
    // when it reloads.
    EXPECT_FALSE(model->index(0, 0).data(Qt::ToolTipRole).isValid());  // no notes, no tip
}

TEST(GridControl, APreviewStopsAtItsLineLimit) {
    const QFont font;
    struct Case {
        const char* what;
        QString text;
        int width;
        // 0 stands for no exact count: a text must then give more than one line, and an empty text
        // none.
        qsizetype lines;
    };
    // The first two texts run past the limit and are cut to exactly that many lines. In the
    // fourth, the leading break makes an empty first line and each \r\n pair counts once, which
    // gives 3.
    const std::vector<Case> cases = {
        {"lines of its own", QString("line\n").repeated(1500), 400, GridDelegate::MaxPreviewLines},
        {"one paragraph wrapped", QString("word ").repeated(5000), 60, GridDelegate::MaxPreviewLines},
        {"a word wider than the grid", QString("x").repeated(400), 40, 0},
        {"line breaks as the window sends them", "\r\nfirst\r\nsecond", 400, 3},
        {"empty", "", 400, 0},
    };
    for (const Case& c : cases) {
        const QStringList lines = GridDelegate::PreviewLines(c.text, font, c.width);
        if (c.lines > 0) {
            EXPECT_EQ(c.lines, lines.size()) << c.what;
        } else if (!c.text.isEmpty()) {
            EXPECT_GT(lines.size(), 1) << c.what;  // broken inside the word
        } else {
            EXPECT_TRUE(lines.isEmpty()) << c.what;
        }
    }
}
