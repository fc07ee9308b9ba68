/*
 * Adds to a tree view its own reporting of keys and clicks, and its own drawing of spanned rows
 * whose first column is hidden. SpansHiddenFirstColumn picks out those rows: for them drawRow
 * paints the heading and mousePressEvent handles the expand mark, while other rows are left to
 * QTreeView. Both measure from ShownColumnEdges, so the mark is hit where it is drawn. The hooks
 * are optional and are called only when set.
 */
#include "GridView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <climits>

GridView::GridView(QWidget* parent) : QTreeView(parent) {
    setUniformRowHeights(true);
    setRootIsDecorated(false);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(false);
    viewport()->setCursor(Qt::ArrowCursor);
}

bool GridView::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress && KeyHook) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (KeyHook(*key)) {
            key->accept();
            return true;
        }
    }
    return QTreeView::event(event);
}

void GridView::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    if (event->size().width() == event->oldSize().width()) return;
    // This only schedules the layout, so WidthHook runs before the rows are measured again.
    if (!uniformRowHeights()) scheduleDelayedItemsLayout();
    if (WidthHook) WidthHook();
}

void GridView::mouseReleaseEvent(QMouseEvent* event) {
    QTreeView::mouseReleaseEvent(event);
    // A release outside the list area, after dragging out of it, is no click. Qt sends a second
    // release after a double click, so Click follows DblClick too.
    if (viewport()->rect().contains(event->position().toPoint())) emit Click();
}

void GridView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    // Worked out before QTreeView handles the event, as that may change the model. Off any cell
    // the rectangle is empty and contains no point, so a double click on empty space still emits
    // DblClick.
    const bool onCheckBox = CheckIndicatorRect(indexAt(point)).contains(point);
    QTreeView::mouseDoubleClickEvent(event);
    if (!onCheckBox) emit DblClick();
}

QRect GridView::CheckIndicatorRect(const QModelIndex& index) const {
    if (!index.isValid() || !(index.flags() & Qt::ItemIsUserCheckable)) return {};
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    if (!index.data(Qt::DisplayRole).toString().isEmpty()) option.features |= QStyleOptionViewItem::HasDisplay;
    return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
}

// Qt draws a row that spans the first column in logical column 0 alone, so a
// grid that hides its key there would show its group headings empty; and it
// looks for their expand mark where that hidden column would stand.
bool GridView::SpansHiddenFirstColumn(const QModelIndex& index) const {
    return index.isValid() && header()->isSectionHidden(0) && isFirstColumnSpanned(index.row(), index.parent());
}

bool GridView::ShownColumnEdges(int& left, int& right) const {
    left = INT_MAX;
    right = INT_MIN;
    // Every shown section is looked at, since moved columns need not stand in logical order. With
    // none shown, left stays INT_MAX and right INT_MIN, and the answer is false.
    for (int section = 0; section < header()->count(); ++section) {
        if (header()->isSectionHidden(section)) continue;
        const int x = header()->sectionViewportPosition(section);
        left = std::min(left, x);
        right = std::max(right, x + header()->sectionSize(section));
    }
    return left < right;
}

QRect GridView::ExpandMarkRect(const QModelIndex& index) const {
    int left = 0, right = 0;
    if (!rootIsDecorated() || !model()->hasChildren(index.siblingAtColumn(0)) || !ShownColumnEdges(left, right))
        return {};
    // A hidden column's cell has no place: the row's is read from the first shown one.
    const QRect row = visualRect(index.siblingAtColumn(header()->logicalIndexAt(left)));
    // Never wider than the shown columns: an indentation of 20 over columns 12 pixels wide gives a
    // mark of 12. drawRow has to use the same width.
    return QRect(left, row.top(), std::min(indentation(), right - left), row.height());
}

void GridView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!SpansHiddenFirstColumn(index)) {
        QTreeView::drawRow(painter, option, index);
        return;
    }
    int left = 0, right = 0;
    if (!ShownColumnEdges(left, right)) return;
    const QRect span(left, option.rect.top(), right - left, option.rect.height());
    const int mark = rootIsDecorated() ? std::min(indentation(), span.width()) : 0;
    if (mark > 0) drawBranches(painter, QRect(span.left(), span.top(), mark, span.height()), index);
    QStyleOptionViewItem cell = option;
    cell.rect = span.adjusted(mark, 0, 0, 0);
    cell.viewItemPosition = QStyleOptionViewItem::OnlyOne;
    // The incoming states are dropped and set again for the row as a whole, whichever of its
    // columns is current.
    cell.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    if (selectionModel() != nullptr && selectionModel()->isRowSelected(index.row(), index.parent()))
        cell.state |= QStyle::State_Selected;
    if (hasFocus() && currentIndex().isValid() && currentIndex().row() == index.row() &&
        currentIndex().parent() == index.parent())
        cell.state |= QStyle::State_HasFocus;
    // The heading's content is in column 0, so that cell is painted although its column is hidden.
    itemDelegateForIndex(index)->paint(painter, cell, index.siblingAtColumn(0));
}

void GridView::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    if (event->button() == Qt::LeftButton && SpansHiddenFirstColumn(index) &&
        ExpandMarkRect(index).contains(point)) {
        // QTreeView's handler is not called for this press, so the mark switches the group without
        // selecting its row.
        const QModelIndex heading = index.siblingAtColumn(0);
        setExpanded(heading, !isExpanded(heading));
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}
