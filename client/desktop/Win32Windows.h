#pragma once
// Showing the desktop roles' notices: above every other window, without
// taking the keyboard focus from the user's work.

class QWidget;

namespace Win32 {
// Shows the top-level window with its size and position unchanged, keeps it
// above all others (the window manager's "above" state) and leaves the focus
// where it is.
void ShowOnTopWithoutFocus(QWidget* window);
}  // namespace Win32
