#pragma once
// A grid's MouseUp event: the button released over the grid's list area and
// where (pixels of the list area), after the grid has made the row under the
// pointer current. The grid itself reports clicks, not releases of the other
// buttons, which the panel's lists need for their pop-up menus.

#include <QObject>
#include <QPoint>

#include <functional>

class GridControl;

class GridMouseUp : public QObject {
public:
    using Handler = std::function<void(Qt::MouseButton button, const QPoint& position)>;

    // Watches the grid's list area for as long as the grid lives.
    static void Install(GridControl& grid, Handler handler);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    GridMouseUp(QObject* parent, Handler handler);
    Handler m_handler;
};
