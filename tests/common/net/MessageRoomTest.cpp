#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "MessageRoom.h"

// The kept room serves read after read; a nested read gets its own, so the
// outer message stays as it was; a lease outlives the owner of the room.
TEST(MessageRoom, KeptForTheNextReadAndNeverSharedWithANestedOne) {
    auto rooms = std::make_unique<MessageRoom>();
    const char* kept = nullptr;
    {
        MessageRoom::Lease outer = rooms->Take();
        outer.Message().assign(1000, 'o');
        kept = outer.Message().data();
        {
            MessageRoom::Lease nested = rooms->Take();
            nested.Message().assign(1000, 'n');
            EXPECT_NE(nested.Message().data(), kept);
        }
        EXPECT_EQ(outer.Message(), std::string(1000, 'o'));
    }
    MessageRoom::Lease next = rooms->Take();
    EXPECT_EQ(next.Message().data(), kept);
    rooms.reset();
    next.Message().assign(2000, 'x');
    EXPECT_EQ(next.Message().size(), 2000u);
}
