#include "HandshakeGate.h"

#include <QTimer>

#include <algorithm>
#include <utility>

#include "TimeScale.h"

HandshakeGate& HandshakeGate::ForThisThread() {
    thread_local HandshakeGate gate;
    return gate;
}

uint64_t HandshakeGate::Enter(Wake wake) {
    const int64_t now = Util::MonotonicMs();
    Expire(now);
    if (m_underWay.size() >= kAtOnce) {
        if (m_waiting.empty()) m_lastEnd = now;
        m_waiting.push_back(std::move(wake));
        ArmExpiry(now);
        return 0;
    }
    return TakePlace(now);
}

uint64_t HandshakeGate::TakePlace(int64_t now) {
    const uint64_t ticket = ++m_lastTicket;
    m_underWay.emplace_hint(m_underWay.end(), ticket, now);
    return ticket;
}

void HandshakeGate::Leave(uint64_t ticket) {
    if (ticket == 0 || m_underWay.erase(ticket) == 0) return;
    m_lastEnd = Util::MonotonicMs();
    WakeWaiting();
}

size_t HandshakeGate::UnderWay() {
    Expire(Util::MonotonicMs());
    return m_underWay.size();
}

void HandshakeGate::Expire(int64_t now) {
    if (!m_waiting.empty() && now - m_lastEnd >= kStallMs) {
        // No handshake ended for a while: those under way wait for their peers.
        m_underWay.clear();
        m_lastEnd = now;
        return;
    }
    // Tickets grow with time, so the oldest places come first.
    while (!m_underWay.empty() && now - m_underWay.begin()->second >= kFreshMs) m_underWay.erase(m_underWay.begin());
}

void HandshakeGate::WakeWaiting() {
    // Each place free goes to the link that waited longest, taken for it
    // now: its bytes are read later in the pass or in the next one.
    const int64_t now = Util::MonotonicMs();
    while (m_underWay.size() < kAtOnce && !m_waiting.empty()) {
        Wake wake = std::move(m_waiting.front());
        m_waiting.pop_front();
        const uint64_t ticket = TakePlace(now);
        if (!wake || !wake(ticket)) m_underWay.erase(ticket);
    }
}

void HandshakeGate::ArmExpiry(int64_t now) {
    if (m_expiryArmed || m_waiting.empty()) return;
    m_expiryArmed = true;
    int64_t due = m_lastEnd + kStallMs - now;
    if (!m_underWay.empty()) due = std::min(due, m_underWay.begin()->second + kFreshMs - now);
    QTimer::singleShot(static_cast<int>(due > 0 ? due : 0), [this] {
        m_expiryArmed = false;
        Expire(Util::MonotonicMs());
        WakeWaiting();
        if (!m_waiting.empty()) ArmExpiry(Util::MonotonicMs());
    });
}
