#include <gtest/gtest.h>

#include <string>

#include "GlobalsLog.h"
#include "PeerLogBudgets.h"

namespace {
using Globals::PeerLogBudgets;

constexpr int64_t Minute = Globals::PeerLogPeriodMs;

PeerLogBudgets Budgets() {
    return PeerLogBudgets({Globals::PeerLogLinesPerMinute, Globals::PeerLogBytesPerMinute, Globals::PeerLogBytesOfAll,
                           Minute});
}

// Offers count lines of the size; returns how many were taken.
int64_t Offer(PeerLogBudgets& budgets, const std::string& source, int64_t count, size_t size, int64_t now,
              PeerLogBudgets::Kind kind = PeerLogBudgets::Kind::Event) {
    int64_t taken = 0;
    for (int64_t i = 0; i < count; ++i) taken += budgets.Take(source, size, now, kind) ? 1 : 0;
    return taken;
}

TEST(PeerLogBudgets, EachSourceIsHeldAtItsLinesAndItsBytesForAMinute) {
    struct Case {
        const char* name;
        int64_t lines;
        size_t size;
        int64_t taken;
    };
    const Case cases[] = {
        {"short lines", Globals::PeerLogLinesPerMinute + 100, 40, Globals::PeerLogLinesPerMinute},
        {"long lines", 300, 1000, static_cast<int64_t>(Globals::PeerLogBytesPerMinute / 1000)},
        {"a line longer than the budget", 1, Globals::PeerLogBytesPerMinute + 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerLogBudgets budgets = Budgets();
        EXPECT_EQ(Offer(budgets, "10.0.0.1", c.lines, c.size, 0), c.taken);
        // Another source is not held with it.
        EXPECT_TRUE(budgets.Take("10.0.0.2", 100, 1));
        // The count is told once the minute has ended, once.
        EXPECT_TRUE(budgets.TakeHeldBack(Minute - 1, false).empty());
        const auto held = budgets.TakeHeldBack(Minute, false);
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0].source, "10.0.0.1");
        EXPECT_EQ(held[0].lines, c.lines - c.taken);
        EXPECT_TRUE(budgets.TakeHeldBack(2 * Minute, true).empty());
        EXPECT_FALSE(budgets.Holding());
        // The next minute starts afresh.
        EXPECT_TRUE(budgets.Take("10.0.0.1", std::min<size_t>(c.size, 1000), Minute + 1));
    }
}

// A file push traces thousands of messages: the lines that say what happened
// keep the other half of the source's budget.
TEST(PeerLogBudgets, ASourcesTraceLeavesHalfItsBudgetToItsOtherLines) {
    struct Case {
        const char* name;
        size_t size;
        int64_t traced;
    };
    const Case cases[] = {
        {"short lines", 40, Globals::PeerLogLinesPerMinute / 2},
        {"long lines", 1000, static_cast<int64_t>(Globals::PeerLogBytesPerMinute / 2 / 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerLogBudgets budgets = Budgets();
        EXPECT_EQ(Offer(budgets, "10.0.0.1", 5000, c.size, 0, PeerLogBudgets::Kind::Trace), c.traced);
        const int64_t events = Offer(budgets, "10.0.0.1", 5000, c.size, 0);
        EXPECT_GE(events, c.traced);
        EXPECT_LE(events, c.traced + 1);
    }
}

// A crowd that floods one source after another, as a test's loop or a
// script would: whatever its size, all sources together write at most twice
// the shared budget a minute, and a source that writes little keeps its share:
// from the crowd's first minute when the crowd is not larger than the
// fewest sources the budget is shared among, from its second minute otherwise.
TEST(PeerLogBudgets, ACrowdLeavesASourceThatWritesLittleItsShare) {
    struct Case {
        size_t crowd;
        bool keptFromTheFirstMinute;
    };
    for (const Case c : {Case{40, true}, Case{PeerLogBudgets::SharedAmongAtLeast, true}, Case{150, false}}) {
        SCOPED_TRACE("a crowd of " + std::to_string(c.crowd));
        PeerLogBudgets budgets = Budgets();
        for (int64_t minute = 0; minute < 3; ++minute) {
            const int64_t now = minute * Minute;
            size_t written = 0;
            for (size_t i = 0; i < c.crowd; ++i)
                written += 300 * static_cast<size_t>(Offer(budgets, "10.1.0." + std::to_string(i), 1000, 300, now));
            // Ten lines of 100 bytes: a workstation's login.
            const int64_t honest = Offer(budgets, "10.2.0.1", 10, 100, now + 1);
            written += 100 * static_cast<size_t>(honest);
            EXPECT_LE(written, 2 * Globals::PeerLogBytesOfAll) << "minute " << minute;
            if (minute > 0 || c.keptFromTheFirstMinute) {
                EXPECT_EQ(honest, 10) << "minute " << minute;
            }
        }
    }
}

TEST(PeerLogBudgets, TheLargestCountsAreToldByNameAndTheRestTogether) {
    PeerLogBudgets budgets = Budgets();
    const size_t sources = PeerLogBudgets::ToldByName + 4;
    int64_t rest = 0;
    for (size_t i = 0; i < sources; ++i) {
        const std::string source = "uid " + std::to_string(5000 + i);
        // Source i holds back i + 1 lines.
        Offer(budgets, source, Globals::PeerLogLinesPerMinute + static_cast<int64_t>(i) + 1, 10, 0);
        if (i < sources - PeerLogBudgets::ToldByName) rest += static_cast<int64_t>(i) + 1;
    }
    const auto held = budgets.TakeHeldBack(1, true);
    ASSERT_EQ(held.size(), PeerLogBudgets::ToldByName + 1);
    EXPECT_EQ(held.front().source, "uid " + std::to_string(5000 + sources - 1));
    EXPECT_EQ(held.front().lines, static_cast<int64_t>(sources));
    EXPECT_EQ(held.back().source, "");
    EXPECT_EQ(held.back().sources, sources - PeerLogBudgets::ToldByName);
    EXPECT_EQ(held.back().lines, rest);
}
// A line its source's budget holds back at its least size is not made (a
// logon storm's trace mostly is): asked so, the budgets write and hold back
// exactly the lines that taking every made line writes and holds back.
TEST(PeerLogBudgets, ALineHeldBackAtItsLeastSizeCountsAsTakingItWould) {
    using Kind = PeerLogBudgets::Kind;
    struct Case {
        const char* name;
        Kind kind;
        size_t sources, size, least;
    };
    const Case cases[] = {
        {"one source's lines", Kind::Event, 1, 40, 40},
        {"one source's trace", Kind::Trace, 1, 300, 290},
        {"a crowd's trace past the bytes of all", Kind::Trace, 200, 150, 100},
        {"a crowd's long lines", Kind::Event, 100, 2000, 1900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerLogBudgets taking = Budgets(), asking = Budgets();
        int64_t takenByTaking = 0, takenByAsking = 0, notMade = 0;
        for (int64_t line = 0; line < 2 * Globals::PeerLogLinesPerMinute; ++line)
            for (size_t s = 0; s < c.sources; ++s) {
                const std::string source = "10.0." + std::to_string(s) + ".1";
                takenByTaking += taking.Take(source, c.size, line, c.kind) ? 1 : 0;
                if (asking.HoldsBack(source, c.least, line, c.kind)) ++notMade;
                else takenByAsking += asking.Take(source, c.size, line, c.kind) ? 1 : 0;
            }
        EXPECT_EQ(takenByAsking, takenByTaking);
        EXPECT_GT(notMade, 0) << "lines left unmade";
        const auto heldByTaking = taking.TakeHeldBack(Minute, true), heldByAsking = asking.TakeHeldBack(Minute, true);
        ASSERT_EQ(heldByAsking.size(), heldByTaking.size());
        for (size_t i = 0; i < heldByTaking.size(); ++i) {
            EXPECT_EQ(heldByAsking[i].source, heldByTaking[i].source);
            EXPECT_EQ(heldByAsking[i].lines, heldByTaking[i].lines);
            EXPECT_EQ(heldByAsking[i].sources, heldByTaking[i].sources);
        }
    }
}
}  // namespace
