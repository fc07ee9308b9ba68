#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Frame.h"

namespace {
// Feeds the stream in the given pieces; returns the messages and the final result.
std::vector<std::string> Feed(const std::string& stream, const std::vector<size_t>& cuts,
                              FrameBuffer::Result* last = nullptr) {
    FrameBuffer buffer;
    std::vector<std::string> messages;
    size_t pos = 0;
    FrameBuffer::Result result = FrameBuffer::Result::NeedMore;
    auto drain = [&] {
        std::string message;
        while ((result = buffer.Next(message)) == FrameBuffer::Result::Message) messages.push_back(message);
    };
    for (const size_t cut : cuts) {
        buffer.Append(stream.substr(pos, cut - pos));
        pos = cut;
        drain();
        if (result == FrameBuffer::Result::Overflow || result == FrameBuffer::Result::BadLength) break;
    }
    if (last) *last = result;
    return messages;
}
}  // namespace

TEST(Frame, LengthIsSignedLittleEndian) {
    EXPECT_EQ(Frame::Encode("AB"), std::string("\x02\x00\x00\x00" "AB", 6));
    EXPECT_EQ(Frame::Encode(""), std::string(4, '\0'));
    EXPECT_EQ(Frame::BytesToLength("\xff\xff\xff\xff"), -1);
    EXPECT_EQ(Frame::BytesToLength("\x00\x00\x08\x00"), 524288);
    EXPECT_EQ(Frame::LengthToBytes(0x01020304), std::string("\x04\x03\x02\x01", 4));
}

TEST(Frame, AnySplitOfTheStreamYieldsTheSameMessages) {
    const std::vector<std::string> sent{"HELLO", "", std::string("\0QAV\0CLIENT\0", 12), std::string(70000, 'x'), "",
                                        std::string(1, '\xff'), "end"};
    std::string stream;
    for (const auto& m : sent) stream += Frame::Encode(m);

    std::vector<size_t> whole{stream.size()};
    std::vector<size_t> bytes;
    for (size_t i = 1; i <= stream.size(); ++i) bytes.push_back(i);
    std::mt19937 random(12345);
    for (int round = 0; round < 20; ++round) {
        std::vector<size_t> cuts;
        size_t pos = 0;
        while (pos < stream.size()) {
            pos = std::min(stream.size(), pos + 1 + random() % 9000);
            cuts.push_back(pos);
        }
        EXPECT_EQ(Feed(stream, cuts), sent) << "round " << round;
    }
    EXPECT_EQ(Feed(stream, whole), sent);
    EXPECT_EQ(Feed(stream, bytes), sent);
}

TEST(Frame, TooMuchBufferedOrANegativeLengthIsRefused) {
    struct Case {
        const char* name;
        std::string stream;
        FrameBuffer::Result expected;
        size_t messages;
    };
    const std::string big = Frame::Encode(std::string(524284, 'a'));  // exactly 524288 bytes: still fine
    const std::vector<Case> cases{
        {"largest frame", big, FrameBuffer::Result::NeedMore, 1},
        {"one byte over", Frame::LengthToBytes(524285) + std::string(524285, 'a'), FrameBuffer::Result::Overflow, 0},
        {"over before frames are taken out", Frame::Encode("x") + big, FrameBuffer::Result::Overflow, 0},
        {"negative length", Frame::Encode("ok") + std::string("\xff\xff\xff\xff", 4), FrameBuffer::Result::BadLength,
         1},
        {"header only", Frame::LengthToBytes(10), FrameBuffer::Result::NeedMore, 0},
    };
    for (const auto& c : cases) {
        FrameBuffer::Result result;
        const auto messages = Feed(c.stream, {c.stream.size()}, &result);
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(messages.size(), c.messages) << c.name;
    }
}
