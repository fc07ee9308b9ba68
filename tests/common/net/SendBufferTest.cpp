// The send buffer's ring against a plain string of the same bytes: appends
// and drops of every size, so that the ring wraps, grows while wrapped and
// empties.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "SendBuffer.h"

namespace {
// The waiting bytes as Gather hands them out, limit at a time.
std::string Waiting(const SendBuffer& buffer, size_t maxPieces, size_t limit) {
    iovec pieces[2];
    size_t count = 0;
    const size_t bytes = buffer.Gather(pieces, maxPieces, limit, count);
    std::string out;
    for (size_t i = 0; i < count; ++i) out.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
    EXPECT_EQ(out.size(), bytes);
    return out;
}
}  // namespace

TEST(SendBuffer, HandsOutWhatWasAppendedInOrderWhereverTheRingWraps) {
    struct Case {
        const char* name;
        size_t largestAppend;
        size_t largestDrop;
    };
    const Case cases[] = {
        {"small appends and drops (wraps without growing)", 300, 400},
        {"appends larger than the room (grows while wrapped)", 20000, 5000},
        {"drops that often empty it", 2000, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        SendBuffer buffer;
        std::string model;
        char next = 0;
        for (int step = 0; step < 2000; ++step) {
            const size_t add = random() % (c.largestAppend + 1);
            std::string bytes(add, '\0');
            for (char& b : bytes) b = next++;
            buffer.Append(bytes);
            model += bytes;
            const size_t drop = std::min<size_t>(random() % (c.largestDrop + 1), model.size());
            ASSERT_EQ(Waiting(buffer, 2, model.size()), model);
            // One piece ends where the ring wraps; a limit cuts where it says.
            const std::string first = Waiting(buffer, 1, 1000);
            ASSERT_EQ(first, model.substr(0, first.size()));
            ASSERT_EQ(Waiting(buffer, 2, 1000), model.substr(0, 1000));
            buffer.Drop(drop);
            model.erase(0, drop);
            ASSERT_EQ(buffer.Size(), model.size());
        }
        buffer.Clear();
        EXPECT_TRUE(buffer.Empty());
        EXPECT_EQ(Waiting(buffer, 2, 100), "");
    }
}
