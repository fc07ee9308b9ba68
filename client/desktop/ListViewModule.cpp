#include "ListViewModule.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeView>

#include <algorithm>

namespace ListViewModule {
void FlatColumnHeader(QTreeView* view) {
    QHeaderView* header = view->header();
    // Qt draws clickable sections as buttons that press; plain ones are flat.
    header->setSectionsClickable(!header->sectionsClickable());
    view->update();
}

void AutoSizeColumn(QTreeView* view, int column) {
    // The widest content, and the width that also fits the header text.
    const int content = static_cast<const QAbstractItemView*>(view)->sizeHintForColumn(column);
    view->setColumnWidth(column, std::max(content, view->header()->sectionSizeHint(column)));
}

QModelIndex ItemUnderCursor(const QAbstractItemView* view, const QPoint& eventPosition) {
    return view->indexAt(eventPosition);
}

QModelIndex SelectItemAtPoint(QAbstractItemView* view, Qt::MouseButtons buttons, const QPoint& eventPosition) {
    if (!(buttons & Qt::LeftButton)) return {};
    const QModelIndex hit = view->indexAt(eventPosition);
    if (hit.isValid() && view->selectionModel())
        view->selectionModel()->setCurrentIndex(hit, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->setFocus(Qt::MouseFocusReason);
    return hit;
}
}  // namespace ListViewModule
