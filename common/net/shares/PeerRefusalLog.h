#pragma once
// The connections a server refused at accept or closed before their login,
// counted per peer and cause and logged as one line for each: "<verb> <count>
// connections from <peer> <reason>". The first line of an interval is written
// at once; what is counted after it is written when the interval ends
// (within a second of it), whether or not more come: a flood costs a line a
// minute per peer and cause, never one per connection, and its last counts
// reach the log when it has stopped.
//
// They are the service's own lines, so that a flood's lines of its peers do
// not crowd them out, and they are bounded whatever the flood: at most
// MostLines a time (the largest counts), then one line a verb for the rest
// ("<verb> <count> more connections from <n> other peers").
//
// Owns: the counts and a timer of the loop it was made on.

#include <QTimer>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

class PeerRefusalLog {
public:
    // A documented interval (scaled by TESSALY_TIME_SCALE).
    static constexpr int32_t IntervalMs = 60000;
    static constexpr size_t MostLines = 16;

    PeerRefusalLog();
    // Writes what is still counted.
    ~PeerRefusalLog();
    PeerRefusalLog(const PeerRefusalLog&) = delete;
    PeerRefusalLog& operator=(const PeerRefusalLog&) = delete;

    void Count(const std::string& verb, const std::string& peer, const std::string& reason);
    // Writes every count now.
    void Flush();

private:
    using Key = std::tuple<std::string, std::string, std::string>;  // verb, peer, reason
    std::map<Key, int64_t> m_counts;
    int64_t m_lastWritten = 0;  // Util::MonotonicMs, 0: never
    QTimer m_due;
};
