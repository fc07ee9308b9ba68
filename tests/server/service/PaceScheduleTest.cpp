// The pacing of one transfer's blocks, on a clock the test drives.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "PaceSchedule.h"

namespace {
using Clock = PaceSchedule::Clock;
using std::chrono::milliseconds;
constexpr milliseconds Period{15};

Clock::time_point At(Clock::duration offset) { return Clock::time_point{} + std::chrono::hours(1) + offset; }

// A sender that hands each block over `late` after its slot (a timer that
// woke late, an answer that came late); returns the hand-over times.
std::vector<Clock::time_point> Send(const std::vector<Clock::duration>& lateness) {
    PaceSchedule pace(Period);
    std::vector<Clock::time_point> handedOver;
    for (const Clock::duration late : lateness) {
        const Clock::time_point at = handedOver.empty() ? At(late) : pace.NextSlot() + late;
        pace.HandedOver(at);
        handedOver.push_back(at);
    }
    return handedOver;
}
}  // namespace

TEST(PaceSchedule, ALateBlockLetsTheNextGoSoonerButNeverBeforeItsSlot) {
    struct Case {
        const char* what;
        std::vector<int> handedOverMs;
        int nextSlotMs;
    };
    const std::vector<Case> cases = {
        {"first block", {0}, 15},
        {"on time", {0, 15}, 30},
        {"4 ms late: the next keeps its slot", {0, 19}, 30},
        {"back on the slots after a late one", {0, 19, 30}, 45},
        {"late by a period: one period carried", {0, 30}, 30},
        {"a long stall: no burst afterwards", {0, 200}, 200},
        {"on the pace again after the stall", {0, 200, 200}, 215},
    };
    for (const Case& c : cases) {
        PaceSchedule pace(Period);
        for (int ms : c.handedOverMs) pace.HandedOver(At(milliseconds(ms)));
        EXPECT_EQ(pace.NextSlot() - At(milliseconds(0)), milliseconds(c.nextSlotMs)) << c.what;
        const Clock::time_point last = At(milliseconds(c.handedOverMs.back()));
        EXPECT_EQ(pace.WaitFrom(last), milliseconds(c.nextSlotMs - c.handedOverMs.back())) << c.what;
        EXPECT_EQ(pace.WaitFrom(pace.NextSlot() + milliseconds(1)), Clock::duration::zero()) << c.what;
    }
}

TEST(PaceSchedule, LateWakesCostNoTimeOnceMadeUp) {
    // Every wake 3 ms late: the transfer still takes one period per block,
    // the last block's own lateness aside (paced from its hand-over, each
    // block would add its 3 ms: 0.6 s over these 200).
    const std::vector<Clock::time_point> handedOver = Send(std::vector<Clock::duration>(200, milliseconds(3)));
    EXPECT_LE(handedOver.back() - handedOver.front(), 199 * Period + milliseconds(3));
}

TEST(PaceSchedule, NoWindowHoldsMoreThanOneBlockAboveThePace) {
    // Late by anything up to a stall of a quarter second, in a fixed order.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> lateUs(0, 20000), stallMs(16, 250);
    std::vector<Clock::duration> lateness;
    for (int i = 0; i < 2000; ++i)
        lateness.push_back(i % 50 == 49 ? Clock::duration(milliseconds(stallMs(random)))
                                        : Clock::duration(std::chrono::microseconds(lateUs(random))));
    const std::vector<Clock::time_point> handedOver = Send(lateness);
    // Blocks i..j (j - i + 1 of them) in a window of W: at most W / period + 2.
    for (size_t i = 0; i < handedOver.size(); ++i)
        for (size_t j = i + 1; j < handedOver.size(); ++j)
            ASSERT_LE(static_cast<Clock::duration>((j - i - 1) * Period), handedOver[j] - handedOver[i])
                << "blocks " << i << " to " << j;
}
