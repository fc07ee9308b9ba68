#include "MessageWindow.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <unordered_map>

namespace {
struct WindowEntry {
    WindowProcFn proc;
    std::string title;
    int32_t parent = 0;
};

std::unordered_map<int32_t, WindowEntry>& Windows() {
    static std::unordered_map<int32_t, WindowEntry> windows;
    return windows;
}

int32_t NextHandle() {
    // Handles are not reused while the process runs, so a message posted to a
    // destroyed window never reaches a newer one.
    static int32_t next = 0x1000;
    return next += 4;
}
}  // namespace

MessageWindow::MessageWindow() : m_hWnd(NextHandle()) {
    WindowEntry entry;
    entry.proc = &Win::DefWindowProc;
    Windows().emplace(m_hWnd, std::move(entry));
}

MessageWindow::~MessageWindow() {
    Windows().erase(m_hWnd);
    m_hWnd = 0;
}

int32_t MessageWindow::Parent() const {
    const auto it = Windows().find(m_hWnd);
    return it == Windows().end() ? 0 : it->second.parent;
}

void MessageWindow::SetParent(int32_t parent) {
    const auto it = Windows().find(m_hWnd);
    if (it != Windows().end()) it->second.parent = parent;
}

std::string MessageWindow::Title() const {
    const auto it = Windows().find(m_hWnd);
    return it == Windows().end() ? std::string() : it->second.title;
}

void MessageWindow::SetTitle(const std::string& title) {
    const auto it = Windows().find(m_hWnd);
    if (it != Windows().end()) it->second.title = title;
}

namespace Win {
bool IsWindow(int32_t hWnd) { return Windows().count(hWnd) != 0; }

intptr_t DefWindowProc(int32_t, uint32_t, intptr_t, intptr_t) { return 0; }

WindowProcFn GetWindowProc(int32_t hWnd) {
    const auto it = Windows().find(hWnd);
    return it == Windows().end() ? WindowProcFn() : it->second.proc;
}

bool SetWindowProc(int32_t hWnd, WindowProcFn proc) {
    const auto it = Windows().find(hWnd);
    if (it == Windows().end()) return false;
    it->second.proc = std::move(proc);
    return true;
}

intptr_t CallWindowProc(const WindowProcFn& proc, int32_t hWnd, uint32_t msg, intptr_t wParam, intptr_t lParam) {
    return proc ? proc(hWnd, msg, wParam, lParam) : 0;
}

intptr_t SendMessage(int32_t hWnd, uint32_t msg, intptr_t wParam, intptr_t lParam) {
    // A copy: the procedure may replace itself or destroy its window.
    const WindowProcFn proc = GetWindowProc(hWnd);
    return CallWindowProc(proc, hWnd, msg, wParam, lParam);
}

bool PostMessage(int32_t hWnd, uint32_t msg, intptr_t wParam, intptr_t lParam) {
    if (!IsWindow(hWnd)) return false;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    QMetaObject::invokeMethod(
        app, [=] { if (IsWindow(hWnd)) SendMessage(hWnd, msg, wParam, lParam); }, Qt::QueuedConnection);
    return true;
}
}  // namespace Win
