#pragma once
// What one peer of a socket server (a source address, a local uid) may hold
// in all: at most Limit links, logged in or not. However the limit is set, no
// peer holds more than a RoomDivisor-th of the room there is (the links that
// the slot table and the descriptors allow): where the descriptor limit is
// low (a container), the share shrinks with it, and the rest stays for other
// peers. Links that have not logged in have bounds of their own
// (PreLoginRoom), which make room instead of refusing.
//
// Owns: the counts. Knows nothing of sockets: the owner names the peer.

#include <cstddef>
#include <string>
#include <unordered_map>

class PeerShares {
public:
    static constexpr size_t RoomDivisor = 4;

    // 0: no bound.
    void SetLimit(size_t links) { m_limit = links; }
    // The limit as it binds with room links possible in all.
    size_t Effective(size_t room) const;
    // Counts a new link of the peer when it fits its share; false (nothing
    // counted) when it does not.
    bool Admit(const std::string& peer, size_t room);
    // The peer's link has gone.
    void Released(const std::string& peer);
    // Every link is gone at once (the server was reset).
    void ForgetHeld() { m_held.clear(); }

private:
    size_t m_limit = 0;
    std::unordered_map<std::string, size_t> m_held;
};
