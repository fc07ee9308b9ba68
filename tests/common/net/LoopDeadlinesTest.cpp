/*
 * Checks that calls set with a delay in milliseconds run on the event loop in the order of their
 * times, and that they hold up neither each other nor the loop's other events. Each test sets its
 * calls through LoopDeadlines::OfTheLoop() and then turns the loop with WaitUntil. Calls and test
 * body share one thread, so plain locals record what ran.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "LoopDeadlines.h"
#include "NetTestSupport.h"

using Clock = std::chrono::steady_clock;

namespace {
// The cast drops the fraction: 59.6 ms gives 59.
int64_t MsSince(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}
}  // namespace

TEST(LoopDeadlines, CallsRunInTheOrderOfTheirTimesTiesInTheOrderSetAndNoneEarly) {
    struct Case {
        int64_t ms;
        std::string name;
    };
    // Set out of order: a later one first, an earlier one after it (the
    // timer armed for the first set must move), ties, one due at once.
    const std::vector<Case> cases = {{300, "d"}, {60, "b"}, {0, "a"}, {300, "e"}, {150, "c"}, {300, "f"}};
    const Clock::time_point since = Clock::now();
    std::vector<std::string> ran;
    std::vector<int64_t> late;
    for (const Case& c : cases)
        LoopDeadlines::OfTheLoop().After(c.ms, [&ran, &late, since, c] {
            ran.push_back(c.name);
            late.push_back(MsSince(since) - c.ms);
        });
    ASSERT_TRUE(WaitUntil([&] { return ran.size() == cases.size(); }));
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    // A call for 60 ms that runs at 59.6 ms reads 59 and so counts as -1, which is let pass;
    // anything earlier fails.
    for (const int64_t l : late) EXPECT_GE(l, -1);  // times are whole milliseconds
}

TEST(LoopDeadlines, AnEarlierDeadlineSetAfterALaterOneDoesNotWaitForIt) {
    const Clock::time_point since = Clock::now();
    bool later = false;
    int64_t earlyAt = -1;
    LoopDeadlines::OfTheLoop().After(4000, [&] { later = true; });
    LoopDeadlines::OfTheLoop().After(50, [&] { earlyAt = MsSince(since); });
    ASSERT_TRUE(WaitUntil([&] { return earlyAt >= 0; }, 3000));
    EXPECT_FALSE(later);
    EXPECT_LT(earlyAt, 2000);
    // The later call writes to a local of this test, so the test stays until it has run.
    ASSERT_TRUE(WaitUntil([&] { return later; }, 6000));
}

TEST(LoopDeadlines, ADeadlineSetInsideACallRunsAfterItReturnsAndAFailingCallStopsNoOther) {
    std::vector<std::string> ran;
    bool inside = false;
    LoopDeadlines::OfTheLoop().After(0, [] { throw std::runtime_error("a deadline's call failed"); });
    LoopDeadlines::OfTheLoop().After(0, [&] {
        inside = true;
        // inside is cleared as the outer call's last step, so a nested call run straight from
        // After would note "inside".
        LoopDeadlines::OfTheLoop().After(0, [&] { ran.push_back(inside ? "inside" : "after"); });
        ran.push_back("first");
        inside = false;
    });
    ASSERT_TRUE(WaitUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "after"}));
}

TEST(LoopDeadlines, ACallThatSetsItselfAgainAtOnceLetsTheLoopsOtherWorkRunBetween) {
    constexpr int kMost = 100000;
    int runs = 0;
    int runsWhenPostedCame = -1;
    std::function<void()> again = [&] {
        // The chain stops once the posted event has come; kMost ends it if that event never gets a
        // turn.
        if (++runs < kMost && runsWhenPostedCame < 0) LoopDeadlines::OfTheLoop().After(0, again);
    };
    LoopDeadlines::OfTheLoop().After(0, again);
    // A queued connection posts the call to the loop even from its own thread, so it competes with
    // the chain.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { runsWhenPostedCame = runs; }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitUntil([&] { return runsWhenPostedCame >= 0; }));
    EXPECT_LT(runsWhenPostedCame, 10);
}
