#pragma once
// The links of a socket server that have not logged in yet, per peer and in
// the order they came, and the two bounds on them: a peer (a source address,
// a local uid) holds at most PerPeer of them, the server at most Total.
//
// A new link that would pass a bound is not refused: it takes the place of
// an older one. Past its peer's share, the place is that peer's own oldest
// link's; past the total, the oldest link's of the peer that holds the most.
// So a crowd (the subordinate uids of one user, a host's hundred addresses,
// a neighbour behind the same address) only ever churns its own links, and
// an honest client that comes, or tries again, gets in: a flood cannot hold
// the room, only keep trading its own places in it. A storm of honest
// logins that fits the total loses nothing.
//
// Among one peer's links, those that have not proved anything yet go first:
// a link of the secure link is proven once its handshake is done, which a
// peer without the site's keys never reaches and an honest workstation
// reaches a few milliseconds after it came. A neighbour's stalled links thus
// go before the honest workstation beside them that is logging in.
//
// However the bounds are set, the share stays within a RoomDivisor-th and
// the total within a TotalRoomDivisor-th of the room there is (the links the
// slot table and the descriptors allow), so that the rest stays for links
// that have logged in.
//
// Knows nothing of sockets: a link is its serial (unique, growing with
// time, so the smallest is the oldest) and the owner's slot number for it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

class PreLoginRoom {
public:
    static constexpr size_t RoomDivisor = 4;
    static constexpr size_t TotalRoomDivisor = 2;

    // 0: no bound.
    struct Bounds {
        size_t perPeer = 0;
        size_t total = 0;
    };
    enum class Bound { PerPeer, Total };
    // A link that gave its place up to a new one.
    struct Evicted {
        std::string peer;
        uint64_t serial = 0;
        int16_t slot = -1;
        Bound bound = Bound::PerPeer;  // the bound the new link met
    };

    void SetBounds(const Bounds& bounds) { m_bounds = bounds; }
    // The bounds as they bind with room links possible in all.
    Bounds Effective(size_t room) const;

    // A new link of the peer that has not logged in; the one whose place it
    // takes when it met a bound.
    std::optional<Evicted> Enter(const std::string& peer, uint64_t serial, int16_t slot, size_t room);
    // The link has proved it speaks the secure link (its handshake is done).
    void Proven(const std::string& peer, uint64_t serial);
    // The link logged in or went (a link not held is ignored).
    void Leave(const std::string& peer, uint64_t serial);
    void Clear();

    size_t Held() const { return m_held; }
    size_t HeldBy(const std::string& peer) const;

private:
    struct Holder {
        // serial -> slot, oldest first
        std::map<uint64_t, int16_t> unproven;
        std::map<uint64_t, int16_t> proven;
        size_t Size() const { return unproven.size() + proven.size(); }
    };
    using Holders = std::unordered_map<std::string, Holder>;

    // The holder's link that goes first: its oldest unproven one, else its oldest.
    static std::pair<uint64_t, int16_t> FirstToGo(const Holder& holder);
    // Takes the holder's first link to go out; the holder goes when it holds nothing more.
    Evicted EvictFrom(Holders::iterator holder, Bound bound);
    // Keeps the order by size in step with a holder whose size is about to change.
    void Resize(Holders::iterator holder, size_t newSize);

    Bounds m_bounds;
    Holders m_holders;
    // (size, peer) of every holder: the largest last.
    struct BySize {
        bool operator()(const std::pair<size_t, const std::string*>& a,
                        const std::pair<size_t, const std::string*>& b) const {
            return a.first != b.first ? a.first < b.first : std::less<const std::string*>()(a.second, b.second);
        }
    };
    std::set<std::pair<size_t, const std::string*>, BySize> m_bySize;
    size_t m_held = 0;
};
