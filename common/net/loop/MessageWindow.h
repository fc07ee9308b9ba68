#pragma once
// Hidden message windows: a process-local window table whose windows receive
// numbered messages, sent at once (SendMessage) or posted to the event loop
// and delivered later (PostMessage). A window is never shown; owners give it a
// title to name themselves and may make it the child of another window.
// Every window has a window procedure that handles its messages; MSubclass
// (MSubclass.h) lets objects hook chosen messages of any window.
//
// Owns: the window's table entry (removed when the object is destroyed).
// Does not own: anything that handles its messages.

#include <cstdint>
#include <functional>
#include <string>

using WindowProcFn = std::function<intptr_t(int32_t hWnd, uint32_t msg, intptr_t wParam, intptr_t lParam)>;

class MessageWindow {
public:
    MessageWindow();
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    int32_t hWnd() const { return m_hWnd; }
    // The parent window's handle, 0 for a top-level window.
    int32_t Parent() const;
    void SetParent(int32_t parent);
    std::string Title() const;
    void SetTitle(const std::string& title);

private:
    int32_t m_hWnd = 0;
};

namespace Win {
bool IsWindow(int32_t hWnd);
// Runs the window's procedure now; 0 for a window that does not exist.
intptr_t SendMessage(int32_t hWnd, uint32_t msg, intptr_t wParam, intptr_t lParam);
// Queues the message for the event loop; it is delivered only if the window
// still exists then. False when the window does not exist now.
bool PostMessage(int32_t hWnd, uint32_t msg, intptr_t wParam, intptr_t lParam);
// The window's current procedure (empty for no window); replacing it is how
// MSubclass hooks a window.
WindowProcFn GetWindowProc(int32_t hWnd);
bool SetWindowProc(int32_t hWnd, WindowProcFn proc);
intptr_t CallWindowProc(const WindowProcFn& proc, int32_t hWnd, uint32_t msg, intptr_t wParam, intptr_t lParam);
// The procedure every window starts with: handles nothing and answers 0.
intptr_t DefWindowProc(int32_t hWnd, uint32_t msg, intptr_t wParam, intptr_t lParam);
}  // namespace Win
