#pragma once
// The links of a socket server that have not logged in yet, and the two
// bounds on them: a peer (a source address, a local uid) holds at most
// PerPeer of them, the server at most Total.
//
// A new link that would pass a bound is not refused: it takes the place of
// an older one. Past its peer's share, the place is that peer's own first to
// go. Past the total, it is the first to go of the network that holds the
// most (PeerNetwork: an address's /24 or /64, so that a crowd of one-link
// addresses counts as the one holder it is); of networks that hold as many,
// the one whose first to go is the oldest link that has proved nothing. So a
// crowd (the subordinate uids of one user, a host's addresses, a neighbour
// behind the same address) only ever churns its own links, and an honest
// client that comes, or tries again, gets in: a flood cannot hold the room,
// only keep trading its own places in it. A storm of honest logins that fits
// the total loses nothing.
//
// A peer whose link gave its place up at the total takes no other peer's
// place for CoolDownMs: its new links are refused meanwhile while the room
// is full (its own share it may still churn). Addresses that come back as
// fast as they are evicted then stop pushing others out, and the room has
// space again once as many of them rest as the flood had too many.
//
// Among the links of a peer or a network, those that have not proved
// anything go first, oldest first: a link of the secure link is proven once
// its handshake is done, which a peer without the site's keys never reaches
// and an honest workstation reaches a few milliseconds after it came. A
// proven link keeps that precedence only when its first message follows
// within GreetingMs, as an honest workstation's "HELLO" does: a holder of
// the keys whose finished handshakes say nothing is as evictable as anyone,
// and, being older, goes before the honest newcomer still in its handshake.
//
// Past the total, only a link that may give its place up goes (the owner
// tells which: a link the service owes an answer, whose message or
// handshake step waits for its turn or whose bytes it has not read yet, is
// an honest one in a logon storm, not a flood's). When none of the first
// MostLooked in that order may (LookedPerNetwork of each network), the room
// has no place: the owner leaves the new link waiting for one (HasPlace),
// and one that came anyway is let in past the total.
//
// However the bounds are set, the share stays within a RoomDivisor-th and
// the total within a TotalRoomDivisor-th of the room there is (the links the
// slot table and the descriptors allow), so that the rest stays for links
// that have logged in.
//
// Knows nothing of sockets: a link is its serial (unique, growing with
// time, so the smallest is the oldest) and the owner's slot number for it;
// times are the owner's monotonic milliseconds.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

class PreLoginRoom {
public:
    static constexpr size_t RoomDivisor = 4;
    static constexpr size_t TotalRoomDivisor = 2;
    static constexpr int64_t GreetingMs = 1000;
    static constexpr int64_t CoolDownMs = 1000;
    // Peers remembered in their cool-down at most (the oldest are forgotten first).
    static constexpr size_t MostCooling = 65536;
    // Links looked at for one that may go past the total, in all and of one network.
    static constexpr size_t MostLooked = 256;
    static constexpr size_t LookedPerNetwork = 32;

    // Whether the link in the owner's slot, of that serial, may give its place up now.
    using MayGo = std::function<bool(int32_t slot, uint64_t serial)>;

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
        int32_t slot = -1;
        Bound bound = Bound::PerPeer;  // the bound the new link met
    };

    void SetBounds(const Bounds& bounds) { m_bounds = bounds; }
    // The bounds as they bind with room links possible in all.
    Bounds Effective(size_t room) const;

    // True when a new link of the peer is to be refused: the peer is in its
    // cool-down and the link would take another peer's place.
    bool CoolingDown(const std::string& peer, size_t room, int64_t nowMs);
    // False when the total is reached and no link that may go holds a place
    // (none: any may).
    bool HasPlace(size_t room, const MayGo& mayGo) const;
    // A new link of the peer that has not logged in; the one whose place it
    // takes when it met a bound.
    std::optional<Evicted> Enter(const std::string& peer, uint64_t serial, int32_t slot, size_t room, int64_t nowMs,
                                 const MayGo& mayGo = nullptr);
    // The link has proved it speaks the secure link (its handshake is done).
    void Proven(uint64_t serial, int64_t nowMs);
    // The link's first message has come.
    void Spoke(uint64_t serial);
    // The link logged in or went (a link not held is ignored).
    void Leave(uint64_t serial);
    void Clear();

    size_t Held() const { return m_links.size(); }

private:
    struct Link {
        std::string peer;
        std::string network;
        int32_t slot = -1;
        bool proven = false;  // and, past GreetingMs, spoke in time
        bool spoke = false;
    };
    // The serials of a holder's links, oldest first.
    struct Links {
        std::set<uint64_t> unproven;
        std::set<uint64_t> proven;
        size_t Size() const { return unproven.size() + proven.size(); }
        // Its oldest unproven link, else its oldest.
        uint64_t FirstToGo() const { return unproven.empty() ? *proven.begin() : *unproven.begin(); }
    };
    using Holders = std::unordered_map<std::string, Links>;
    // A network's standing past the total: the most links, then unproven
    // ones among them, then the oldest first to go; the readiest last.
    struct Standing {
        size_t size = 0;
        bool unproven = false;
        uint64_t first = 0;
        const std::string* network = nullptr;
    };
    struct Readiness {
        bool operator()(const Standing& a, const Standing& b) const;
    };

    // Adds the link to its peer's and its network's holdings, or takes it out.
    void File(uint64_t serial, const Link& link);
    void Unfile(uint64_t serial, const Link& link);
    static Standing StandingOf(Holders::iterator network);
    // The first link that may go past the total, in the order above.
    std::optional<uint64_t> FirstThatMayGo(const MayGo& mayGo) const;
    Evicted Evict(uint64_t serial, Bound bound);
    // Proven links that said nothing within GreetingMs lose their precedence.
    void Demote(int64_t nowMs);
    void CoolDown(const std::string& peer, int64_t nowMs);
    void ForgetCooled(int64_t nowMs);

    Bounds m_bounds;
    std::unordered_map<uint64_t, Link> m_links;
    Holders m_peers;
    Holders m_networks;
    std::set<Standing, Readiness> m_byReadiness;
    // (proven at, serial) of proven links, in the order they were proven.
    std::deque<std::pair<int64_t, uint64_t>> m_awaitingGreeting;
    std::unordered_map<std::string, int64_t> m_coolingUntil;
    std::deque<std::pair<int64_t, std::string>> m_coolingOrder;  // (until, peer), in order
};
