// The list view helpers on Qt's views, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QListView>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include "ListViewModule.h"

namespace {

// A report view as the client window makes one (headers that look like
// buttons, columns sized by their owner), one column whose header is "Name",
// and the given items.
struct Report {
    // Model and header are filled before the view takes the model, so the one column exists when
    // its header is set up. EXPECT is used because a gtest ASSERT returns from its function, which
    // a constructor does not allow.
    explicit Report(const QStringList& items, const QString& header = "Name") {
        model.setHorizontalHeaderLabels({header});
        for (const QString& item : items) model.appendRow(new QStandardItem(item));
        view.setModel(&model);
        view.header()->setSectionsClickable(true);
        // A stretched last section would fill the 400-pixel view, and the width tests would then
        // measure the view and not the column.
        view.header()->setStretchLastSection(false);
        view.resize(400, 300);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // Declared before the view, so it is destroyed after it; the view does not own its model.
    QStandardItemModel model;
    QTreeView view;
};

TEST(ListViewModule, FlatColumnHeaderTogglesTheButtonLook) {
    Report report({"a"});
    QHeaderView* header = report.view.header();
    ASSERT_TRUE(header->sectionsClickable());
    ListViewModule::FlatColumnHeader(&report.view);
    EXPECT_FALSE(header->sectionsClickable());
    // The helper flips the current state and does not set a fixed one, so a caller must not call
    // it twice on the same view to make sure.
    ListViewModule::FlatColumnHeader(&report.view);  // twice: the button look is back
    EXPECT_TRUE(header->sectionsClickable());
}

TEST(ListViewModule, AutoSizeColumnTakesTheWiderOfContentAndHeader) {
    struct Case {
        QString header;
        QString item;
        bool headerWider;
    };
    const Case cases[] = {{"A very long header text indeed", "x", true},
                          {"H", "An item whose text is far wider than its header", false}};
    for (const Case& c : cases) {
        // A fresh report for each case, so no width is carried over from the one before.
        Report report({c.item}, c.header);
        ListViewModule::AutoSizeColumn(&report.view, 0);
        const int width = report.view.columnWidth(0);
        const int headerWidth = report.view.header()->sectionSizeHint(0);
        // QTreeView makes this method protected; through the base class it is public, and the
        // virtual call still reaches the tree's own version.
        const int contentWidth = static_cast<QAbstractItemView&>(report.view).sizeHintForColumn(0);
        EXPECT_EQ(width, c.headerWider ? headerWidth : contentWidth) << c.header.toStdString();
        // Together with the line above this also proves the case itself: the side named as wider
        // really is the maximum.
        EXPECT_EQ(width, std::max(headerWidth, contentWidth));
    }
}

TEST(ListViewModule, ItemUnderCursorAndSelectItemAtPoint) {
    Report report({"first", "second"});
    QTreeView& view = report.view;
    const QPoint onSecond = view.visualRect(report.model.index(1, 0)).center();
    // Five pixels above the viewport's lower edge, far below the two short rows.
    const QPoint empty(5, view.viewport()->height() - 5);
    EXPECT_EQ(ListViewModule::ItemUnderCursor(&view, onSecond).row(), 1);
    EXPECT_FALSE(ListViewModule::ItemUnderCursor(&view, empty).isValid());

    // The right button selects nothing.
    EXPECT_FALSE(ListViewModule::SelectItemAtPoint(&view, Qt::RightButton, onSecond).isValid());
    // Checked apart from the returned index, since a call could return nothing and still change
    // the selection.
    EXPECT_FALSE(view.selectionModel()->hasSelection());
    // The left button on empty space: nothing.
    EXPECT_FALSE(ListViewModule::SelectItemAtPoint(&view, Qt::LeftButton, empty).isValid());
    EXPECT_FALSE(view.selectionModel()->hasSelection());
    // On an item: hit and selected at once.
    const QModelIndex hit = ListViewModule::SelectItemAtPoint(&view, Qt::LeftButton | Qt::RightButton, onSecond);
    // Left and right were passed together: the left button counts even when another is down with
    // it.
    EXPECT_EQ(hit.row(), 1);
    EXPECT_TRUE(view.selectionModel()->isRowSelected(1, {}));
}

TEST(ListViewModule, SelectItemAtPointMovesTheFocus) {
    QWidget window;
    auto* other = new QListView(&window);
    auto* view = new QListView(&window);
    QStandardItemModel model;
    view->setModel(&model);
    view->move(0, 100);
    window.show();
    QApplication::setActiveWindow(&window);
    // A widget has focus only while its window is active, so this wait must come before the focus
    // checks.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    ASSERT_TRUE(other->hasFocus());
    // The model is empty, so no item can be hit, yet the focus must still move from the other list
    // to this one.
    EXPECT_FALSE(ListViewModule::SelectItemAtPoint(view, Qt::LeftButton, QPoint(3, 3)).isValid());
    EXPECT_TRUE(view->hasFocus());
}

}  // namespace
