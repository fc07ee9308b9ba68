#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ByteRoom.h"

// Whatever grows the room (an append past its end, a stretch added for the
// caller, a reserve) keeps the bytes held; a stretch added within the room
// does not move it; the front's removal keeps the rest in order.
TEST(ByteRoom, GrowingKeepsTheBytesAndTheFrontGoesInOrder) {
    ByteRoom room;
    room.Append("header", 6);
    const size_t reserved = 64 * 1024;
    room.Reserve(reserved);
    EXPECT_EQ(room.Capacity(), reserved) << "a room of just the size asked";
    EXPECT_EQ(room.View(), "header");
    const char* before = room.Data();
    std::memset(room.Extend(1000), 'r', 1000);
    EXPECT_EQ(room.Data(), before) << "within the room nothing moves";
    room.Append(std::string(reserved, 'g'));  // past the room: it grows
    EXPECT_EQ(room.Size(), 6 + 1000 + reserved);
    EXPECT_EQ(room.View().substr(0, 6), "header");
    EXPECT_EQ(room.View().substr(6, 1000), std::string(1000, 'r'));
    EXPECT_EQ(room.View().substr(1006), std::string(reserved, 'g'));
    room.EraseFront(1006);
    EXPECT_EQ(room.View(), std::string(reserved, 'g'));
    room.Truncate(10);
    room.EraseFront(20);
    EXPECT_TRUE(room.Empty());
}

TEST(ByteRoom, ASwapOrMoveHandsTheRoomOverWhole) {
    ByteRoom first, second;
    first.Append("records", 7);
    const char* bytes = first.Data();
    first.Swap(second);
    EXPECT_TRUE(first.Empty());
    EXPECT_EQ(first.Capacity(), 0u);
    EXPECT_EQ(second.Data(), bytes);
    ByteRoom moved = std::move(second);
    EXPECT_EQ(moved.View(), "records");
    EXPECT_EQ(second.Capacity(), 0u);
    moved = std::move(moved);
    EXPECT_EQ(moved.View(), "records") << "a room moved onto itself keeps its bytes";
    moved.Release();
    EXPECT_EQ(moved.Capacity(), 0u);
}
