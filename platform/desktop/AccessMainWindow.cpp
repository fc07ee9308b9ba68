/*
 * Ties a window to the process that owned it at opening and repeats that check before each close
 * request or signal, so a reused window id is refused.
 */
#include "AccessMainWindow.h"

#include <signal.h>
#include <unistd.h>

namespace {
constexpr const char* kAccessMainWindowClass = "OMain";
}  // namespace

std::unique_ptr<AccessMainWindow> AccessMainWindow::Open(Desktop::WindowHandle window) {
    if (!Desktop::IsWindow(window) || Desktop::WindowClassName(window) != kAccessMainWindowClass) return nullptr;
    const int32_t owner = Desktop::WindowOwnerProcessId(window);
    if (owner <= 0) return nullptr;
    // make_unique cannot reach the protected constructor.
    return std::unique_ptr<AccessMainWindow>(new AccessMainWindow(window, owner));
}

bool AccessMainWindow::Exists() const {
    return Desktop::IsWindow(m_window) && Desktop::WindowClassName(m_window) == kAccessMainWindowClass &&
           Desktop::WindowOwnerProcessId(m_window) == m_ownerPid;
}

bool AccessMainWindow::RequestClose() { return Exists() && Desktop::RequestClose(m_window); }

bool AccessMainWindow::Quit() { return Signal(SIGTERM); }

bool AccessMainWindow::Terminate() { return Signal(SIGKILL); }

// True means the signal was sent, not that the process has ended; a process whose real or
// effective uid differs from the caller's real uid is refused.
bool AccessMainWindow::Signal(int signal) {
    // SignalWindowProcess checks the owner again while it holds the process.
    return Exists() && Desktop::SignalWindowProcess(m_window, getuid(), signal);
}
