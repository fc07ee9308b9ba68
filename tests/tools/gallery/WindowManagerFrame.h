#pragma once
// Where a top-level window and the frame the window manager put around it
// lie on the screen, as the X server has them (Qt learns of a frame only from
// the window manager's notices, which may come late or not at all).

#include <QRect>
#include <optional>

class QWidget;

struct WindowOnScreen {
    QRect client;                // the window's own area
    std::optional<QRect> frame;  // its frame, when the window manager has put one around it
};

// Nothing when the window has no X window (not shown, or another platform).
std::optional<WindowOnScreen> WindowManagerFrame(const QWidget* window);
