#pragma once
// Per-window message hooks. Any number of ISubclass objects can hook chosen
// messages of any window of the process; the first registration on a window
// replaces its procedure with the dispatcher and keeps the previous one, the
// last removal puts it back. Handlers are held without a reference: a handler
// removes itself before it is destroyed.

#include <cstdint>

#include "ISubclass.h"

namespace MSubclass {
// Errors raised to the caller (number = 0x80040000 | code).
constexpr int32_t CantSubclass = 13081;
constexpr int32_t AlreadyHandled = 13082;
constexpr int32_t InvalidWindow = 13083;
constexpr int32_t ExternalWindow = 13084;

void AddMessageHandler(ISubclass* handler, int32_t hWnd, uint32_t msg);
void RemoveMessageHandler(ISubclass* handler, int32_t hWnd, uint32_t msg);
// Puts the previous procedure back on every hooked window that still exists;
// the registry stays as it is (used only when the process ends).
void RestoreAllWindowProcs();
// The dispatcher installed on hooked windows.
intptr_t WindowProc(int32_t hWnd, uint32_t msg, intptr_t wParam, intptr_t lParam);
}  // namespace MSubclass
