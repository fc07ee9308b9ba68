#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "PeerNetwork.h"
#include "PreLoginRoom.h"

namespace {
constexpr size_t kRoom = 32767;
constexpr int64_t kNow = 1000000;

// The serial of the link evicted by a new one (0: none).
uint64_t EvictedBy(PreLoginRoom& room, const std::string& peer, uint64_t serial, int64_t now = kNow) {
    const auto evicted = room.Enter(peer, serial, static_cast<int32_t>(serial), kRoom, now);
    return evicted ? evicted->serial : 0;
}

// The room as its owner sees it: the owner learns which links the room holds
// only from what Enter hands back, as the socket server does.
class Owner {
public:
    explicit Owner(PreLoginRoom::Bounds bounds) { m_room.SetBounds(bounds); }
    std::optional<PreLoginRoom::Evicted> Enter(const std::string& peer, uint64_t serial) {
        const auto evicted = m_room.Enter(peer, serial, static_cast<int32_t>(serial), kRoom, kNow);
        if (evicted) m_peers.erase(evicted->serial);
        m_peers[serial] = peer;
        EXPECT_EQ(m_peers.size(), m_room.Held()) << "the owner and the room agree on what is held";
        return evicted;
    }
    uint64_t EvictedBy(const std::string& peer, uint64_t serial) {
        const auto evicted = Enter(peer, serial);
        return evicted ? evicted->serial : 0;
    }
    void Leave(uint64_t serial) {
        m_room.Leave(serial);
        m_peers.erase(serial);
    }
    size_t HeldBy(const std::string& peer) const {
        return static_cast<size_t>(
            std::count_if(m_peers.begin(), m_peers.end(), [&](const auto& link) { return link.second == peer; }));
    }
    size_t Held() const { return m_room.Held(); }

private:
    PreLoginRoom m_room;
    std::map<uint64_t, std::string> m_peers;
};
}  // namespace

TEST(PreLoginRoom, ANewLinkPastItsPeersShareTakesThePlaceOfThatPeersOldest) {
    Owner owner({3, 0});
    EXPECT_EQ(owner.EvictedBy("10.0.0.1", 1), 0u);
    EXPECT_EQ(owner.EvictedBy("10.0.0.2", 2), 0u);
    EXPECT_EQ(owner.EvictedBy("10.0.0.1", 3), 0u);
    EXPECT_EQ(owner.EvictedBy("10.0.0.1", 4), 0u);
    const auto evicted = owner.Enter("10.0.0.1", 5);
    ASSERT_TRUE(evicted);
    EXPECT_EQ(evicted->peer, "10.0.0.1");
    EXPECT_EQ(evicted->serial, 1u);
    EXPECT_EQ(evicted->slot, 1);
    EXPECT_EQ(evicted->bound, PreLoginRoom::Bound::PerPeer);
    EXPECT_EQ(owner.HeldBy("10.0.0.1"), 3u);
    EXPECT_EQ(owner.HeldBy("10.0.0.2"), 1u) << "another peer keeps its links";
    owner.Leave(3);  // logged in
    EXPECT_EQ(owner.EvictedBy("10.0.0.1", 6), 0u) << "a login made room";
}

TEST(PreLoginRoom, PastTheTotalTheLargestHolderGivesItsOldestUp) {
    Owner owner({0, 6});
    // A crowd holds four, two honest peers one each.
    for (uint64_t serial = 1; serial <= 4; ++serial) EXPECT_EQ(owner.EvictedBy("crowd", serial), 0u);
    EXPECT_EQ(owner.EvictedBy("honest-1", 5), 0u);
    EXPECT_EQ(owner.EvictedBy("honest-2", 6), 0u);
    // Each newcomer, the crowd's own included, takes a crowd's place.
    const auto first = owner.Enter("honest-3", 7);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->peer, "crowd");
    EXPECT_EQ(first->serial, 1u);
    EXPECT_EQ(first->bound, PreLoginRoom::Bound::Total);
    EXPECT_EQ(owner.EvictedBy("crowd", 8), 2u);
    EXPECT_EQ(owner.EvictedBy("crowd", 9), 3u);
    EXPECT_EQ(owner.Held(), 6u);
    EXPECT_EQ(owner.HeldBy("honest-1") + owner.HeldBy("honest-2") + owner.HeldBy("honest-3"), 3u)
        << "no honest link went while the crowd held the most";
}

TEST(PreLoginRoom, APeersLinksThatHaveNotProvedAnythingGoFirst) {
    PreLoginRoom room;
    room.SetBounds({3, 0});
    EXPECT_EQ(EvictedBy(room, "127.0.0.1", 1), 0u);
    EXPECT_EQ(EvictedBy(room, "127.0.0.1", 2), 0u);
    EXPECT_EQ(EvictedBy(room, "127.0.0.1", 3), 0u);
    room.Proven(1, kNow);  // the honest workstation behind the same address
    EXPECT_EQ(EvictedBy(room, "127.0.0.1", 4), 2u);
    EXPECT_EQ(EvictedBy(room, "127.0.0.1", 5), 3u);
    EXPECT_EQ(EvictedBy(room, "127.0.0.1", 6), 4u);
    room.Proven(5, kNow);
    room.Proven(6, kNow);
    EXPECT_EQ(EvictedBy(room, "127.0.0.1", 7), 1u) << "all proven: the oldest";
}

TEST(PreLoginRoom, TheBoundsScaleDownToTheRoom) {
    PreLoginRoom room;
    room.SetBounds({256, 16384});
    const PreLoginRoom::Bounds wide = room.Effective(32767);
    EXPECT_EQ(wide.perPeer, 256u);
    EXPECT_EQ(wide.total, 16383u);
    const PreLoginRoom::Bounds narrow = room.Effective(960);
    EXPECT_EQ(narrow.perPeer, 240u);
    EXPECT_EQ(narrow.total, 480u);
    room.SetBounds({0, 0});
    for (uint64_t serial = 1; serial <= 100; ++serial) EXPECT_EQ(EvictedBy(room, "any", serial), 0u);
}

TEST(PreLoginRoom, ALinkLeavesOnceAndUnknownLinksAreIgnored) {
    PreLoginRoom room;
    room.SetBounds({2, 0});
    EXPECT_EQ(EvictedBy(room, "a", 1), 0u);
    room.Leave(1);
    room.Leave(1);
    room.Leave(7);
    room.Proven(9, kNow);
    EXPECT_EQ(room.Held(), 0u);
    EXPECT_EQ(EvictedBy(room, "a", 2), 0u);
    EXPECT_EQ(EvictedBy(room, "a", 3), 0u);
    EXPECT_EQ(EvictedBy(room, "a", 4), 2u);
}

// Past the total, a network's addresses count as one holder: a crowd of
// one-link addresses gives its places up, and the honest peer elsewhere
// keeps its link however long the crowd goes on.
TEST(PreLoginRoom, PastTheTotalACrowdOfOneLinkAddressesCountsAsTheOneNetworkItIs) {
    struct Case {
        const char* name;
        std::string (*crowd)(int);
        std::string honest;
    } cases[] = {
        {"IPv4, a /24", [](int i) { return "10.9.1." + std::to_string(i % 250 + 1); }, "10.9.2.7"},
        {"IPv6, a /64", [](int i) { return "2001:db8:1:2::" + std::to_string(i + 1); }, "2001:db8:1:3::7"},
        {"IPv4 mapped into IPv6", [](int i) { return "::ffff:10.9.1." + std::to_string(i % 250 + 1); }, "10.9.2.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner({0, 8});
        EXPECT_EQ(owner.EvictedBy(c.honest, 1), 0u);
        uint64_t serial = 1;
        for (int i = 0; i < 7; ++i) EXPECT_EQ(owner.EvictedBy(c.crowd(i), ++serial), 0u);
        // Each of the crowd's next thousand takes a place of the crowd's own.
        for (int i = 7; i < 1007; ++i) {
            const auto evicted = owner.Enter(c.crowd(i), ++serial);
            ASSERT_TRUE(evicted);
            EXPECT_EQ(evicted->bound, PreLoginRoom::Bound::Total);
            ASSERT_NE(evicted->peer, c.honest) << "at " << i;
        }
        EXPECT_EQ(owner.HeldBy(c.honest), 1u);
        EXPECT_EQ(owner.Held(), 8u);
    }
}

// Networks that hold as many: the oldest link that has proved nothing goes.
TEST(PreLoginRoom, OfNetworksHoldingAsManyTheOldestUnprovenLinkGoes) {
    PreLoginRoom room;
    room.SetBounds({0, 3});
    EXPECT_EQ(EvictedBy(room, "10.1.0.1", 1), 0u);
    EXPECT_EQ(EvictedBy(room, "10.2.0.1", 2), 0u);
    EXPECT_EQ(EvictedBy(room, "10.3.0.1", 3), 0u);
    room.Proven(1, kNow);
    room.Spoke(1);
    EXPECT_EQ(EvictedBy(room, "10.4.0.1", 4), 2u) << "the oldest unproven one, not the proven older one";
    EXPECT_EQ(EvictedBy(room, "10.5.0.1", 5), 3u);
    EXPECT_EQ(EvictedBy(room, "10.6.0.1", 6), 4u);
}

// A proven link that says nothing within a second after its handshake is
// as evictable as any, and goes before the newer one still in its handshake;
// one that spoke in time keeps its precedence.
TEST(PreLoginRoom, AProvenLinkThatSaysNothingWithinASecondLosesItsPrecedence) {
    for (const bool spoke : {false, true}) {
        SCOPED_TRACE(spoke ? "it spoke" : "it said nothing");
        PreLoginRoom room;
        room.SetBounds({2, 0});
        EXPECT_EQ(EvictedBy(room, "127.0.0.1", 1, kNow), 0u);
        room.Proven(1, kNow + 10);
        if (spoke) room.Spoke(1);
        EXPECT_EQ(EvictedBy(room, "127.0.0.1", 2, kNow + 20), 0u);  // the honest one, in its handshake
        EXPECT_EQ(EvictedBy(room, "127.0.0.1", 3, kNow + 10 + PreLoginRoom::GreetingMs - 1), 2u)
            << "within the second the proven link keeps its precedence";
        EXPECT_EQ(EvictedBy(room, "127.0.0.1", 4, kNow + 10 + PreLoginRoom::GreetingMs), spoke ? 3u : 1u);
    }
}

// A peer whose link went at the total takes no other peer's place for a
// moment: its new links are refused while the room is full, but may churn
// its own share, and are taken again once the room has space or the pause
// is over.
TEST(PreLoginRoom, APeerEvictedAtTheTotalRestsBeforeItTakesAnotherPlace) {
    PreLoginRoom room;
    room.SetBounds({2, 4});
    const std::string a = "10.1.0.1";
    EXPECT_EQ(EvictedBy(room, a, 1), 0u);
    EXPECT_EQ(EvictedBy(room, a, 2), 0u);
    EXPECT_EQ(EvictedBy(room, "10.2.0.1", 3), 0u);
    EXPECT_EQ(EvictedBy(room, "10.3.0.1", 4), 0u);
    EXPECT_FALSE(room.CoolingDown(a, kRoom, kNow));
    EXPECT_EQ(EvictedBy(room, "10.4.0.1", 5), 1u);  // the /24 that holds two gives its oldest up
    EXPECT_TRUE(room.CoolingDown(a, kRoom, kNow));
    EXPECT_FALSE(room.CoolingDown("10.1.0.2", kRoom, kNow)) << "only the evicted peer rests";
    EXPECT_TRUE(room.CoolingDown(a, kRoom, kNow + PreLoginRoom::CoolDownMs - 1));
    EXPECT_FALSE(room.CoolingDown(a, kRoom, kNow + PreLoginRoom::CoolDownMs));
    room.Leave(5);
    EXPECT_FALSE(room.CoolingDown(a, kRoom, kNow)) << "the room has space: its link takes nobody's place";
    EXPECT_EQ(EvictedBy(room, a, 6), 0u);
    EXPECT_FALSE(room.CoolingDown(a, kRoom, kNow)) << "at its share its link takes its own place";
    EXPECT_EQ(EvictedBy(room, a, 7), 2u);
}

TEST(PeerNetwork, AnAddressBelongsToItsSlash24OrSlash64) {
    const std::pair<std::string, std::string> cases[] = {
        {"192.0.2.77", "192.0.2.0/24"},
        {"127.0.5.200", "127.0.5.0/24"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"::ffff:192.0.2.77", "192.0.2.0/24"},
        {"::1", "::/64"},
        {"uid 1000", "uid 1000"},
    };
    for (const auto& [peer, network] : cases) EXPECT_EQ(PeerNetwork::Of(peer), network) << peer;
}

// Past the total only a link the owner lets go gives its place up: the
// network that holds the most first, oldest first; when none may, the room
// has no place, and a link that comes anyway is let in past the total.
TEST(PreLoginRoom, PastTheTotalOnlyALinkThatMayGoGivesItsPlaceUp) {
    struct Case {
        const char* what;
        std::set<uint64_t> mayGo;
        uint64_t evicted;  // 0: none, the room has no place
    };
    const Case cases[] = {
        {"every link may go: the largest network's oldest", {1, 2, 3, 4}, 1},
        {"its oldest may not: its next", {2, 3, 4}, 2},
        {"none of the largest network may: the other's", {4}, 4},
        {"none may", {}, 0},
    };
    for (const Case& c : cases) {
        PreLoginRoom room;
        room.SetBounds({0, 4});
        for (uint64_t serial = 1; serial <= 4; ++serial)
            room.Enter(serial < 4 ? "10.0.0." + std::to_string(serial) : std::string("10.0.1.1"), serial,
                       static_cast<int32_t>(serial), kRoom, kNow);
        const PreLoginRoom::MayGo mayGo = [&](int32_t slot, uint64_t serial) {
            EXPECT_EQ(static_cast<uint64_t>(slot), serial) << c.what;
            return c.mayGo.count(serial) != 0;
        };
        EXPECT_EQ(room.HasPlace(kRoom, mayGo), c.evicted != 0) << c.what;
        const auto evicted = room.Enter("10.0.2.1", 5, 5, kRoom, kNow, mayGo);
        EXPECT_EQ(evicted ? evicted->serial : 0, c.evicted) << c.what;
        EXPECT_EQ(room.Held(), c.evicted != 0 ? 4u : 5u) << c.what;
    }
}
