#pragma once
// Showing the desktop roles' notices: above every other window, without
// taking the keyboard focus from the user's work.

#include <Qt>

class QWidget;

namespace Win32 {
// The window flags of a notice that stays on top, with or without a close
// box. Window managers that draw the close box whatever the program asks
// (openbox does) still send the close to the program, which refuses it.
Qt::WindowFlags NoticeWindowFlags(bool closeBox);
// Makes a top-level widget (created with NoticeWindowFlags) a notice: named
// formName, deleted when closed, shown without taking the focus, in Tahoma.
void MakeNotice(QWidget* window, const char* formName);
// Shows the top-level window with its size and position unchanged, keeps it
// above all others (the window manager's "above" state) and leaves the focus
// where it is. Being of fixed size, it offers only moving (and closing when
// its flags ask for a close box): OfferMoveOnly.
void ShowOnTopWithoutFocus(QWidget* window);
// Tells the window manager that a shown window of fixed size may only be
// moved, and closed when closable: no minimise or maximise button, which
// the window flags alone do not achieve under every window manager (and a
// window without a close box would otherwise be offered every function).
// Needed again after each change of the window's flags; nothing off X11.
void OfferMoveOnly(QWidget* window, bool closable);
}  // namespace Win32
