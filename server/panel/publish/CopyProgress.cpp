/*
 * Turns byte counts and millisecond ticks into a percentage and a rounded estimate of the time
 * left. StartCopying sets the tick from which the rate is measured; until then there is no
 * estimate. A caller asks Due, passes its counts to Update, which hands back just the values that
 * changed, and then calls Refreshed to restart the interval.
 */
#include "CopyProgress.h"

#include <cmath>

#include "UtilText.h"

int32_t CopyProgress::Percent(int64_t done, int64_t total) {
    if (total <= 0 || done <= 0) return 0;
    // Exact integers, so that a half is a half and goes to the even neighbour.
    const __int128 scaled = static_cast<__int128>(done) * 100;
    __int128 whole = scaled / total;
    // Twice the remainder is compared with the total: 1 of 8 is 12.5 and stays 12, 3 of 8 is 37.5
    // and becomes 38.
    const __int128 twiceRest = (scaled % total) * 2;
    if (twiceRest > total || (twiceRest == total && whole % 2 != 0)) ++whole;
    return whole > 100 ? 100 : static_cast<int32_t>(whole);
}

std::optional<int64_t> CopyProgress::SecondsRemaining(int64_t done, int64_t total, int64_t elapsedMs) {
    if (elapsedMs <= 0) return std::nullopt;
    // Bytes per millisecond kept to four decimals; nearbyint rounds halves to even.
    const double rate = std::nearbyint(static_cast<double>(done) / static_cast<double>(elapsedMs) * 10000.0) / 10000.0;
    // A very slow rate has been rounded to 0 by now and cannot be a divisor.
    if (rate <= 0.0) return std::nullopt;
    const double milliseconds = std::nearbyint(static_cast<double>(total - done) / rate);
    const int64_t seconds = static_cast<int64_t>(milliseconds / 1000.0);
    // More bytes done than the total makes the rest negative; that counts as 0.
    return seconds < 0 ? 0 : seconds;
}

int64_t CopyProgress::RoundEstimate(int64_t s) {
    // For example, 5199 s gives 3600 and 5200 s gives 7200.
    if (s > 3540) return (s + 2000) - (s + 2000) % 3600;
    if (s > 120) return (s + 40) - (s + 40) % 60;
    return (s + 3) - (s + 3) % 5;
}

std::string CopyProgress::RemainingText(int64_t seconds) {
    const int64_t capped = seconds > INT32_MAX ? INT32_MAX : seconds;
    return Util::SecondsToString(static_cast<int32_t>(capped)) + " remaining...";
}

void CopyProgress::Reset() { *this = CopyProgress{}; }

void CopyProgress::StartCopying(int64_t now) { m_startTick = now; }

bool CopyProgress::Due(int64_t now) const {
    return !m_lastRefreshTick || now - *m_lastRefreshTick > RefreshIntervalMs;
}

std::optional<int64_t> CopyProgress::Estimate(int64_t now, int64_t done, int64_t total) const {
    if (!m_startTick || done <= 0 || total <= 0) return std::nullopt;
    const int64_t elapsed = now - *m_startTick;
    if (elapsed <= EstimateDelayMs) return std::nullopt;
    const std::optional<int64_t> seconds = SecondsRemaining(done, total, elapsed);
    if (!seconds) return std::nullopt;
    return RoundEstimate(*seconds);
}

CopyProgress::Change CopyProgress::Update(int64_t now, int64_t done, int64_t total) {
    Change change;
    const int32_t percent = Percent(done, total);
    if (percent != m_lastPercent) {
        m_lastPercent = percent;
        change.Percent = percent;
    }
    const std::optional<int64_t> remaining = Estimate(now, done, total);
    // The rounded values are compared, so the text is rebuilt once per step; the initial -1
    // differs from every estimate.
    if (remaining && *remaining != m_lastRemaining) {
        m_lastRemaining = *remaining;
        change.Remaining = RemainingText(*remaining);
    }
    return change;
}

void CopyProgress::Refreshed(int64_t now) { m_lastRefreshTick = now; }
