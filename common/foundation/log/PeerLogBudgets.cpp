#include "PeerLogBudgets.h"

#include <algorithm>

namespace Globals {
namespace {
// A table grown by a crowd is given back when its period ends.
constexpr size_t KeptTableSize = 4096;
}  // namespace

PeerLogBudgets::PeerLogBudgets(const Limits& limits) : m_limits(limits) {}

bool PeerLogBudgets::Take(const std::string& source, size_t bytes, int64_t now, Kind kind) {
    Roll(now);
    Usage& usage = m_sources[source];
    if (!Fits(usage, bytes, kind)) {
        if (usage.heldBack++ == 0) ++m_holding;
        return false;
    }
    ++usage.lines;
    usage.bytes += bytes;
    if (kind == Kind::Trace) {
        ++usage.traceLines;
        usage.traceBytes += bytes;
    }
    m_bytes += bytes;
    return true;
}

bool PeerLogBudgets::HoldsBack(const std::string& source, size_t leastBytes, int64_t now, Kind kind) {
    Roll(now);
    Usage& usage = m_sources[source];
    // A longer line fits no better (every bound is on the bytes added).
    if (Fits(usage, leastBytes, kind)) return false;
    if (usage.heldBack++ == 0) ++m_holding;
    return true;
}

bool PeerLogBudgets::Fits(const Usage& usage, size_t bytes, Kind kind) const {
    if (usage.lines >= m_limits.linesPerSource || usage.bytes + bytes > m_limits.bytesPerSource) return false;
    if (kind == Kind::Trace &&
        (2 * usage.traceLines >= m_limits.linesPerSource || 2 * (usage.traceBytes + bytes) > m_limits.bytesPerSource))
        return false;
    if (m_bytes + bytes <= m_limits.bytesOfAll) return true;
    // The sources of the last period count too: a crowd that has written
    // for a while leaves the others their share from the period's start.
    const size_t writers = std::max({m_sources.size(), m_sourcesBefore, SharedAmongAtLeast});
    return m_bytes + bytes <= 2 * m_limits.bytesOfAll && usage.bytes + bytes <= m_limits.bytesOfAll / writers;
}

std::vector<PeerLogBudgets::HeldBack> PeerLogBudgets::TakeHeldBack(int64_t now, bool all) {
    if (m_periodOpen && (all || now - m_periodStart >= m_limits.periodMs)) EndPeriod();
    std::vector<HeldBack> due;
    due.swap(m_due);
    return due;
}

void PeerLogBudgets::Roll(int64_t now) {
    if (m_periodOpen && now - m_periodStart < m_limits.periodMs) return;
    if (m_periodOpen) EndPeriod();
    // After a quiet period the writers of the one before are not the last period's.
    if (now - m_periodStart >= 2 * m_limits.periodMs) m_sourcesBefore = 0;
    m_periodOpen = true;
    m_periodStart = now;
}

void PeerLogBudgets::EndPeriod() {
    std::vector<HeldBack> held;
    held.reserve(m_holding);
    for (const auto& [source, usage] : m_sources)
        if (usage.heldBack > 0) held.push_back({source, usage.heldBack, 1});
    std::sort(held.begin(), held.end(), [](const HeldBack& a, const HeldBack& b) {
        return a.lines != b.lines ? a.lines > b.lines : a.source < b.source;
    });
    if (held.size() > ToldByName) {
        HeldBack rest{std::string(), 0, held.size() - ToldByName};
        for (size_t i = ToldByName; i < held.size(); ++i) rest.lines += held[i].lines;
        held.resize(ToldByName);
        held.push_back(std::move(rest));
    }
    m_due.insert(m_due.end(), std::make_move_iterator(held.begin()), std::make_move_iterator(held.end()));
    m_sourcesBefore = m_sources.size();
    if (m_sources.size() > KeptTableSize)
        std::unordered_map<std::string, Usage>().swap(m_sources);
    else
        m_sources.clear();
    m_bytes = 0;
    m_holding = 0;
    m_periodOpen = false;
}
}  // namespace Globals
