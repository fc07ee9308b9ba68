#include <gtest/gtest.h>

#include <string>

#include "PreLoginRoom.h"

namespace {
constexpr size_t kRoom = 32767;

// The serial of the link evicted by a new one (0: none).
uint64_t EvictedBy(PreLoginRoom& room, const std::string& peer, uint64_t serial) {
    const auto evicted = room.Enter(peer, serial, static_cast<int16_t>(serial), kRoom);
    return evicted ? evicted->serial : 0;
}
}  // namespace

TEST(PreLoginRoom, ANewLinkPastItsPeersShareTakesThePlaceOfThatPeersOldest) {
    PreLoginRoom room;
    room.SetBounds({3, 0});
    EXPECT_EQ(EvictedBy(room, "10.0.0.1", 1), 0u);
    EXPECT_EQ(EvictedBy(room, "10.0.0.2", 2), 0u);
    EXPECT_EQ(EvictedBy(room, "10.0.0.1", 3), 0u);
    EXPECT_EQ(EvictedBy(room, "10.0.0.1", 4), 0u);
    const auto evicted = room.Enter("10.0.0.1", 5, 5, kRoom);
    ASSERT_TRUE(evicted);
    EXPECT_EQ(evicted->peer, "10.0.0.1");
    EXPECT_EQ(evicted->serial, 1u);
    EXPECT_EQ(evicted->slot, 1);
    EXPECT_EQ(evicted->bound, PreLoginRoom::Bound::PerPeer);
    EXPECT_EQ(room.HeldBy("10.0.0.1"), 3u);
    EXPECT_EQ(room.HeldBy("10.0.0.2"), 1u) << "another peer keeps its links";
    room.Leave("10.0.0.1", 3);  // logged in
    EXPECT_EQ(EvictedBy(room, "10.0.0.1", 6), 0u) << "a login made room";
}

TEST(PreLoginRoom, PastTheTotalTheLargestHolderGivesItsOldestUp) {
    PreLoginRoom room;
    room.SetBounds({0, 6});
    // A crowd holds four, two honest peers one each.
    for (uint64_t serial = 1; serial <= 4; ++serial) EXPECT_EQ(EvictedBy(room, "crowd", serial), 0u);
    EXPECT_EQ(EvictedBy(room, "honest-1", 5), 0u);
    EXPECT_EQ(EvictedBy(room, "honest-2", 6), 0u);
    // Each newcomer, the crowd's own included, takes a crowd's place.
    const auto first = room.Enter("honest-3", 7, 7, kRoom);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->peer, "crowd");
    EXPECT_EQ(first->serial, 1u);
    EXPECT_EQ(first->bound, PreLoginRoom::Bound::Total);
    EXPECT_EQ(EvictedBy(room, "crowd", 8), 2u);
    EXPECT_EQ(EvictedBy(room, "crowd", 9), 3u);
    EXPECT_EQ(room.Held(), 6u);
    EXPECT_EQ(room.HeldBy("honest-1") + room.HeldBy("honest-2") + room.HeldBy("honest-3"), 3u)
        << "no honest link went while the crowd held the most";
}

TEST(PreLoginRoom, APeersLinksThatHaveNotProvedAnythingGoFirst) {
    PreLoginRoom room;
    room.SetBounds({3, 0});
    EXPECT_EQ(EvictedBy(room, "127.0.0.1", 1), 0u);
    EXPECT_EQ(EvictedBy(room, "127.0.0.1", 2), 0u);
    EXPECT_EQ(EvictedBy(room, "127.0.0.1", 3), 0u);
    room.Proven("127.0.0.1", 1);  // the honest workstation behind the same address
    EXPECT_EQ(EvictedBy(room, "127.0.0.1", 4), 2u);
    EXPECT_EQ(EvictedBy(room, "127.0.0.1", 5), 3u);
    EXPECT_EQ(EvictedBy(room, "127.0.0.1", 6), 4u);
    room.Proven("127.0.0.1", 5);
    room.Proven("127.0.0.1", 6);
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
    room.Leave("a", 1);
    room.Leave("a", 1);
    room.Leave("b", 7);
    room.Proven("c", 9);
    EXPECT_EQ(room.Held(), 0u);
    EXPECT_EQ(EvictedBy(room, "a", 2), 0u);
    EXPECT_EQ(EvictedBy(room, "a", 3), 0u);
    EXPECT_EQ(EvictedBy(room, "a", 4), 2u);
}
