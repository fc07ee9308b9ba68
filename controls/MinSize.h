#pragma once
// Keeps a top-level window from being made smaller by the user than a minimum
// width and height (pixels of its inner area). The watched window's own
// minimum size is taken over while it is watched and given back when the
// watch moves to another window, is set to none, or the object goes.
// Maximising and the maximum size behave as without the watch.
//
// A host sets MinWidth and MinHeight and then hWnd (usually its form, at
// load). Changing a minimum while a window is watched applies at once.

#include <QPointer>
#include <QSize>

#include <cstdint>

class QWidget;

class MinSize {
public:
    MinSize() = default;
    ~MinSize();
    MinSize(const MinSize&) = delete;
    MinSize& operator=(const MinSize&) = delete;

    int32_t MinWidth() const { return m_minWidth; }
    void MinWidth(int32_t width);
    int32_t MinHeight() const { return m_minHeight; }
    void MinHeight(int32_t height);

    // The watched window; nullptr for none.
    QWidget* hWnd() const { return m_window; }
    void hWnd(QWidget* window);

private:
    void Apply();

    int32_t m_minWidth = 0;
    int32_t m_minHeight = 0;
    QPointer<QWidget> m_window;
    QSize m_formerMinimum;
};
