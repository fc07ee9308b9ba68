#pragma once
// Key codes as the system's key handlers speak them: the Windows virtual-key
// code of a key (9 Tab, 13 Enter, 27 Escape, 32 space, 46 Delete, 65 'A' ...)
// and the shift state as a bit set (1 Shift, 2 Ctrl, 4 Alt).

#include <Qt>

#include <cstdint>

class QKeyEvent;

namespace Util {
constexpr int32_t ShiftMask = 1;
constexpr int32_t CtrlMask = 2;
constexpr int32_t AltMask = 4;
// The virtual-key codes the controls' key handlers look for.
constexpr int32_t KeyTab = 9;
constexpr int32_t KeyReturn = 13;
constexpr int32_t KeyEscape = 27;
constexpr int32_t KeySpace = 32;
constexpr int32_t KeyDelete = 46;

// The virtual-key code of a Qt key; 0 for a key without one. Shift+Tab
// (Qt's Backtab) is Tab.
int32_t VirtualKeyOf(int qtKey);
int32_t VirtualKeyOf(const QKeyEvent& event);
// The shift-state bits of the modifiers.
int32_t ShiftStateOf(Qt::KeyboardModifiers modifiers);
int32_t ShiftStateOf(const QKeyEvent& event);
}  // namespace Util
