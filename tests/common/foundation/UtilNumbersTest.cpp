#include <gtest/gtest.h>

#include <ctime>

#include "LogFixture.h"
#include "Util.h"
#include "support/RaisedError.h"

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
                          {"2147483648", -99}, {"-2147483648", INT32_MIN}, {"0x10", -99}, {"inf", -99}, {".5", 0},
                          {"+5", 5},        {"-0", 0},           {"000000012", 12},   {"999999999", 999999999},
                          {"-999999999", -999999999}, {"1234567890", 1234567890}, {"-", -99}, {"+", -99},
                          {"5-", -99},      {"1 2", -99},        {"١٢", -99}};
    for (const auto& c : cases) {
        EXPECT_EQ(Util::toLong(c.text, -99), c.expected) << c.text;
        // Past a 32-bit integer exactly when the text is a number that fell back.
        EXPECT_EQ(Util::IsNumberPastLong(c.text), c.expected == -99 && Util::ParseNumber(c.text).has_value()) << c.text;
    }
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

// Runs the body with the process's zone set to tz, then puts the old one back.
template <class Body>
void InZone(const char* tz, Body body) {
    const char* saved = std::getenv("TZ");
    const std::string savedTz = saved ? saved : "";
    ::setenv("TZ", tz, 1);
    ::tzset();
    body();
    if (saved)
        ::setenv("TZ", savedTz.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

std::tm LocalDate(int year, int month, int day, int hour, int minute) {
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = hour;
    date.tm_min = minute;
    return date;
}

// History dates travel in UTC; each side converts with the zone's rules for
// the date itself, so a date in summer time is not an hour off.
TEST_F(UtilNumbers, SQLDatesConvertWithTheZonesRulesForThatDate) {
    struct Case {
        std::tm local;
        const char* utc;
    };
    // New York's rules of 2004: summer time from 4 April 02:00 to 31 October 02:00.
    const Case cases[] = {
        {LocalDate(2004, 1, 15, 12, 0), "#2004-01-15 17:00:00#"},   // winter: UTC-5
        {LocalDate(2004, 4, 4, 1, 59), "#2004-04-04 06:59:00#"},    // just before the spring change
        {LocalDate(2004, 4, 4, 3, 0), "#2004-04-04 07:00:00#"},     // just after it: UTC-4
        {LocalDate(2004, 7, 31, 22, 30), "#2004-08-01 02:30:00#"},  // summer, across midnight
        {LocalDate(2004, 10, 31, 0, 30), "#2004-10-31 04:30:00#"},  // before the autumn change
        {LocalDate(2004, 10, 31, 3, 0), "#2004-10-31 08:00:00#"},   // after it: UTC-5 again
        {LocalDate(2004, 12, 31, 23, 0), "#2005-01-01 04:00:00#"},  // across the year
    };
    InZone("EST5EDT,M4.1.0,M10.5.0", [&] {
        for (const Case& c : cases) {
            EXPECT_EQ(Util::SQLDateUTC(c.local), c.utc) << c.utc;
            const std::tm back = Util::UTCSQLDateToLocal(c.utc);
            EXPECT_EQ(Util::SQLDate(back), Util::SQLDate(c.local)) << c.utc;
        }
        // A point in time goes straight to UTC.
        EXPECT_EQ(Util::SQLDateUTC(std::time_t{1091327400}), "#2004-08-01 02:30:00#");
    });
    // The southern hemisphere has its summer time the other way round.
    InZone("AEST-10AEDT,M10.5.0,M3.5.0/3", [] {
        EXPECT_EQ(Util::SQLDateUTC(LocalDate(2004, 1, 15, 12, 0)), "#2004-01-15 01:00:00#");  // UTC+11
        EXPECT_EQ(Util::SQLDateUTC(LocalDate(2004, 7, 15, 12, 0)), "#2004-07-15 02:00:00#");  // UTC+10
        EXPECT_EQ(Util::SQLDate(Util::UTCSQLDateToLocal("2004-07-15 02:00:00")), "#2004-07-15 12:00:00#");
    });
}

TEST_F(UtilNumbers, UTCSQLDateToLocalRefusesWhatIsNoDate) {
    for (const char* text : {"", "#", "##", "2004-13-01 00:00:00", "#2004-01-01#", "#2004-01-01 10:00:00# x", "soon"}) {
        EXPECT_EQ(ErrorNumberOf([&] { Util::UTCSQLDateToLocal(text); }), 13) << text;
    }
}
}  // namespace
