/*
 * Adds up refusals in a map and turns them into a few log lines at intervals. Count writes at once
 * when the last write lies a full interval back, else it arms a single-shot timer; both ways, and
 * the destructor, end in Flush, which empties the map.
 */
#include "PeerRefusalLog.h"

#include <algorithm>
#include <utility>
#include <vector>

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
    if (m_lastWritten == 0 || now - m_lastWritten >= interval) {
        Flush();
        return;
    }
    // Waits for the rest of the interval: written at 100000, now 130000, interval 60000 gives
    // 30000 ms. A running timer is left alone, so steady refusals cannot postpone the write.
    if (!m_due.isActive()) m_due.start(static_cast<int>(m_lastWritten + interval - now));
}

void PeerRefusalLog::Flush() {
    m_due.stop();
    if (m_counts.empty()) return;
    m_lastWritten = Util::MonotonicMs();
    std::vector<std::pair<Key, int64_t>> counts(m_counts.begin(), m_counts.end());
    m_counts.clear();
    // Equal counts keep the map's order of verb, peer and reason.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::map<std::string, std::pair<int64_t, int64_t>> rest;  // verb -> connections, peers
    for (size_t i = 0; i < counts.size(); ++i) {
        const auto& [verb, peer, reason] = counts[i].first;
        if (i < MostLines) {
            Globals::LogMessage(verb + " " + std::to_string(counts[i].second) + " connections from " + peer + " " + reason);
            continue;
        }
        rest[verb].first += counts[i].second;
        ++rest[verb].second;
    }
    for (const auto& [verb, count] : rest)
        Globals::LogMessage(verb + " " + std::to_string(count.first) + " more connections from " +
                            std::to_string(count.second) + " other peers");
}
