#pragma once
// Message windows: a process-local table of numbered windows. Nothing is ever
// drawn or delivered to them; an owner hands its window to the links it starts
// (SetMsgWnd) as a token of its life, and a link that outlives the window sees
// it gone (Win::IsWindow) and stops.
//
// Owns: the window's table entry (removed when the object is destroyed).

#include <cstdint>

class MessageWindow {
public:
    MessageWindow();
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    int32_t hWnd() const { return m_hWnd; }

private:
    int32_t m_hWnd = 0;
};

namespace Win {
bool IsWindow(int32_t hWnd);
}  // namespace Win
