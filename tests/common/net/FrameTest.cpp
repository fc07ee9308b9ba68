#include <gtest/gtest.h>

#include <cstring>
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

// Ends of reads of 1 to longest bytes each, at random, over total bytes.
std::vector<size_t> RandomCuts(size_t total, size_t longest, std::mt19937& random) {
    std::vector<size_t> cuts;
    for (size_t pos = 0; pos < total;) {
        pos = std::min(total, pos + 1 + random() % longest);
        cuts.push_back(pos);
    }
    return cuts;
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
        const std::vector<size_t> cuts = RandomCuts(stream.size(), 9000, random);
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

namespace {
// Hands the stream over read by read, each read in a buffer of its own that is
// scribbled over once the frame buffer has said it needs more: a message that
// still pointed into an earlier read would show it.
// With views, the messages are taken out as views (Next(std::string_view&)).
std::vector<std::string> Receive(const std::string& stream, const std::vector<size_t>& cuts,
                                 FrameBuffer::Result* last = nullptr, bool views = false) {
    FrameBuffer buffer;
    std::vector<std::string> messages;
    std::string read;
    FrameBuffer::Result result = FrameBuffer::Result::NeedMore;
    size_t pos = 0;
    const auto next = [&] {
        std::string message;
        std::string_view view;
        result = views ? buffer.Next(view) : buffer.Next(message);
        if (result == FrameBuffer::Result::Message) messages.push_back(views ? std::string(view) : message);
        return result == FrameBuffer::Result::Message;
    };
    for (const size_t cut : cuts) {
        read.assign(stream, pos, cut - pos);
        pos = cut;
        buffer.Receive(read);
        while (next()) {
        }
        read.assign(read.size(), '#');
        if (result == FrameBuffer::Result::Overflow || result == FrameBuffer::Result::BadLength) break;
    }
    if (last) *last = result;
    return messages;
}

// The sizes and first bytes of messages, for a failure that stays readable.
std::string Sizes(const std::vector<std::string>& messages) {
    std::string text;
    for (const auto& m : messages) text += std::to_string(m.size()) + ":" + m.substr(0, 3) + " ";
    return text;
}

std::vector<size_t> EvenCuts(size_t total, size_t first, size_t step) {
    std::vector<size_t> cuts{std::min(first, total)};
    while (cuts.back() < total) cuts.push_back(std::min(total, cuts.back() + step));
    return cuts;
}
}  // namespace

TEST(Frame, ReadsTakenApartInPlaceYieldTheSameMessages) {
    const std::vector<std::string> sent{"HELLO", "", std::string(65536, 'x'), std::string(65536, 'y'), "z",
                                        std::string(200000, 'w'), "", "end"};
    std::string stream;
    for (const auto& m : sent) stream += Frame::Encode(m);
    for (const bool views : {false, true}) {
        SCOPED_TRACE(views ? "taken out as views" : "taken out into strings");
        std::mt19937 random(777);
        for (int round = 0; round < 20; ++round) {
            const std::vector<size_t> cuts = RandomCuts(stream.size(), 140000, random);
            const auto got = Receive(stream, cuts, nullptr, views);
            EXPECT_TRUE(got == sent) << "round " << round << ": " << Sizes(got);
        }
        for (const size_t read : {size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{8192}, size_t{65536}, stream.size()}) {
            const auto got = Receive(stream, EvenCuts(stream.size(), read, read), nullptr, views);
            EXPECT_TRUE(got == sent) << "reads of " << read << ": " << Sizes(got);
        }
    }
}

// Many frames in one read are handed over where they lie in it; a frame cut
// between two reads comes whole from the buffer's own room, and the room
// is used again for the next cut frame rather than made anew.
TEST(Frame, WholeFramesAreViewsOfTheReadAndOnlyACutFrameIsCopied) {
    std::string stream;
    std::vector<std::string> sent;
    for (int i = 0; i < 12; ++i) {
        sent.push_back(std::string(6000, static_cast<char>('a' + i)));
        stream += Frame::Encode(sent.back());
    }
    // Three reads: the first and the second each end inside a frame.
    const size_t cuts[] = {25000, 50000, stream.size()};
    FrameBuffer buffer;
    std::string read;
    size_t pos = 0, taken = 0;
    std::vector<const char*> cutFrameRooms;
    for (const size_t cut : cuts) {
        read.assign(stream, pos, cut - pos);
        pos = cut;
        buffer.Receive(read);
        std::string_view message;
        while (buffer.Next(message) == FrameBuffer::Result::Message) {
            ASSERT_LT(taken, sent.size());
            EXPECT_EQ(message, sent[taken]) << "message " << taken;
            const bool inRead = message.data() >= read.data() && message.data() + message.size() <= read.data() + read.size();
            if (!inRead) cutFrameRooms.push_back(message.data());
            ++taken;
        }
    }
    EXPECT_EQ(taken, sent.size());
    ASSERT_EQ(cutFrameRooms.size(), 2u) << "only the two cut frames may be copied";
    EXPECT_EQ(cutFrameRooms[0], cutFrameRooms[1]) << "the room is reused";
}

TEST(Frame, AReadCountsInSlicesAgainstTheLimit) {
    struct Case {
        const char* name;
        std::string stream;
        std::vector<size_t> cuts;
        FrameBuffer::Result expected;
        size_t messages;
    };
    // A legal message followed at once by another: whatever the reads, the
    // first frame leaves before the second can push the count over.
    const std::string legalPair = Frame::Encode(std::string(470000, 'a')) + Frame::Encode(std::string(60000, 'b'));
    const std::string largest = Frame::Encode(std::string(524284, 'c'));
    const std::string tooLarge = Frame::LengthToBytes(524285) + std::string(524285, 'd');
    const std::vector<Case> cases{
        {"legal pair in one read", legalPair, {legalPair.size()}, FrameBuffer::Result::NeedMore, 2},
        {"legal pair after a first piece", legalPair, EvenCuts(legalPair.size(), 10000, 65536),
         FrameBuffer::Result::NeedMore, 2},
        {"largest frame in one read", largest, {largest.size()}, FrameBuffer::Result::NeedMore, 1},
        {"largest frame then a byte", largest + "x", {largest.size() + 1}, FrameBuffer::Result::NeedMore, 1},
        {"one byte over", tooLarge, {tooLarge.size()}, FrameBuffer::Result::Overflow, 0},
        {"one byte over in small reads", tooLarge, EvenCuts(tooLarge.size(), 100, 3000),
         FrameBuffer::Result::Overflow, 0},
        {"negative length after a message", Frame::Encode("ok") + std::string("\xff\xff\xff\xff", 4), {6, 10},
         FrameBuffer::Result::BadLength, 1},
    };
    for (const auto& c : cases) {
        FrameBuffer::Result result;
        const auto messages = Receive(c.stream, c.cuts, &result);
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(messages.size(), c.messages) << c.name;
    }
}

TEST(Frame, AReadArrivingWhileAnotherIsTakenApartFollowsIt) {
    // A message handler that lets the event loop run can see the next read
    // of the same link before its own read is taken apart.
    const std::vector<std::string> sent{"one", std::string(30000, 't'), "three", "four", std::string(9000, 'f'), "six"};
    std::string stream;
    for (const auto& m : sent) stream += Frame::Encode(m);
    const size_t firstRead = Frame::Encode(sent[0]).size() + Frame::Encode(sent[1]).size() + 5;
    std::string first = stream.substr(0, firstRead);
    std::string second = stream.substr(firstRead);

    FrameBuffer buffer;
    std::vector<std::string> messages;
    std::string message;
    buffer.Receive(first);
    ASSERT_EQ(buffer.Next(message), FrameBuffer::Result::Message);
    messages.push_back(message);
    // Inside the handler of "one": the next read comes and is taken apart.
    buffer.Receive(second);
    FrameBuffer::Result result;
    while ((result = buffer.Next(message)) == FrameBuffer::Result::Message) messages.push_back(message);
    EXPECT_EQ(result, FrameBuffer::Result::NeedMore);
    second.assign(second.size(), '#');
    // Back in the first read's loop: nothing is left for it.
    first.assign(first.size(), '#');
    EXPECT_EQ(buffer.Next(message), FrameBuffer::Result::NeedMore);
    EXPECT_TRUE(messages == sent) << Sizes(messages);
}

TEST(Frame, KeepRestAndClearLeaveNothingPointingIntoTheRead) {
    const std::string stream = Frame::Encode("first") + Frame::Encode("second") + Frame::Encode(std::string(5000, 's'));
    std::string read = stream.substr(0, stream.size() - 10);
    FrameBuffer buffer;
    std::string message;
    buffer.Receive(read);
    ASSERT_EQ(buffer.Next(message), FrameBuffer::Result::Message);
    EXPECT_EQ(message, "first");
    buffer.KeepRest();  // as after a handler that failed
    read.assign(read.size(), '#');
    ASSERT_EQ(buffer.Next(message), FrameBuffer::Result::Message);
    EXPECT_EQ(message, "second");
    EXPECT_EQ(buffer.Next(message), FrameBuffer::Result::NeedMore);
    const std::string tail = stream.substr(stream.size() - 10);
    buffer.Receive(tail);
    ASSERT_EQ(buffer.Next(message), FrameBuffer::Result::Message);
    EXPECT_EQ(message, std::string(5000, 's'));

    buffer.Receive(read);
    buffer.Clear();
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_EQ(buffer.Next(message), FrameBuffer::Result::NeedMore);
}

TEST(Frame, WholeFramesCountsWhatNextWillHandOver) {
    // Whatever way the stream is cut (a header split over reads, a frame's
    // start kept from an earlier read, several frames in one read), the
    // count before taking frames out is the number of messages Next gives.
    const std::vector<std::string> sent{"HELLO", "", std::string(3000, 'x'), "a", "bc", std::string(20000, 'y'), "end"};
    std::string stream;
    for (const auto& m : sent) stream += Frame::Encode(m);
    std::mt19937 random(4242);
    std::vector<std::vector<size_t>> splits;
    for (int round = 0; round < 20; ++round) splits.push_back(RandomCuts(stream.size(), 5000, random));
    for (const size_t read : {size_t{1}, size_t{2}, size_t{5}, size_t{4096}}) splits.push_back(EvenCuts(stream.size(), read, read));
    splits.push_back({stream.size()});
    for (const auto& cuts : splits) {
        FrameBuffer buffer;
        size_t pos = 0, taken = 0;
        for (const size_t cut : cuts) {
            const std::string read = stream.substr(pos, cut - pos);
            pos = cut;
            buffer.Receive(read);
            const size_t counted = buffer.WholeFrames(sent.size() + 1);
            size_t handed = 0;
            std::string message;
            while (buffer.Next(message) == FrameBuffer::Result::Message) ++handed;
            ASSERT_EQ(counted, handed) << "after " << cut << " of " << stream.size() << " bytes";
            taken += handed;
        }
        EXPECT_EQ(taken, sent.size());
    }
}

TEST(Frame, WholeFramesStopsAtItsLimitAndAtABadLength) {
    struct Case {
        const char* name;
        std::string bytes;
        size_t limit, expected;
    };
    const std::string three = Frame::Encode("a") + Frame::Encode("b") + Frame::Encode("c");
    const Case cases[] = {
        {"under the limit", three, 5, 3},
        {"at the limit", three, 3, 3},
        {"over the limit", three, 2, 2},
        {"a partial frame after", three + Frame::Encode("dddd").substr(0, 6), 5, 3},
        {"a negative length after one", Frame::Encode("a") + std::string("\xff\xff\xff\xff", 4) + "xxxx", 5, 1},
        {"nothing", "", 5, 0},
        {"a header only", std::string("\x01\x00", 2), 5, 0},
    };
    for (const Case& c : cases) {
        FrameBuffer buffer;
        buffer.Receive(c.bytes);
        EXPECT_EQ(buffer.WholeFrames(c.limit), c.expected) << c.name;
    }
}

TEST(Frame, ALinkWaitingForASmallFrameHoldsNoRoomALargeMessageLeft) {
    // A large frame cut by reads grows the kept room to its size; the start
    // of the next small frame, cut too, must not keep that room.
    const std::string large(400000, 'l'), small(100, 's');
    const std::string stream = Frame::Encode(large) + Frame::Encode(small) + Frame::Encode(small);
    const size_t smallCut = large.size() + 4 + 54;
    std::string message;
    FrameBuffer buffer;
    size_t from = 0;
    for (const size_t to : {size_t{1000}, smallCut, smallCut + 60, stream.size()}) {
        buffer.Receive(std::string_view(stream).substr(from, to - from));
        while (buffer.Next(message) == FrameBuffer::Result::Message) EXPECT_TRUE(message == large || message == small);
        if (to == smallCut) {
            EXPECT_LT(buffer.Room(), 4096u) << "the second frame was kept in the large room";
        }
        from = to;
    }
    EXPECT_EQ(message, small);
}

// The rest of a cut frame written straight into the room that keeps its
// start, in pieces: handed over whole, from that room, and the frames after
// it as before. A peer that announces a large frame and sends little of it
// gets a room of what came, not of what it announced.
TEST(Frame, TheRestOfACutFrameIsWrittenWhereItsStartIsKept) {
    std::vector<std::string> sent;
    std::string stream;
    for (const size_t size : {size_t{3000}, size_t{70000}, size_t{20}}) {
        std::string message(size, '\0');
        for (size_t j = 0; j < size; ++j) message[j] = static_cast<char>(size + j * 131);
        sent.push_back(message);
        stream += Frame::Encode(message);
    }
    FrameBuffer buffer;
    const size_t cut = 3004 + 4 + 1000;  // inside the second frame
    buffer.Receive(std::string_view(stream).substr(0, cut));
    std::string_view message;
    ASSERT_EQ(buffer.Next(message), FrameBuffer::Result::Message);
    EXPECT_EQ(message, sent[0]);
    ASSERT_EQ(buffer.Next(message), FrameBuffer::Result::NeedMore);
    size_t at = cut;
    const size_t end = 3004 + 70004;
    for (const size_t piece : {size_t{16384}, size_t{30000}, end - cut - 46384}) {
        size_t wanted = 0, room = 0;
        char* into = buffer.RestRoom(piece, wanted, room);
        ASSERT_NE(into, nullptr);
        EXPECT_EQ(wanted, end - at);
        ASSERT_GE(room, piece);
        std::memcpy(into, stream.data() + at, piece);
        buffer.RestFilled(piece);
        at += piece;
        const FrameBuffer::Result result = buffer.Next(message);
        EXPECT_EQ(result, at < end ? FrameBuffer::Result::NeedMore : FrameBuffer::Result::Message);
    }
    EXPECT_EQ(message, sent[1]);
    size_t wanted = 0, room = 0;
    EXPECT_EQ(buffer.RestRoom(100, wanted, room), nullptr) << "no frame begun";
    buffer.Receive(std::string_view(stream).substr(end));
    ASSERT_EQ(buffer.Next(message), FrameBuffer::Result::Message);
    EXPECT_EQ(message, sent[2]);

    FrameBuffer announced;
    // (The buffer reads what it was handed until it needs more: it must live.)
    const std::string begun = Frame::LengthToBytes(500000) + "abc";
    announced.Receive(begun);
    ASSERT_EQ(announced.Next(message), FrameBuffer::Result::NeedMore);
    ASSERT_NE(announced.RestRoom(100, wanted, room), nullptr);
    EXPECT_EQ(wanted, 500000u - 3);
    EXPECT_LE(announced.Room(), 2u * (3 + 100)) << "the room took what was announced";
}
