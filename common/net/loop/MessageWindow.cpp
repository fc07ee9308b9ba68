#include "MessageWindow.h"

#include <unordered_set>

namespace {
std::unordered_set<int32_t>& Windows() {
    static std::unordered_set<int32_t> windows;
    return windows;
}

int32_t NextHandle() {
    // Handles are not reused while the process runs, so a link that holds
    // the handle of a destroyed window never takes a newer one for it.
    static int32_t next = 0x1000;
    return next += 4;
}
}  // namespace

MessageWindow::MessageWindow() : m_hWnd(NextHandle()) { Windows().insert(m_hWnd); }

MessageWindow::~MessageWindow() {
    Windows().erase(m_hWnd);
    m_hWnd = 0;
}

namespace Win {
bool IsWindow(int32_t hWnd) { return Windows().count(hWnd) != 0; }
}  // namespace Win
