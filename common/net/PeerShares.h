#pragma once
// What one peer of a socket server (a source address, a local uid) may hold:
// at most Limits::notLoggedIn links that have not logged in and at most
// Limits::total links in all. However the limits are set, no peer holds more
// than a RoomDivisor-th of the room there is (the links that the slot table
// and the descriptors allow): where the descriptor limit is low (a
// container), the shares shrink with it, and the rest stays for other peers.
//
// Counts the links each peer holds and the links refused over its share,
// which the owner logs (once a minute, not once a link).
//
// Owns: the counts. Knows nothing of sockets: the owner names the peer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class PeerShares {
public:
    static constexpr size_t RoomDivisor = 4;

    // 0: no bound.
    struct Limits {
        size_t notLoggedIn = 0;
        size_t total = 0;
    };

    void SetLimits(const Limits& limits) { m_limits = limits; }
    // The limits as they bind with room links possible in all.
    Limits Effective(size_t room) const;
    // Counts a new link of the peer (not logged in) when it fits its shares;
    // otherwise counts a refusal and returns false.
    bool Admit(const std::string& peer, size_t room);
    // The peer's link has logged in: it leaves the share of links that have not.
    void LoggedIn(const std::string& peer);
    // The peer's link has gone.
    void Released(const std::string& peer, bool loggedIn);
    // Every link is gone at once (the server was reset).
    void ForgetHeld() { m_held.clear(); }
    // The links refused since the last call, per peer, sorted by peer.
    std::vector<std::pair<std::string, int64_t>> TakeRefusals();
    bool HasRefusals() const { return !m_refused.empty(); }

private:
    struct Held {
        size_t notLoggedIn = 0;
        size_t total = 0;
    };
    Limits m_limits;
    std::unordered_map<std::string, Held> m_held;
    std::unordered_map<std::string, int64_t> m_refused;
};
