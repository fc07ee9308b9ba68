// The digest that follows a buffer as it is filled: the digest of the bytes
// up to the last step, whatever the steps, from bytes written only just
// before each step (never of the bytes beyond it); and an end without Finish.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Md5Digest.h"
#include "TrailingMd5.h"

namespace {

std::string Noise(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

TEST(TrailingMd5, GivesTheDigestOfTheBytesFilledBeforeEachStep) {
    struct Case {
        const char* name;
        size_t size;
        std::vector<size_t> steps;  // the ends advanced to, in order
    };
    constexpr size_t kLarge = 3 * TrailingMd5::Piece + 5;
    const std::vector<Case> cases = {
        {"nothing", 0, {}},
        {"an empty buffer advanced", 0, {0}},
        {"one byte", 1, {1}},
        {"a block and a byte in one step", 65, {65}},
        {"a byte at a time", 130, {}},
        {"uneven steps over several pieces", kLarge, {7, 64, 100000, TrailingMd5::Piece, 2 * TrailingMd5::Piece + 1, kLarge}},
        {"the same end twice", 1000, {500, 500, 1000, 1000}},
        {"the last step short of the end", 1000, {300, 700}},
        {"no step over a buffer", 1000, {}},
    };
    for (Case c : cases) {
        if (c.steps.empty() && c.size > 0 && c.size < 1000)
            for (size_t end = 1; end <= c.size; ++end) c.steps.push_back(end);
        const std::string bytes = Noise(c.size, 7);
        // The buffer holds nothing of a step's bytes until just before the step.
        std::string buffer(c.size, '\0');
        TrailingMd5 digest(buffer);
        size_t filled = 0;
        for (const size_t end : c.steps) {
            buffer.replace(filled, end - filled, bytes, filled, end - filled);
            filled = end;
            digest.Advance(end);
        }
        EXPECT_EQ(digest.Finish(), Md5Digest::HexOf(bytes.substr(0, filled))) << c.name;
    }
}

TEST(TrailingMd5, EndsWithoutFinish) {
    const std::string bytes = Noise(64 * TrailingMd5::Piece, 3);
    for (const size_t end : {size_t{0}, TrailingMd5::Piece / 2, bytes.size()}) {
        TrailingMd5 digest(bytes);
        digest.Advance(end);
    }
    SUCCEED() << "no wait for a digest nobody asked for";
}

}  // namespace
