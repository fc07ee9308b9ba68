#pragma once
// A limit on how often one source address may be answered: each address has a
// bucket of PerSecond answers that refills at PerSecond a second. A datagram
// can carry any sender address, so a service that answers every request lends
// itself as a reflector; with the limit a flood from (or in the name of) one
// address gets a trickle.
//
// Addresses whose bucket is full again are forgotten once more than
// MaxTracked are known, so the table stays small.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

class SourceRateLimit {
public:
    static constexpr size_t MaxTracked = 4096;

    explicit SourceRateLimit(int32_t perSecond) : m_perSecond(perSecond) {}

    // True when source may be answered now (nowMs: a monotonic millisecond clock).
    bool Allow(const std::string& source, int64_t nowMs);

private:
    struct Bucket {
        double tokens = 0;
        int64_t updated = 0;
    };
    double Refill(Bucket& bucket, int64_t nowMs) const;
    void ForgetIdle(int64_t nowMs);

    int32_t m_perSecond;
    std::unordered_map<std::string, Bucket> m_buckets;
};
