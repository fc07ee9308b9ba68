/*
 * Gathers refusals into counts per verb, peer and reason, and writes one line for each combination
 * instead of one per refusal. The first refusal is written at once; those that follow within the
 * interval wait for a single-shot timer, and destruction writes what is left.
 */
#include "PeerRefusalLog.h"

#include "GlobalsLog.h"
#include "TimeScale.h"

PeerRefusalLog::PeerRefusalLog() {
    m_due.setSingleShot(true);
    QObject::connect(&m_due, &QTimer::timeout, [this] { Flush(); });
}

PeerRefusalLog::~PeerRefusalLog() { Flush(); }

void PeerRefusalLog::Count(const std::string& verb, const std::string& peer, const std::string& reason) {
    ++m_counts[Key{verb, peer, reason}];
    const int64_t interval = Util::ScaledInterval(IntervalMs);
    const int64_t now = Util::MonotonicMs();
    // Zero means nothing was written yet; the clock never returns it.
    if (m_lastWritten == 0 || now - m_lastWritten >= interval) {
        Flush();
        return;
    }
    // A running timer is not restarted, so steady refusals cannot keep postponing the write.
    if (!m_due.isActive()) m_due.start(static_cast<int>(m_lastWritten + interval - now));
}

void PeerRefusalLog::Flush() {
    m_due.stop();
    if (m_counts.empty()) return;
    m_lastWritten = Util::MonotonicMs();
    Globals::PeerLogScope peerLines;
    for (const auto& [key, count] : m_counts) {
        const auto& [verb, peer, reason] = key;
        Globals::LogMessage(verb + " " + std::to_string(count) + " connections from " + peer + " " + reason);
    }
    m_counts.clear();
}
