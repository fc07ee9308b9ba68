/*
 * Translates Qt keys and modifiers into Windows virtual-key codes and shift bits. The QKeyEvent
 * overloads unpack the event and pass it to the plain ones; no state is kept.
 */
#include "UtilKeys.h"

#include <QKeyEvent>

namespace Util {

int32_t VirtualKeyOf(int qtKey) {
    // For digits and letters Qt's values equal the Windows codes, so they pass unchanged; Key_A is
    // 65 whether or not Shift is held.
    if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)) return qtKey;
    // Both ranges run without gaps: F1 is 112, F5 is 116 and F24 is 135.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return 112 + (qtKey - Qt::Key_F1);
    switch (qtKey) {
        case Qt::Key_Backspace: return 8;
        case Qt::Key_Tab:
        // The direction is lost here; callers tell Shift+Tab from Tab by the Shift bit of
        // ShiftStateOf.
        case Qt::Key_Backtab: return 9;
        case Qt::Key_Clear: return 12;
        case Qt::Key_Return:
        case Qt::Key_Enter: return 13;
        case Qt::Key_Shift: return 16;
        case Qt::Key_Control: return 17;
        case Qt::Key_Alt: return 18;
        case Qt::Key_Pause: return 19;
        case Qt::Key_CapsLock: return 20;
        case Qt::Key_Escape: return 27;
        case Qt::Key_Space: return 32;
        case Qt::Key_PageUp: return 33;
        case Qt::Key_PageDown: return 34;
        case Qt::Key_End: return 35;
        case Qt::Key_Home: return 36;
        case Qt::Key_Left: return 37;
        case Qt::Key_Up: return 38;
        case Qt::Key_Right: return 39;
        case Qt::Key_Down: return 40;
        case Qt::Key_Print: return 44;
        case Qt::Key_Insert: return 45;
        case Qt::Key_Delete: return 46;
        case Qt::Key_Help: return 47;
        // This is the context-menu key; Alt is 18 above.
        case Qt::Key_Menu: return 93;
        case Qt::Key_NumLock: return 144;
        case Qt::Key_ScrollLock: return 145;
        default: return 0;
    }
}

int32_t VirtualKeyOf(const QKeyEvent& event) { return VirtualKeyOf(event.key()); }

int32_t ShiftStateOf(Qt::KeyboardModifiers modifiers) {
    // Bits add up: Ctrl+Shift gives 3. Other modifiers, such as the keypad flag, are dropped.
    int32_t shift = 0;
    if (modifiers & Qt::ShiftModifier) shift |= ShiftMask;
    if (modifiers & Qt::ControlModifier) shift |= CtrlMask;
    if (modifiers & Qt::AltModifier) shift |= AltMask;
    return shift;
}

int32_t ShiftStateOf(const QKeyEvent& event) { return ShiftStateOf(event.modifiers()); }

}  // namespace Util
