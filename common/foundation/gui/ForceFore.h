#pragma once
// Bringing a window to the front.

#include "DesktopWindows.h"

namespace ForceFore {
// Makes the window the foreground window and shows it (restoring it when
// minimised). True at once when it already is the foreground window; else
// whether making it the foreground window succeeded.
bool ForceForegroundWindow(Desktop::WindowHandle window);
}  // namespace ForceFore
