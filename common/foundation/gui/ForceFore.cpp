#include "ForceFore.h"

namespace ForceFore {
bool ForceForegroundWindow(Desktop::WindowHandle window) {
    if (window != 0 && Desktop::ForegroundWindow() == window) return true;
    // The desktop hands the focus over itself, whichever program holds it, so
    // there is no input to attach between programs.
    const bool ok = Desktop::SetForegroundWindow(window);
    Desktop::ShowWindow(window);  // restores a minimised window as well
    return ok;
}
}  // namespace ForceFore
