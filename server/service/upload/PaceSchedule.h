#pragma once
// When the next block of one paced transfer may be handed over. Each block
// has a slot one period after the previous block's slot, so a block that went
// late (a timer that woke late, an answer that came late, a busy service
// thread) lets the next go that much sooner and the transfer keeps its pace
// instead of losing the time for good. At most one period of lateness is
// carried: after a longer stall the next block may go at once and the ones
// after it a period apart again, never a burst to make up the stall. Any
// window of time W therefore holds at most W / period + 2 hand-overs.

#include <chrono>
#include <optional>

class PaceSchedule {
public:
    using Clock = std::chrono::steady_clock;

    explicit PaceSchedule(Clock::duration period) : m_period(period) {}

    // A block was handed over to the link at `at` (at or after its slot).
    void HandedOver(Clock::time_point at);
    // The earliest time the next block may be handed over; before the first
    // block, the distant past.
    Clock::time_point NextSlot() const { return m_next.value_or(Clock::time_point::min()); }
    // How long from `now` until the next slot; zero once it has come.
    Clock::duration WaitFrom(Clock::time_point now) const;

private:
    Clock::duration m_period;
    std::optional<Clock::time_point> m_next;
};
