#pragma once
// A hook on chosen messages of a window (see MSubclass.h).

#include <cstdint>

class ISubclass {
public:
    // How the window's previous procedure is combined with the hook.
    enum : int32_t { PreviousFirst = 0, HandlerOnly = 1, PreviousAfter = 2 };
    virtual ~ISubclass() = default;
    virtual int32_t MsgResponse() { return 0; }
    virtual intptr_t WindowProc(int32_t hWnd, uint32_t msg, intptr_t wParam, intptr_t lParam) {
        (void)hWnd, (void)msg, (void)wParam, (void)lParam;
        return 0;
    }
};
