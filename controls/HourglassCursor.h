#pragma once
// Shows the wait pointer for as long as at least one HourglassCursor lives, so
// that nested or overlapping long operations can each hold one. Its count is
// its own; Util::SetHourglass keeps another, and the pointer is the wait
// pointer while either is above 0.

#include <cstdint>

class HourglassCursor {
public:
    // Raises error 6 (overflow) when the count would pass the largest 32-bit value.
    HourglassCursor();
    ~HourglassCursor();
    HourglassCursor(const HourglassCursor&) = delete;
    HourglassCursor& operator=(const HourglassCursor&) = delete;

    // Living instances.
    static int32_t Count();
};
