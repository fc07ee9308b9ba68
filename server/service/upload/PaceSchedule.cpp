#include "PaceSchedule.h"

#include <algorithm>

void PaceSchedule::HandedOver(Clock::time_point at) {
    // The first block's slot is its hand-over. A block late by up to one
    // period leaves the next its own slot; later than that, the next slot is
    // the hand-over itself, which carries exactly one period.
    const Clock::time_point slot = m_next ? std::min(*m_next, at) : at;
    m_next = std::max(slot + m_period, at);
}

PaceSchedule::Clock::duration PaceSchedule::WaitFrom(Clock::time_point now) const {
    if (!m_next || now >= *m_next) return Clock::duration::zero();
    return *m_next - now;
}
