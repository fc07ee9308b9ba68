/*
 * Checks how many links one peer may hold: Admit takes a place under the peer's name until its
 * share is full, and Released gives one back. The share shrinks with the room passed in.
 */
#include <gtest/gtest.h>

#include <string>

#include "PeerShares.h"

TEST(PeerShares, TheLimitHoldsPerPeerAndScalesDownToTheRoom) {
    struct Case {
        const char* name;
        size_t limit, room, effective;
    };
    // The expected values fit a quarter of the room, at least 1: 448 / 4 = 112 is below 1024,
    // while 2 / 4 = 0 becomes 1.
    const Case cases[] = {
        {"room enough", 1024, 32767, 1024},
        {"a small descriptor limit binds", 1024, 448, 112},
        {"a tiny one still lets one link in", 1024, 2, 1},
        {"no bound stays none", 0, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerShares shares;
        shares.SetLimit(c.limit);
        EXPECT_EQ(shares.Effective(c.room), c.effective);
    }
}

TEST(PeerShares, LinksOverAShareAreRefusedUntilOneGoes) {
    PeerShares shares;
    shares.SetLimit(2);
    const size_t room = 1000;
    EXPECT_TRUE(shares.Admit("uid 5", room));
    EXPECT_TRUE(shares.Admit("uid 5", room));
    EXPECT_FALSE(shares.Admit("uid 5", room)) << "two already";
    EXPECT_TRUE(shares.Admit("uid 6", room)) << "another peer has its own share";
    shares.Released("uid 5");
    EXPECT_TRUE(shares.Admit("uid 5", room));
    EXPECT_FALSE(shares.Admit("uid 5", room));
}

// No limit is set, so even a room of 4 refuses none of the hundred.
TEST(PeerShares, WithoutALimitEveryLinkIsAdmitted) {
    PeerShares shares;
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(shares.Admit("10.0.0.1", 4));
}
