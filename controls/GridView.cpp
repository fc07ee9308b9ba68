#include "GridView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>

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
    if (!uniformRowHeights()) scheduleDelayedItemsLayout();
    if (WidthHook) WidthHook();
}

void GridView::mouseReleaseEvent(QMouseEvent* event) {
    QTreeView::mouseReleaseEvent(event);
    if (viewport()->rect().contains(event->position().toPoint())) emit Click();
}

void GridView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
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
