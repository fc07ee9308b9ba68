#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HeapTrim.h"
#include "InProcessService.h"

namespace {
constexpr size_t MiB = size_t{1} << 20;
constexpr size_t KiB = size_t{1} << 10;
}  // namespace

// The heap is trimmed once a burst is over (the heap steady) and has
// left much free since the free bytes were lowest; never in the middle of
// the burst, and not again for pages a trim has already returned.
TEST(HeapTrim, TrimsOnceTheBurstHasLeftMuchFree) {
    struct Case {
        std::string what;
        std::vector<HeapTrim::Look> looks;
        std::vector<bool> trims;  // one per look
    };
    const std::vector<Case> cases = {
        {"the first look only takes the measure", {{10 * MiB, 8 * MiB}}, {false}},
        {"a burst over: the heap steady, 3 MiB came free",
         {{10 * MiB, 1 * MiB}, {30 * MiB, 1 * MiB}, {30 * MiB, 4 * MiB}, {30 * MiB, 4 * MiB}},
         {false, false, false, true}},
        {"in the middle of the burst nothing is trimmed",
         {{10 * MiB, 1 * MiB}, {20 * MiB, 4 * MiB}, {30 * MiB, 6 * MiB}},
         {false, false, false}},
        {"a storm: closing links free what new ones take, in use holds still",
         {{10 * MiB, 1 * MiB}, {10 * MiB, 3 * MiB}, {10 * MiB, 5 * MiB}, {10 * MiB, 2 * MiB}, {10 * MiB, 4 * MiB}},
         {false, false, false, false, false}},
        {"too little came free",
         {{10 * MiB, 1 * MiB}, {10 * MiB, 1 * MiB + 900 * KiB}, {10 * MiB, 1 * MiB + 900 * KiB}},
         {false, false, false}},
        {"moving by less than the steady bound counts as steady",
         {{10 * MiB, 1 * MiB}, {10 * MiB + 100 * KiB, 3 * MiB}, {10 * MiB + 200 * KiB, 3 * MiB + 100 * KiB}},
         {false, false, true}},
        {"pages already returned do not count again",
         {{10 * MiB, 1 * MiB}, {10 * MiB, 3 * MiB}, {10 * MiB, 3 * MiB}, {10 * MiB, 3 * MiB},
          {10 * MiB, 3 * MiB + 512 * KiB}, {10 * MiB, 3 * MiB + 512 * KiB}},
         {false, false, true, false, false, false}},
        {"free taken again and freed again counts from its lowest",
         {{10 * MiB, 1 * MiB}, {10 * MiB, 3 * MiB}, {10 * MiB, 3 * MiB}, {12 * MiB, 1 * MiB},
          {12 * MiB, 2 * MiB + 100 * KiB}, {12 * MiB, 2 * MiB + 100 * KiB}},
         {false, false, true, false, false, true}},
    };
    for (const Case& c : cases) {
        HeapTrim trim;
        for (size_t i = 0; i < c.looks.size(); ++i)
            EXPECT_EQ(trim.Observe(c.looks[i]), c.trims[i]) << c.what << ", look " << i;
    }
}

// Looks grow further apart while the heap holds still, and come back to
// their pace as soon as it moves.
TEST(HeapTrim, LooksGrowApartWhileTheHeapHoldsStill) {
    struct Case {
        int lastMs;
        bool moved;
        int nextMs;
    };
    const std::vector<Case> cases = {
        {HeapTrim::CheckIntervalMs, false, 2 * HeapTrim::CheckIntervalMs},
        {4000, false, HeapTrim::IdleIntervalMs},
        {HeapTrim::IdleIntervalMs, false, HeapTrim::IdleIntervalMs},
        {HeapTrim::IdleIntervalMs, true, HeapTrim::CheckIntervalMs},
        {HeapTrim::CheckIntervalMs, true, HeapTrim::CheckIntervalMs},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeapTrim::NextIntervalMs(c.lastMs, c.moved), c.nextMs) << c.lastMs << (c.moved ? " moved" : " still");
}

// The heap is looked at only while the loop thread has been mostly idle;
// time spent waiting for a processor on a loaded machine is not idleness.
TEST(HeapTrim, NoLookWhileTheLoopIsBusy) {
    struct Case {
        int64_t cpuUs, wallUs, waitedUs;
        bool busy;
    };
    const std::vector<Case> cases = {
        {0, 250000, 0, false},      {62000, 250000, 0, false}, {62500, 250000, 0, false},
        {62501, 250000, 0, true},   {250000, 250000, 0, true}, {300000, 250000, 0, true},  // threads' clocks may run ahead
        {1000, 2000, 0, true},      {0, 0, 0, false},
        // A storm on a loaded host: working whenever it had a processor.
        {50000, 250000, 200000, true}, {30000, 250000, 150000, true},
        // Idle for most of what it could have run: a look.
        {20000, 250000, 150000, false}, {0, 250000, 250000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeapTrim::LoopBusy(c.cpuUs, c.wallUs, c.waitedUs), c.busy)
            << c.cpuUs << " us of " << c.wallUs << ", waited " << c.waitedUs;
}

// Once a burst is over the service lets its database's page cache go with
// the heap's free pages: the next pass reads again the pages it needs.
TEST_F(InProcessService, TheDatabasesPageCacheGoesWithTheHeapsTrim) {
    // Blocks that the heap's looks see taken, then freed as at a burst's end:
    // a trim is due once the heap holds still.
    auto burst = std::make_unique<std::vector<std::vector<char>>>(8192, std::vector<char>(512, 'x'));
    PumpedPeer peer;
    ASSERT_TRUE(peer.Connect(m_port));
    ASSERT_TRUE(peer.Login(Probe::WorkstationInfo{}));
    for (const std::string& table : Globals::Database()->TableNames())
        Globals::ForEachRow("SELECT * FROM [" + table + "]", [](const std::vector<Jet::Value>&) {});
    const int64_t filled = Globals::Database()->CacheBytes();
    ASSERT_GT(filled, int64_t{64 * 1024});
    PumpFor(std::chrono::milliseconds(4 * HeapTrim::CheckIntervalMs));
    const long trims = HeapTrim::TrimCount();
    burst.reset();
    ASSERT_TRUE(PumpUntil([&] { return HeapTrim::TrimCount() > trims; }, std::chrono::seconds(20)));
    EXPECT_LT(Globals::Database()->CacheBytes(), filled / 4) << "filled " << filled;
}
