// The countdown's pure parts: minutes and seconds, the blink, the blink lead
// and the title.
#include <gtest/gtest.h>

#include "UtilCountdown.h"
#include "frmClientTerminateFrontend.h"

TEST(CountdownText, MinutesAndSeconds)
{
    const std::pair<int32_t, const char*> cases[] = {{0, "00:00"}, {59, "00:59"}, {125, "02:05"}, {6000, "100:00"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(text, Util::MMSS(seconds)) << seconds;
}

TEST(CountdownText, BlinkIsOnInEveryOtherHalfSecond)
{
    // tick / 500 rounded to the nearest whole number, a half to the even one.
    const std::pair<int64_t, bool> cases[] = {{0, false},    {249, false}, {250, false}, {251, true},
                                              {749, true},   {750, false}, {1249, false}, {1250, false},
                                              {1251, true},  {1749, true}, {1750, false}, {4294967296, true}};
    for (const auto& [tick, on] : cases) EXPECT_EQ(on, Util::IsBlinkOn(tick)) << tick;
}

TEST(CountdownText, BlinkLeadIsAQuarterBetweenTenAndThirtySeconds)
{
    const std::pair<int32_t, int32_t> cases[] = {{0, 10}, {20, 10}, {40, 10}, {90, 22}, {120, 30}, {400, 30}};
    for (const auto& [seconds, lead] : cases) EXPECT_EQ(lead, frmClientTerminateFrontend::BlinkLead(seconds)) << seconds;
}

TEST(CountdownText, TitleShowsTheRemainingTimeAndBlinksOnlyAfterTheBlinkStart)
{
    // A 90-second order given at tick 1000: deadline 91500, blink start 1000 + 68000.
    const int64_t start = 1000, deadline = start + 90 * 1000 + 500, blinkStart = start + (90 - 22) * 1000;
    struct Case {
        int64_t now;
        const char* title;
    } cases[] = {
        {start, "Sales [01:30]"},
        {start + 1251, "Sales [01:29]"},          // blink on, but before the blink start
        {blinkStart, "Sales [00:22]"},            // not yet past the blink start
        {blinkStart + 251, "Sales"},              // 69251: blink on, time left
        {blinkStart + 751, "Sales [00:21]"},      // 69751: blink off
        {deadline - 1250, "Sales [00:01]"},       // 90250: 180.5 rounds to 180, blink off
        {deadline - 1001, "Sales"},               // 90499: blink on, one whole second left
        {deadline - 249, "Sales [00:00]"},        // 91251: blink on but no whole second left
        {deadline + 5000, "Sales [00:00]"},       // past the deadline: never below zero
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.title, frmClientTerminateFrontend::CountdownTitle("Sales", c.now, deadline, blinkStart)) << c.now;
    }
}
