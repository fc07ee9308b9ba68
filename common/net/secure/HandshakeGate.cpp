#include "HandshakeGate.h"

#include <QTimer>

#include <algorithm>
#include <utility>

#include "TimeScale.h"

HandshakeGate& HandshakeGate::ForThisThread() {
    thread_local HandshakeGate gate;
    return gate;
}

uint64_t HandshakeGate::Enter(Wake wake, Expired expired) {
    const int64_t now = Util::MonotonicMs();
    Expire(now);
    if (m_underWay.size() >= kAtOnce) {
        if (m_waiting.empty()) m_lastEnd = now;
        m_waiting.push_back(Waiting{std::move(wake), std::move(expired)});
        ArmExpiry(now);
        return 0;
    }
    return TakePlace(now, std::move(expired));
}

uint64_t HandshakeGate::TakePlace(int64_t now, Expired expired) {
    const uint64_t ticket = ++m_lastTicket;
    m_underWay.emplace_hint(m_underWay.end(), ticket, Place{now, std::move(expired)});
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
    if (m_waiting.empty()) return;
    if (now - m_lastEnd >= kStallMs) {
        // No handshake ended for a while: those under way wait for their peers.
        while (!m_underWay.empty()) TakeBack(m_underWay.begin());
        m_lastEnd = now;
        return;
    }
    // Tickets grow with time, so the oldest places come first.
    while (!m_underWay.empty() && now - m_underWay.begin()->second.start >= kFreshMs) TakeBack(m_underWay.begin());
}

void HandshakeGate::TakeBack(std::map<uint64_t, Place>::iterator place) {
    const uint64_t ticket = place->first;
    Expired expired = std::move(place->second.expired);
    m_underWay.erase(place);
    // Told from the loop, not from inside another link's entry.
    if (expired) QTimer::singleShot(0, [expired = std::move(expired), ticket] { expired(ticket); });
}

void HandshakeGate::WakeWaiting() {
    // Each place free goes to the link that waited longest, taken for it
    // now: its bytes are read later in the pass or in the next one.
    const int64_t now = Util::MonotonicMs();
    while (m_underWay.size() < kAtOnce && !m_waiting.empty()) {
        Waiting waiting = std::move(m_waiting.front());
        m_waiting.pop_front();
        const uint64_t ticket = TakePlace(now, std::move(waiting.expired));
        if (!waiting.wake || !waiting.wake(ticket)) m_underWay.erase(ticket);
    }
}

void HandshakeGate::ArmExpiry(int64_t now) {
    if (m_expiryArmed || m_waiting.empty()) return;
    m_expiryArmed = true;
    int64_t due = m_lastEnd + kStallMs - now;
    if (!m_underWay.empty()) due = std::min(due, m_underWay.begin()->second.start + kFreshMs - now);
    QTimer::singleShot(static_cast<int>(due > 0 ? due : 0), [this] {
        m_expiryArmed = false;
        Expire(Util::MonotonicMs());
        WakeWaiting();
        if (!m_waiting.empty()) ArmExpiry(Util::MonotonicMs());
    });
}
