#pragma once
// Raises the window's m_SuppressMenuEvents for the life of the object, so that
// the program's own changes of an item's state (a tick set from code, a toggle
// put back) are never taken for the administrator's click; an exception on the
// way out lowers it again as a normal return does.

#include <cstdint>

class SuppressedMenuEvents {
public:
    explicit SuppressedMenuEvents(int32_t& counter);
    ~SuppressedMenuEvents();
    SuppressedMenuEvents(const SuppressedMenuEvents&) = delete;
    SuppressedMenuEvents& operator=(const SuppressedMenuEvents&) = delete;

private:
    int32_t& m_counter;
};
