#pragma once
// The main window of one running Microsoft Access program, as the helper
// closes it on the administrator's order.
//
// X window ids are reused: once a program has gone, another one may be given
// the same id. The object therefore notes, when it is opened, which process
// owns the window, and counts the window as existing only while it is still
// a window of class "OMain" owned by that same process. Nothing is sent to or
// signalled for a window that no longer passes that check.
//
// The three ways of closing, politest first:
//   RequestClose  the user's close command (WM_DELETE_WINDOW), with the
//                 program's own prompts;
//   Quit          SIGTERM to the owning process (the program ends its loop);
//   Terminate     SIGKILL to the owning process, the last resort.
// Signals go only to a process of this user (the real uid of the caller).
//
// The methods are virtual so that tests of the dialogs can stand a scripted
// window in for a real one.

#include <cstdint>
#include <memory>

#include "DesktopWindows.h"

class AccessMainWindow {
public:
    // The window as it is now: nullptr when it is no window, not of class
    // "OMain" or its owner cannot be told.
    static std::unique_ptr<AccessMainWindow> Open(Desktop::WindowHandle window);
    virtual ~AccessMainWindow() = default;
    AccessMainWindow(const AccessMainWindow&) = delete;
    AccessMainWindow& operator=(const AccessMainWindow&) = delete;

    Desktop::WindowHandle Window() const { return m_window; }
    int32_t OwnerPid() const { return m_ownerPid; }

    virtual bool Exists() const;
    virtual bool RequestClose();
    virtual bool Quit();
    virtual bool Terminate();

protected:
    AccessMainWindow(Desktop::WindowHandle window, int32_t ownerPid) : m_window(window), m_ownerPid(ownerPid) {}

private:
    bool Signal(int signal);

    Desktop::WindowHandle m_window;
    int32_t m_ownerPid;
};
