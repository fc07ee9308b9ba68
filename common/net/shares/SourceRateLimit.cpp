/*
 * Keeps a token bucket per source, refilled by elapsed time whenever it is looked at, so no timer
 * is needed. Allow spends one token per answer.
 */
#include "SourceRateLimit.h"

#include <algorithm>

double SourceRateLimit::Refill(Bucket& bucket, int64_t nowMs) const {
    const double elapsed = static_cast<double>(std::max<int64_t>(0, nowMs - bucket.updated)) / 1000.0;
    // With 10 a second, 2 tokens become 7 after 500 ms, and never more than 10.
    bucket.tokens = std::min(static_cast<double>(m_perSecond), bucket.tokens + elapsed * m_perSecond);
    bucket.updated = nowMs;
    return bucket.tokens;
}

void SourceRateLimit::ForgetIdle(int64_t nowMs) {
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        // A full bucket equals a newcomer's, so forgetting it changes no later answer.
        if (Refill(it->second, nowMs) >= m_perSecond)
            it = m_buckets.erase(it);
        else
            ++it;
    }
}

bool SourceRateLimit::Allow(const std::string& source, int64_t nowMs) {
    auto it = m_buckets.find(source);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= MaxTracked) ForgetIdle(nowMs);
        // Still full of busy senders: the newcomer waits like they do.
        if (m_buckets.size() >= MaxTracked) return false;
        it = m_buckets.emplace(source, Bucket{static_cast<double>(m_perSecond), nowMs}).first;
    }
    // A refusal takes no token, so the fraction gathered so far keeps growing.
    if (Refill(it->second, nowMs) < 1.0) return false;
    it->second.tokens -= 1.0;
    return true;
}
