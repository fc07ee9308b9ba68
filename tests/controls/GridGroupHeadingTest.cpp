// A grouped grid's heading rows as the view draws them: the heading's text
// across the shown columns and its expand mark that opens and closes the
// group, whether or not the first column (a key the user never sees) and the
// grouping column are shown.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTreeView>

#include "GridTestTable.h"

namespace {

// Stands between the view and the grid's own delegate and notes the text and
// place of every cell the view has painted.
class PaintedCells : public QStyledItemDelegate {
public:
    struct Cell {
        QString text;
        QRect rect;
    };
    explicit PaintedCells(QAbstractItemDelegate& inner) : m_inner(inner) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        cells.push_back({index.data(Qt::DisplayRole).toString(), option.rect});
        m_inner.paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return m_inner.sizeHint(option, index);
    }
    std::vector<Cell> With(const QString& text) const {
        std::vector<Cell> found;
        for (const Cell& cell : cells)
            if (cell.text == text) found.push_back(cell);
        return found;
    }
    mutable std::vector<Cell> cells;

private:
    QAbstractItemDelegate& m_inner;
};

// The left and right edges of the shown columns, in the list area.
std::pair<int, int> ShownEdges(const QHeaderView& header) {
    int left = INT_MAX, right = INT_MIN;
    for (int section = 0; section < header.count(); ++section) {
        if (header.isSectionHidden(section)) continue;
        left = std::min(left, header.sectionViewportPosition(section));
        right = std::max(right, header.sectionViewportPosition(section) + header.sectionSize(section));
    }
    return {left, right};
}

// Which columns a grid hides and where its key column stands.
struct Layout {
    const char* name;
    std::vector<int32_t> hidden;
    int32_t keyPosition;
    void Apply(GridControl& grid) const {
        grid.resize(400, 300);
        grid.Column(1).Position(keyPosition);
        for (int32_t column : hidden) grid.Column(column).Visible(false);
    }
};
std::vector<Layout> Layouts() {
    return {
        {"every column shown", {}, 1},
        {"key column hidden", {1}, 1},
        {"key column hidden in the second place", {1}, 2},
        {"key and grouping columns hidden", {1, 2}, 1},
    };
}

TEST(GridGroupHeading, HeadingsShowTheirTextAcrossTheShownColumns) {
    for (const Layout& c : Layouts()) {
        SCOPED_TRACE(c.name);
        GridTestTable t;
        c.Apply(t.grid);
        t.grid.GroupColumn(2);
        t.Reload(GridTestTable::Numbered(1, 4));
        t.grid.ExpandAll();
        t.grid.show();
        QTreeView& view = *t.grid.View();
        QAbstractItemDelegate* own = view.itemDelegate();
        PaintedCells painted(*own);
        view.setItemDelegate(&painted);
        (void)view.viewport()->grab();
        view.setItemDelegate(own);

        const auto [left, right] = ShownEdges(*view.header());
        for (const char* heading : {"Group: A", "Group: B"}) {
            const std::vector<PaintedCells::Cell> cells = painted.With(heading);
            ASSERT_EQ(cells.size(), 1u) << heading;
            EXPECT_LE(cells[0].rect.left(), left + view.indentation()) << heading;
            EXPECT_GE(cells[0].rect.right(), right - 1) << heading;
        }
        EXPECT_EQ(painted.With("row 1").size(), 1u);  // the rows under the headings are drawn as before
    }
}

TEST(GridGroupHeading, TheExpandMarkOpensAndClosesItsGroup) {
    for (const Layout& c : Layouts()) {
        SCOPED_TRACE(c.name);
        GridTestTable t;
        c.Apply(t.grid);
        t.grid.GroupColumn(2);
        t.Reload(GridTestTable::Numbered(1, 4));
        t.grid.ExpandAll();
        t.grid.show();
        QTreeView& view = *t.grid.View();
        // The third column is shown in every case: its cell gives the row's height.
        const QModelIndex first = view.model()->index(0, 2);
        const int left = ShownEdges(*view.header()).first;
        const QPoint mark(left + view.indentation() / 2, view.visualRect(first).center().y());
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, mark);
        EXPECT_FALSE(view.isExpanded(view.model()->index(0, 0)));
        EXPECT_TRUE(view.isExpanded(view.model()->index(1, 0)));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, mark);
        EXPECT_TRUE(view.isExpanded(view.model()->index(0, 0)));
    }
}
}  // namespace
