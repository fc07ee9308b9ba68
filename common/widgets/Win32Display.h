#pragma once
// The display as Qt reports it: the work area of the primary screen (the
// desktop without panels), the virtual screen over all monitors, making a
// window resizable, and the mouse position in a control's container. Pixels.

#include <QPoint>

#include <cstdint>

class QWidget;

namespace Win32 {
struct Rect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;  // Right and Bottom exclusive
};
Rect DisplayWorkArea();
int32_t DisplayLeft();
int32_t DisplayWidth();
int32_t DisplayHeight();
// Lets the user resize the window (lifts a fixed size); no change when it is already resizable.
void MakeWindowSizable(QWidget* window);
// The mouse position in the coordinates of the control's container.
QPoint GetLuxpaneCursorPos(QWidget* control);
}  // namespace Win32
