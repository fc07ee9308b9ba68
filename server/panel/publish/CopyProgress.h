#pragma once
// What a copy run shows of its progress: the percentage on the bar and the
// estimate of the time remaining. A refresh is due at most once per 100 ms;
// a value is handed on only when it differs from the one last shown, so the
// bar and the label are written no more often than they change.
//
// Pure arithmetic on the caller's millisecond ticks: no clock of its own.

#include <cstdint>
#include <optional>
#include <string>

class CopyProgress {
public:
    static constexpr int64_t RefreshIntervalMs = 100;
    // No estimate before the copying has run this long: the first seconds'
    // rate says little.
    static constexpr int64_t EstimateDelayMs = 5000;

    // done of total in per cent, halves rounded to even, 0 without a total,
    // never above 100 (a file that grows while it is copied adds bytes).
    static int32_t Percent(int64_t done, int64_t total);
    // The seconds left at the rate so far; nullopt while the rate is too small
    // to divide by.
    static std::optional<int64_t> SecondsRemaining(int64_t done, int64_t total, int64_t elapsedMs);
    // Steps of 5 s up to two minutes, whole minutes up to 59, whole hours
    // beyond; a value rounds up once it is 2 s, 20 s or 1600 s past a step.
    static int64_t RoundEstimate(int64_t seconds);
    // "2 minutes remaining..."
    static std::string RemainingText(int64_t seconds);

    struct Change {
        std::optional<int32_t> Percent;
        std::optional<std::string> Remaining;
    };

    // Back to the opening state: bar at 0, no estimate shown, no refresh yet.
    void Reset();
    // The copying phase starts: the estimate's rate is measured from here.
    void StartCopying(int64_t now);
    bool Due(int64_t now) const;
    // The values that changed since they were last shown; they count as shown.
    Change Update(int64_t now, int64_t done, int64_t total);
    // The refresh ended at now; the next one is due 100 ms later.
    void Refreshed(int64_t now);

    int32_t LastPercent() const { return m_lastPercent; }
    int64_t LastRemaining() const { return m_lastRemaining; }

private:
    std::optional<int64_t> Estimate(int64_t now, int64_t done, int64_t total) const;

    int32_t m_lastPercent = 0;
    int64_t m_lastRemaining = -1;  // -1: nothing shown
    std::optional<int64_t> m_startTick;
    std::optional<int64_t> m_lastRefreshTick;
};
