#include "MinSize.h"

#include <QWidget>

#include "GlobalsErrors.h"

MinSize::~MinSize() { hWnd(nullptr); }

void MinSize::MinWidth(int32_t width) {
    m_minWidth = width;
    Apply();
}

void MinSize::MinHeight(int32_t height) {
    m_minHeight = height;
    Apply();
}

void MinSize::hWnd(QWidget* window) {
    if (m_window == window) return;
    if (m_window) m_window->setMinimumSize(m_formerMinimum);
    m_window = window;
    if (m_window) {
        m_formerMinimum = m_window->minimumSize();
        Apply();
    }
}

// The window's minimum becomes the larger of its own and ours, so a window
// that needs more room for its controls keeps it.
void MinSize::Apply() {
    try {
        if (!m_window) return;
        m_window->setMinimumSize(m_formerMinimum.expandedTo(QSize(m_minWidth, m_minHeight)));
    } catch (...) {
        Globals::HandleError("MinSize.ISubclass_WindowProc", false);
    }
}
