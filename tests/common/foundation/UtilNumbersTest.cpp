#include <gtest/gtest.h>

#include <ctime>

#include "LogFixture.h"
#include "Util.h"

namespace {
class UtilNumbers : public LogFixture {};

TEST_F(UtilNumbers, ToLongRoundsHalfToEvenAndFallsBack) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    const Case cases[] = {{"12", 12},       {" -7 ", -7},        {"2.5", 2},          {"3.5", 4},
                          {"-2.5", -2},     {"2.51", 3},         {"1e3", 1000},       {"", -99},
                          {"abc", -99},     {"12abc", -99},      {"2147483647", 2147483647},
                          {"2147483648", -99}, {"-2147483648", INT32_MIN}, {"0x10", -99}, {"inf", -99}, {".5", 0}};
    for (const auto& c : cases) EXPECT_EQ(Util::toLong(c.text, -99), c.expected) << c.text;
}

TEST_F(UtilNumbers, ToLongViaCurrencyRoundsToFourDecimalsFirst) {
    EXPECT_EQ(Util::toLongViaCurrency("2.50004", -1), 2);  // 2.5000 then to even
    EXPECT_EQ(Util::toLong("2.50004", -1), 3);
    EXPECT_EQ(Util::toLongViaCurrency("3.5", -1), 4);
    EXPECT_EQ(Util::toLongViaCurrency("-1.5", 0), -2);
    EXPECT_EQ(Util::toLongViaCurrency("12345678901", 7), 7);
    EXPECT_EQ(Util::toLongViaCurrency("x", 7), 7);
    // The 64-bit form keeps what outgrows 32 bits, with the same rounding.
    EXPECT_EQ(Util::toLongLongViaCurrency("12345678901", 7), 12345678901);
    EXPECT_EQ(Util::toLongLongViaCurrency("2147483648.5", 7), 2147483648);
    EXPECT_EQ(Util::toLongLongViaCurrency("-3000000000", 7), -3000000000);
    EXPECT_EQ(Util::toLongLongViaCurrency("1e15", 7), 7);  // beyond the fixed-point range
    EXPECT_EQ(Util::toLongLongViaCurrency("", -1), -1);
    EXPECT_DOUBLE_EQ(Util::toDouble("1.25", 0), 1.25);
    EXPECT_DOUBLE_EQ(Util::toDouble("nope", 4.5), 4.5);
}

TEST_F(UtilNumbers, ToBool) {
    for (const char* t : {"Yes", "  true", "allow", "1", "-3", "permit", "0.5"}) EXPECT_TRUE(Util::toBool(t, false)) << t;
    for (const char* f : {"no", "False", "deny", "0", "x", "0.0"}) EXPECT_FALSE(Util::toBool(f, true)) << f;
    EXPECT_TRUE(Util::toBool("", true));
    EXPECT_TRUE(Util::toBool("   ", true));
    EXPECT_FALSE(Util::toBool("   ", false));
}

TEST_F(UtilNumbers, SixtyFourBitHalves) {
    EXPECT_EQ(Util::Uint32ToCurrency(-1), 4294967295LL);
    EXPECT_EQ(Util::HiLoToCurrency(1, -1), 8589934591LL);
    int32_t high = 0, low = 0;
    Util::CurrencyToHiLo(8589934591LL, high, low);
    EXPECT_EQ(high, 1);
    EXPECT_EQ(low, -1);
}

TEST_F(UtilNumbers, ByteArrays) {
    EXPECT_EQ(Util::ArrayCount({}), 0);
    EXPECT_TRUE(Util::IsArrayEmpty({}));
    EXPECT_EQ(Util::StringToByteArray("a\xFF"), (Util::ByteArray{0x61, 0xFF}));
    EXPECT_EQ(Util::ByteArrayToString({0x00, 0x41}), std::string("\0A", 2));
    EXPECT_EQ(Util::StringToRawBytes("AB"), (Util::ByteArray{0x41, 0, 0x42, 0, 0}));
}

TEST_F(UtilNumbers, SQLLiterals) {
    EXPECT_EQ(Util::SQLQuote("O'Neil"), "'O''Neil'");
    EXPECT_EQ(Util::SQLQuote(""), "''");
    std::tm date{};
    date.tm_year = 2004 - 1900;
    date.tm_mon = 2;
    date.tm_mday = 5;
    date.tm_hour = 14;
    date.tm_min = 7;
    date.tm_sec = 9;
    EXPECT_EQ(Util::SQLDate(date), "#2004-03-05 14:07:09#");
}

TEST_F(UtilNumbers, SQLDateUTCAddsTheStandardBias) {
    const char* saved = std::getenv("TZ");
    const std::string savedTz = saved ? saved : "";
    ::setenv("TZ", "EST5EDT", 1);
    ::tzset();
    EXPECT_EQ(Util::TimeZoneBias(), 300);
    std::tm date{};
    date.tm_year = 2004 - 1900;
    date.tm_mon = 6;  // July: daylight saving is not applied
    date.tm_mday = 31;
    date.tm_hour = 22;
    date.tm_min = 30;
    EXPECT_EQ(Util::SQLDateUTC(date), "#2004-08-01 03:30:00#");
    if (saved)
        ::setenv("TZ", savedTz.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
}  // namespace
