#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PeerShares.h"

TEST(PeerShares, EachBoundHoldsAndScalesDownToTheRoom) {
    struct Case {
        const char* name;
        PeerShares::Limits limits;
        size_t room;
        PeerShares::Limits effective;
    };
    const Case cases[] = {
        {"room enough", {64, 1024}, 32767, {64, 1024}},
        {"a small descriptor limit binds", {64, 1024}, 448, {64, 112}},
        {"a tiny one still lets one link in", {64, 1024}, 2, {1, 1}},
        {"no bound stays none", {256, 0}, 100, {25, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerShares shares;
        shares.SetLimits(c.limits);
        const PeerShares::Limits effective = shares.Effective(c.room);
        EXPECT_EQ(effective.notLoggedIn, c.effective.notLoggedIn);
        EXPECT_EQ(effective.total, c.effective.total);
    }
}

TEST(PeerShares, LinksOverAShareAreRefusedAndCountedPerPeer) {
    PeerShares shares;
    shares.SetLimits({2, 3});
    const size_t room = 1000;
    EXPECT_TRUE(shares.Admit("uid 5", room));
    EXPECT_TRUE(shares.Admit("uid 5", room));
    EXPECT_FALSE(shares.Admit("uid 5", room)) << "two not logged in already";
    EXPECT_TRUE(shares.Admit("uid 6", room)) << "another peer has its own share";
    shares.LoggedIn("uid 5");
    EXPECT_TRUE(shares.Admit("uid 5", room)) << "a login makes room among those not logged in";
    EXPECT_FALSE(shares.Admit("uid 5", room)) << "three in all";
    shares.Released("uid 5", true);
    EXPECT_FALSE(shares.Admit("uid 5", room)) << "still two not logged in";
    shares.Released("uid 5", false);
    EXPECT_TRUE(shares.Admit("uid 5", room));
    EXPECT_TRUE(shares.HasRefusals());
    EXPECT_EQ(shares.TakeRefusals(), (std::vector<std::pair<std::string, int64_t>>{{"uid 5", 3}}));
    EXPECT_FALSE(shares.HasRefusals());
}

TEST(PeerShares, WithoutLimitsEveryLinkIsAdmitted) {
    PeerShares shares;
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(shares.Admit("10.0.0.1", 4));
    EXPECT_FALSE(shares.HasRefusals());
}
