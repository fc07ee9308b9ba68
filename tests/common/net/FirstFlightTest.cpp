// The client's first flight as the server's end takes it in before any SSL
// object: one handshake record holding one ClientHello of ours, asked for
// no further than the record reaches, refused at the header that says it is
// something else.
#include <gtest/gtest.h>

#include <string>

#include "FirstFlight.h"

namespace {
// A record header and a ClientHello header for a hello of helloLength bytes
// in a record of recordLength bytes.
std::string Headers(size_t recordLength, size_t helloLength, unsigned char type = 22, unsigned char message = 1) {
    return std::string{static_cast<char>(type), 3, 1, static_cast<char>(recordLength >> 8),
                       static_cast<char>(recordLength & 0xFF), static_cast<char>(message),
                       static_cast<char>(helloLength >> 16), static_cast<char>(helloLength >> 8 & 0xFF),
                       static_cast<char>(helloLength & 0xFF)};
}
}  // namespace

TEST(FirstFlight, OnlyOneClientHelloOfOursInOneRecordIsTaken) {
    struct Case {
        const char* name;
        std::string bytes;
        FirstFlight::State state;
        const char* refusal;
    } cases[] = {
        {"a stall after the record header", Headers(300, 296).substr(0, 5), FirstFlight::State::Incomplete, ""},
        {"a stall in the hello", Headers(300, 296) + std::string(100, 'h'), FirstFlight::State::Incomplete, ""},
        {"a whole hello", Headers(300, 296) + std::string(296, 'h'), FirstFlight::State::Complete, ""},
        {"a hello longer than ours", Headers(16384, 130816), FirstFlight::State::Refused, FirstFlight::HelloTooLong},
        {"a record too long for a hello of ours", Headers(5000, 4996).substr(0, 5), FirstFlight::State::Refused,
         FirstFlight::HelloTooLong},
        {"a hello announced longer than its record", Headers(300, 1000), FirstFlight::State::Refused,
         "not speaking the secure link"},
        {"another record type", Headers(300, 296, 23), FirstFlight::State::Refused, "not speaking the secure link"},
        {"another handshake message", Headers(300, 296, 22, 2), FirstFlight::State::Refused, "not speaking the secure link"},
        {"a plain frame", std::string("\x1a\0\0\0", 4), FirstFlight::State::Refused, "not speaking the secure link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirstFlight flight;
        EXPECT_EQ(flight.Add(c.bytes.data(), c.bytes.size()), c.state);
        EXPECT_EQ(flight.Refusal(), c.refusal);
    }
}

TEST(FirstFlight, ItAsksForNoMoreThanTheRecordStillLacks) {
    FirstFlight flight;
    EXPECT_EQ(flight.Wanted(), 5u + 4u + FirstFlight::kMaxHello) << "before the header: the longest record of ours";
    const std::string bytes = Headers(300, 296) + std::string(296, 'h');
    flight.Add(bytes.data(), 5);
    EXPECT_EQ(flight.Wanted(), 300u);
    flight.Add(bytes.data() + 5, 100);
    EXPECT_EQ(flight.Wanted(), 200u);
    flight.Add(bytes.data() + 105, 200);
    EXPECT_EQ(flight.Current(), FirstFlight::State::Complete);
    EXPECT_EQ(flight.Wanted(), 0u);
    EXPECT_EQ(flight.Take(), bytes);
}
