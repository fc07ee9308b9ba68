#pragma once
// The budgets of the log lines that peers make a service write, per period
// (a minute) and per source (an address, a local uid, the peers that have
// not said who they are):
// - each source at most linesPerSource lines and bytesPerSource bytes, of
//   which its protocol trace at most half: a source's heavy honest traffic
//   (a file push) leaves room for the lines that say what happened;
// - all sources together bytesOfAll bytes first come, first served; past
//   that, a source writes only while it stays within an equal share of
//   bytesOfAll among the sources that write (of this period or of the last,
//   whichever are more, and at least SharedAmongAtLeast), and never past
//   twice bytesOfAll in all.
// A crowd of sources thus shares the log with the others instead of taking
// it: each source that writes little keeps its share, in a crowd of up to
// SharedAmongAtLeast sources from the crowd's first minute, in a larger one
// from its second. A line held back is counted against its source; the counts
// are handed out when their period ends, the largest ones by source and the
// rest together, so that the report of a crowd stays a few lines.
//
// Owns no lock: the log is written from the loop thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Globals {
class PeerLogBudgets {
public:
    struct Limits {
        int64_t linesPerSource = 0;
        size_t bytesPerSource = 0;
        size_t bytesOfAll = 0;
        int64_t periodMs = 0;
    };
    // Lines held back in a period: of one source, or (source empty) of
    // several sources told together.
    struct HeldBack {
        std::string source;
        int64_t lines = 0;
        size_t sources = 1;
    };
    // Sources told by name when their period ends; the rest are told together.
    static constexpr size_t ToldByName = 16;
    // The fewest sources the second bytesOfAll is shared among: a crowd that
    // comes one source after another cannot use it up on its first comers.
    static constexpr size_t SharedAmongAtLeast = 64;

    explicit PeerLogBudgets(const Limits& limits);

    enum class Kind { Event, Trace };

    // True when a line of this many bytes of the source may be written now;
    // false when it is held back (and counted).
    bool Take(const std::string& source, size_t bytes, int64_t now, Kind kind = Kind::Event);
    // True when even a line of leastBytes of the source would be held back
    // now: it is counted as Take counts it, and the caller need not make it.
    // False tells nothing: the caller makes the line and Takes it.
    bool HoldsBack(const std::string& source, size_t leastBytes, int64_t now, Kind kind = Kind::Event);
    // The counts of the periods that have ended (with all, of the current
    // one too, which then ends), each handed out once.
    std::vector<HeldBack> TakeHeldBack(int64_t now, bool all);
    bool Holding() const { return m_holding > 0 || !m_due.empty(); }

private:
    struct Usage {
        int64_t lines = 0;
        size_t bytes = 0;
        int64_t traceLines = 0;
        size_t traceBytes = 0;
        int64_t heldBack = 0;
    };
    // Ends the period when it is over.
    void Roll(int64_t now);
    void EndPeriod();
    bool Fits(const Usage& usage, size_t bytes, Kind kind) const;

    Limits m_limits;
    int64_t m_periodStart = 0;
    bool m_periodOpen = false;
    std::unordered_map<std::string, Usage> m_sources;
    size_t m_sourcesBefore = 0;  // sources of the last period
    size_t m_bytes = 0;          // of all sources in this period
    size_t m_holding = 0;        // sources of this period with lines held back
    std::vector<HeldBack> m_due;
};
}  // namespace Globals
