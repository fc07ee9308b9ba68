#include <gtest/gtest.h>

#include "WindowSightings.h"

namespace {

// A sighting belongs to a window id and the maker the display names for it:
// an id that comes back with another maker is a new window, first seen now,
// while a maker's pid taken over later keeps the window's old sighting.
TEST(WindowSightings, AnIdTakenByAnotherMakersWindowIsSeenAnewAndTheOldSightingStays) {
    WindowSightings sightings;
    EXPECT_EQ(sightings.FirstSeen(0x400001, 100, 1000), 1000);
    EXPECT_EQ(sightings.FirstSeen(0x400001, 100, 5000), 1000);  // the same window later: still its first time
    EXPECT_EQ(sightings.FirstSeen(0x400001, 200, 6000), 6000);  // the id reused by another process's window
    EXPECT_EQ(sightings.FirstSeen(0x400001, 100, 7000), 1000);
}

TEST(WindowSightings, AListingForgetsEveryMakerOfTheIdsItNoLongerHolds) {
    WindowSightings sightings;
    sightings.FirstSeen(0x400001, 100, 1000);
    sightings.FirstSeen(0x400001, 200, 2000);
    sightings.FirstSeen(0x400002, 100, 3000);
    sightings.KeepOnly({0x400002});
    EXPECT_EQ(sightings.FirstSeen(0x400001, 100, 8000), 8000);
    EXPECT_EQ(sightings.FirstSeen(0x400001, 200, 9000), 9000);
    EXPECT_EQ(sightings.FirstSeen(0x400002, 100, 9000), 3000);
}

}  // namespace
