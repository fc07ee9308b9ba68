/*
 * Reports screen measures and adjusts window sizing through Qt. The measuring functions get the
 * screen from Primary, whose error for a missing screen ends in their catch blocks: it is reported
 * and zeros are returned.
 */
#include "Win32Display.h"

#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

#include "GlobalsErrors.h"

namespace Win32 {
namespace {
// Callers use the result without a null check, so a missing screen has to leave through
// RaiseError.
QScreen* Primary() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) RaiseError(ErrNum::APIError, "Win32.Display", "No screen available");
    return screen;
}
}  // namespace

Rect DisplayWorkArea() {
    try {
        const QRect area = Primary()->availableGeometry();
        // QRect::right() is left + width - 1, so the exclusive edges are computed: left 0 and
        // width 1920 give Right 1920.
        return Rect{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
    } catch (...) {
        Globals::HandleError("Win32.DisplayWorkArea");
        return {};
    }
}

int32_t DisplayLeft() {
    try {
        return Primary()->virtualGeometry().left();
    } catch (...) {
        Globals::HandleError("Win32.DisplayLeft");
        return 0;
    }
}

int32_t DisplayWidth() {
    try {
        const int width = Primary()->virtualGeometry().width();
        // An empty virtual desktop falls back to the primary screen's own size; DisplayHeight does
        // the same.
        return width != 0 ? width : Primary()->geometry().width();
    } catch (...) {
        Globals::HandleError("Win32.DisplayWidth");
        return 0;
    }
}

int32_t DisplayHeight() {
    try {
        const int height = Primary()->virtualGeometry().height();
        return height != 0 ? height : Primary()->geometry().height();
    } catch (...) {
        Globals::HandleError("Win32.DisplayHeight");
        return 0;
    }
}

void MakeWindowSizable(QWidget* window) {
    try {
        if (window == nullptr) return;
        // Equal minimum and maximum sizes are how Qt holds a fixed size. Other limits are left as
        // they are.
        if (window->minimumSize() == window->maximumSize()) {
            window->setMinimumSize(0, 0);
            window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        }
        // A layout with SetFixedSize would impose its size hint again and undo the limits lifted
        // above.
        if (window->layout() != nullptr && window->layout()->sizeConstraint() == QLayout::SetFixedSize)
            window->layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
        if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->setSizeGripEnabled(true);
    } catch (...) {
        Globals::HandleError("Win32.MakeWindowSizable");
    }
}

QPoint GetLuxpaneCursorPos(QWidget* control) {
    try {
        if (control == nullptr) return {};
        // mapFromGlobal gives a position inside the control, and pos() shifts it to the container:
        // (5, 5) in a control at (100, 40) becomes (105, 45).
        return control->mapFromGlobal(QCursor::pos()) + control->pos();
    } catch (...) {
        Globals::HandleError("Win32.GetLuxpaneCursorPos");
        return {};
    }
}
}  // namespace Win32
