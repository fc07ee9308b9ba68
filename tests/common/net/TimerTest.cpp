/*
 * Checks the spacing of a timer's ticks, what starts and stops it, and handlers that destroy it or
 * throw. Each handler changes locals captured by reference, and the test body polls them with
 * WaitUntil. RunFor then gives unwanted ticks time to show up before the counts are compared.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "CTimer.h"
#include "NetTestSupport.h"

using Clock = std::chrono::steady_clock;

TEST(CTimer, NextTickComesAFullIntervalAfterTheHandlerReturns) {
    CTimer timer;
    std::vector<Clock::time_point> starts, ends;
    timer.ThatTime = [&] {
        starts.push_back(Clock::now());
        // A long handler that keeps the loop running: no nested tick may come.
        RunFor(120);
        ends.push_back(Clock::now());
    };
    timer.SetInterval(50);
    ASSERT_TRUE(WaitUntil([&] { return ends.size() >= 3; }));
    EXPECT_EQ(starts.size(), ends.size());
    // Starts at 1 because each start is compared with the end before it. The bound of 45 leaves 5
    // ms of slack below the 50 ms interval.
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(starts[i] - ends[i - 1]).count(), 45);
}

TEST(CTimer, EnabledAndIntervalStartAndStopIt) {
    CTimer timer;
    int ticks = 0;
    timer.ThatTime = [&] { ++ticks; };
    EXPECT_TRUE(timer.Enabled());
    EXPECT_FALSE(timer.Running());  // interval 0: no timer
    timer.SetEnabled(false);
    timer.SetInterval(20);
    EXPECT_FALSE(timer.Running());
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Running());
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 2; }));

    // A handler that sets its own interval to 0 gets no further ticks.
    timer.ThatTime = [&] {
        ++ticks;
        timer.SetInterval(0);
    };
    const int before = ticks;
    ASSERT_TRUE(WaitUntil([&] { return ticks == before + 1; }));
    RunFor(100);
    EXPECT_EQ(ticks, before + 1);
    EXPECT_FALSE(timer.Running());
}

TEST(CTimer, AHandlerMayDestroyItsTimerAndAFailingHandlerStopsIt) {
    auto timer = std::make_unique<CTimer>();
    int ticks = 0;
    // The reset comes last, so no capture is used once the timer is gone.
    timer->ThatTime = [&] {
        ++ticks;
        timer.reset();
    };
    timer->SetInterval(10);
    ASSERT_TRUE(WaitUntil([&] { return !timer; }));

    CTimer failing;
    int calls = 0;
    failing.ThatTime = [&] {
        ++calls;
        throw std::runtime_error("handler failed");
    };
    failing.SetInterval(10);
    ASSERT_TRUE(WaitUntil([&] { return calls == 1; }));
    // 80 ms is eight intervals of 10 ms, so a timer still running would raise calls above 1.
    RunFor(80);
    EXPECT_EQ(calls, 1);
    failing.SetInterval(11);  // writing the interval starts it again
    EXPECT_TRUE(WaitUntil([&] { return calls == 2; }));
}
