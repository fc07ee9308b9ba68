// The send buffer's chain of blocks against a plain string of the same
// bytes: appends and drops of every size, so that blocks fill, empty and
// go back, and the buffer empties now and then.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "SendBuffer.h"

namespace {
// The waiting bytes as Gather hands them out: at most maxPieces pieces and limit bytes.
std::string Waiting(const SendBuffer& buffer, size_t maxPieces, size_t limit) {
    iovec pieces[8];
    size_t count = 0;
    const size_t bytes = buffer.Gather(pieces, maxPieces, limit, count);
    std::string out;
    for (size_t i = 0; i < count; ++i) out.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
    EXPECT_EQ(out.size(), bytes);
    EXPECT_LE(count, maxPieces);
    return out;
}
}  // namespace

TEST(SendBuffer, HandsOutWhatWasAppendedInOrderAcrossItsBlocks) {
    struct Case {
        const char* name;
        size_t largestAppend;
        size_t largestDrop;
        bool held;  // every other append lets its body be held
    };
    const Case cases[] = {
        {"small appends and drops (a small first block, then full ones)", 300, 400, false},
        {"appends of several blocks", 3 * SendBuffer::kBlockBytes, 2 * SendBuffer::kBlockBytes, false},
        {"drops that often empty it", 2000, 100000, false},
        {"held bodies among copied bytes", 3 * SendBuffer::kBlockBytes, 2 * SendBuffer::kBlockBytes, true},
        {"held bodies, heads of every size", 40000, 30000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        SendBuffer buffer;
        std::string model;
        char next = 0;
        for (int step = 0; step < 1000; ++step) {
            const size_t add = random() % (c.largestAppend + 1);
            std::string bytes(add, '\0');
            for (char& b : bytes) b = next++;
            const size_t split = add == 0 ? 0 : random() % add;
            const std::string_view head = std::string_view(bytes).substr(0, split);
            if (c.held && step % 2 == 1) {
                // The body is held where it lies: the copy kept for the model goes meanwhile.
                auto body = std::make_shared<const std::string>(bytes.substr(split));
                buffer.Append(head, *body, body);
            } else {
                buffer.Append(head, std::string_view(bytes).substr(split));
            }
            model += bytes;
            const std::string gathered = Waiting(buffer, 8, 5 * SendBuffer::kBlockBytes);
            ASSERT_EQ(gathered, model.substr(0, gathered.size()));
            // (A held body is a piece of its own, and its head may be one.)
            if (!c.held) {
                ASSERT_EQ(gathered.size(), std::min(model.size(), 5 * SendBuffer::kBlockBytes)) << "8 pieces span 5 blocks";
            }
            ASSERT_EQ(Waiting(buffer, 8, 3000), model.substr(0, 3000));
            // One piece ends at the end of a block.
            const std::string first = Waiting(buffer, 1, model.size());
            ASSERT_EQ(first, model.substr(0, first.size()));
            if (!c.held) {
                ASSERT_LE(first.size(), SendBuffer::kBlockBytes);
            }
            const size_t drop = std::min<size_t>(random() % (c.largestDrop + 1), model.size());
            buffer.Drop(drop);
            model.erase(0, drop);
            ASSERT_EQ(buffer.Size(), model.size());
            ASSERT_EQ(Waiting(buffer, 8, 3000), model.substr(0, 3000));
        }
        buffer.Clear();
        EXPECT_TRUE(buffer.Empty());
        EXPECT_EQ(Waiting(buffer, 8, 100), "");
    }
}
