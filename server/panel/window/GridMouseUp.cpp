/*
 * Reports button releases over a grid's viewport to a handler, through an event filter.
 */
#include "GridMouseUp.h"

#include <QMouseEvent>
#include <QTreeView>

#include "GridControl.h"

GridMouseUp::GridMouseUp(QObject* parent, Handler handler) : QObject(parent), m_handler(std::move(handler)) {}

void GridMouseUp::Install(GridControl& grid, Handler handler) {
    QWidget* area = grid.View()->viewport();
    // The viewport is the filter's parent, so Qt deletes the two together.
    area->installEventFilter(new GridMouseUp(area, std::move(handler)));
}

bool GridMouseUp::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease && m_handler) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        m_handler(mouse->button(), mouse->position().toPoint());
    }
    // Passes the event on, so the grid still handles the release.
    return QObject::eventFilter(watched, event);
}
