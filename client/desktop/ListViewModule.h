#pragma once
// Helpers for the frontend lists of the client window, on Qt's item views.
// Positions are pixels of the view's viewport (Qt's unit), as the view's own
// mouse events give them.

#include <QModelIndex>
#include <QPoint>

class QAbstractItemView;
class QTreeView;

namespace ListViewModule {
// Toggles the push-button look of a report view's column headers: the first
// call makes them flat, a second gives the look back.
void FlatColumnHeader(QTreeView* view);
// Sizes a 0-based column to the wider of its content and its header text.
void AutoSizeColumn(QTreeView* view, int column);
// The item at the position of the mouse event being handled, or an invalid
// index over empty space.
QModelIndex ItemUnderCursor(const QAbstractItemView* view, const QPoint& eventPosition);
// For a press of the left button (in buttons): selects the item hit at once
// and moves the focus to the view, also when nothing was hit. Returns the
// item hit, or an invalid index (always for other buttons, which change nothing).
QModelIndex SelectItemAtPoint(QAbstractItemView* view, Qt::MouseButtons buttons, const QPoint& eventPosition);
}  // namespace ListViewModule
