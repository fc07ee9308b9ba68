#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "ThreadSpare.h"

namespace {
using Fields = std::vector<std::string>;
const std::string LongText(100, 'x');  // past a string's own room: a heap block

TEST(ThreadSpare, TextsServeTheNextScopeWithTheirRoomAndAScopeWithinGetsItsOwn) {
    const char* room = nullptr;
    {
        Util::ThreadSpare<Fields> fields;
        fields->assign({LongText, "b"});
        room = (*fields)[0].data();
        {
            // A message handled while another is: the first one's texts stay as they are.
            Util::ThreadSpare<Fields> inner;
            EXPECT_TRUE(inner->empty());
            inner->push_back("inner");
        }
        EXPECT_EQ(*fields, (Fields{LongText, "b"}));
    }
    Util::ThreadSpare<Fields> next;
    ASSERT_EQ(next->size(), 2u);
    EXPECT_EQ((*next)[0].data(), room);
    // Another thread has spares of its own.
    std::thread([] { EXPECT_TRUE(Util::ThreadSpare<Fields>()->empty()); }).join();
}

TEST(ThreadSpare, ATextGrownPastTheKeptRoomIsLetGo) {
    {
        Util::ThreadSpare<std::array<std::string, 3>> parts;
        (*parts)[0] = std::string(Util::ThreadSpare<Fields>::KeptBytes + 1, 'a');
        (*parts)[1] = LongText;
    }
    Util::ThreadSpare<std::array<std::string, 3>> parts;
    EXPECT_LE((*parts)[0].capacity(), Util::ThreadSpare<Fields>::KeptBytes);
    EXPECT_GE((*parts)[1].capacity(), LongText.size());
}
}  // namespace
