// The soak's growth verdict over made-up series: a process against its own
// baseline, and past it against its role's others.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProcessSampler.h"

namespace {
using Figures = ProcessSampler::Figures;

// A process sampled every 10 s from `from` to 1,500 s: at `before` until `stepAt`, at `after` from then on.
ProcessSampler::Series Series(const std::string& label, pid_t pid, Figures before, Figures after, double stepAt,
                              double from = 0) {
    ProcessSampler::Series series{label, pid, {}};
    for (double at = from; at <= 1500; at += 10) series.samples.push_back({at, at < stepAt ? before : after});
    return series;
}

constexpr double kLeastSpan = 600;

const Figures kWarm{35700, 15, 3, 0};   // a helper that has shown a window
const Figures kCold{28500, 13, 2, 0};   // one that has not yet
const Figures kLeaked{42000, 15, 3, 0};  // past its own baseline and its role's others'
const Figures kBare{20000, 13, 2, 0};    // a helper far below its role's level

struct Case {
    const char* what;
    std::vector<ProcessSampler::Series> series;
    const char* judgedLabel;
    bool ok;
};
}  // namespace

TEST(ProcessSampler, AProcessPastItsBaselineIsGrownUnlessItOnlyReachedItsRolesLevel) {
    const Case cases[] = {
        {"a helper's first window after its baseline: the others' level",
         {Series("WS1 a helper", 1, kWarm, kWarm, 0), Series("WS2 b helper", 2, kWarm, kWarm, 0),
          Series("WS6 c helper", 3, kCold, kWarm, 1186)},
         "WS6 c helper", true},
        {"a leak in every helper",
         {Series("WS1 a helper", 1, kWarm, kLeaked, 900), Series("WS2 b helper", 2, kWarm, kLeaked, 900)},
         "WS1 a helper", false},
        {"one helper past its role's level",
         {Series("WS1 a helper", 1, kWarm, kWarm, 0), Series("WS6 c helper", 3, kCold, kLeaked, 1186)},
         "WS6 c helper", false},
        {"a role of one: its own baseline only",
         {Series("server", 4, kCold, kWarm, 1186), Series("WS1 a helper", 1, kWarm, kWarm, 0)}, "server", false},
        {"a service is not held against the helpers",
         {Series("WS1 service", 5, kCold, kWarm, 1186), Series("WS1 a helper", 1, kWarm, kWarm, 0)}, "WS1 service",
         false},
        {"a helper that reached its role's level from far below: more than a first window's step",
         {Series("WS1 a helper", 1, kWarm, kWarm, 0), Series("WS6 c helper", 3, kBare, kWarm, 1186)}, "WS6 c helper", false},
        {"services are not held against each other's level",
         {Series("WS1 service", 5, kWarm, kWarm, 0), Series("WS6 service", 6, kCold, kWarm, 1186)}, "WS6 service", false},
        {"a server started late, flat over its own span", {Series("server", 4, kWarm, kWarm, 0, 700)}, "server", true},
        {"a server started late that leaks in its own span", {Series("server", 4, kWarm, kLeaked, 1300, 700)}, "server",
         false},
        // Its baseline taken while most of the crowd's links were down.
        {"a server whose descriptors followed the workstations logged in again",
         {Series("server", 4, {60000, 541, 9, 0, 520}, {60000, 1027, 9, 0, 1008}, 900)}, "server", true},
        {"a server whose descriptors grew past its links", {Series("server", 4, {60000, 541, 9, 0, 520},
                                                                   {60000, 1027, 9, 0, 520}, 900)},
         "server", false},
    };
    for (const Case& c : cases) {
        const auto judged = ProcessSampler::JudgeSeries(c.series, 600, kLeastSpan, 0.10, true);
        bool found = false;
        for (const auto& growth : judged) {
            if (growth.label != c.judgedLabel) continue;
            found = true;
            EXPECT_TRUE(growth.judged) << c.what;
            EXPECT_EQ(growth.ok, c.ok) << c.what << ": " << growth.Describe();
        }
        EXPECT_TRUE(found) << c.what;
    }
}

TEST(ProcessSampler, AProcessThatLivedLessThanTheLeastSpanIsNotJudged) {
    const auto judged =
        ProcessSampler::JudgeSeries({Series("server", 4, kWarm, kLeaked, 1450, 1000)}, 600, kLeastSpan, 0.10, true);
    ASSERT_EQ(judged.size(), 1u);
    EXPECT_FALSE(judged[0].judged) << judged[0].Describe();
}
