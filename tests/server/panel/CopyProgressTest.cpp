// The percentage, the estimate and how often a run shows them, on an
// injected clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "CopyFileLayer.h"
#include "CopyFilesRun.h"
#include "CopyProgress.h"
#include "CopyTestFiles.h"

namespace {

TEST(CopyProgressTest, ThePercentageRoundsHalvesToEvenAndStopsAt100) {
    struct Row {
        int64_t done, total;
        int32_t percent;
    };
    // A zero total gives 0 even with bytes done, so an empty copy divides by nothing. Exact halves
    // go to the even neighbour: 3/200 is 1.5 and 5/200 is 2.5, and both give 2, while 7/200 is 3.5
    // and gives 4. In the last row, 100 times 2^60 would not fit in an int64_t, so the percentage
    // cannot be had by multiplying first in that type.
    for (const Row& row : {Row{0, 0, 0}, Row{5, 0, 0}, Row{0, 10, 0}, Row{1, 200, 0}, Row{3, 200, 2},
                           Row{5, 200, 2}, Row{7, 200, 4}, Row{1, 3, 33}, Row{2, 3, 67}, Row{199, 200, 100},
                           Row{10, 10, 100}, Row{15, 10, 100}, Row{int64_t{1} << 60, (int64_t{1} << 61) + 1, 50}}) {
        EXPECT_EQ(CopyProgress::Percent(row.done, row.total), row.percent) << row.done << "/" << row.total;
    }
}

TEST(CopyProgressTest, TheEstimateRoundsBySize) {
    // The step grows with the size of the estimate: 2 goes to 5 and 118 to 120 in steps of five
    // seconds, 122 to 120 and 150 to 180 in whole minutes. From 3541 on the result is in whole
    // hours. The change from one hour to two lies between 5199 and 5200, earlier than the midpoint
    // of 5400.
    const std::vector<std::pair<int64_t, int64_t>> rows = {{0, 0},       {1, 0},       {2, 5},       {118, 120},
                                                           {121, 120},   {3540, 3540}, {3541, 3600}, {5200, 7200},
                                                           {122, 120},   {150, 180},   {5199, 3600}};
    for (const auto& [seconds, shown] : rows) EXPECT_EQ(CopyProgress::RoundEstimate(seconds), shown) << seconds;
    EXPECT_EQ(CopyProgress::RemainingText(120), "2 minutes remaining...");
}

TEST(CopyProgressTest, TheSecondsRemainingFollowTheRateSoFar) {
    EXPECT_EQ(CopyProgress::SecondsRemaining(1000, 3000, 10000), 20);  // 0.1 bytes/ms, 2000 bytes left
    EXPECT_EQ(CopyProgress::SecondsRemaining(3000, 3000, 10000), 0);
    EXPECT_EQ(CopyProgress::SecondsRemaining(4000, 3000, 10000), 0);  // a grown file: never negative
    // No value means the rate gives no usable estimate, which callers must keep apart from 0, the
    // answer when nothing is left.
    EXPECT_EQ(CopyProgress::SecondsRemaining(1, 3000, 100000), std::nullopt);  // too slow to measure
}

TEST(CopyProgressTest, NoEstimateBeforeFiveSecondsOfCopying) {
    CopyProgress progress;
    progress.StartCopying(1000);
    EXPECT_FALSE(progress.Update(6000, 50, 100).Remaining);
    // Copying began at 1000, so 6000 is exactly five seconds in and still too early, and 6001 is
    // the first moment that counts. 50 bytes in 5001 ms leave 50 bytes for another 5001 ms, which
    // rounds to 5 seconds.
    const CopyProgress::Change change = progress.Update(6001, 50, 100);
    ASSERT_TRUE(change.Remaining);
    EXPECT_EQ(*change.Remaining, "5 seconds remaining...");
    EXPECT_FALSE(progress.Update(6002, 50, 100).Remaining) << "an unchanged estimate is handed on again";
}

// Each read of the run's file layer moves the injected clock on.
class ClockedReads : public CopyFileLayer {
public:
    // The clock is held by reference, so the time moved on here is the same variable that the
    // run's clock callback returns.
    ClockedReads(int64_t& now, int64_t step) : m_now(now), m_step(step) {}
    void SetStep(int64_t step) { m_step = step; }
    // The order matters: the time passes first, then OnRead may change the file, and only then are
    // bytes fetched, so this same read already sees what OnRead appended. A read that finds the
    // end of a file costs a step as well.
    ssize_t Read(int fd, void* buffer, size_t size) override {
        m_now += m_step;
        if (OnRead) OnRead();
        return CopyFileLayer::Read(fd, buffer, size);
    }
    std::function<void()> OnRead;

private:
    int64_t& m_now;
    int64_t m_step;
};

class CopyRunProgressTest : public ::testing::Test {
protected:
    struct Shown {
        int64_t at;
        std::string what;
    };
    // Puts the run on the fixture's clock and file layer and records what it shows. Tests choose
    // the step and write their files afterwards, before they load the run.
    void SetUp() override {
        run.SetClock([this] { return now; });
        run.SetFileLayer(&layer);
        run.SetEventPump([this] { shown.push_back({now, "pump"}); });
        // The first callback of the view stays empty. Bar and label go both into a list of their
        // own, for comparing neighbours, and into shown, which keeps the time and the order across
        // all the callbacks.
        run.SetView({{},
                     [this](int32_t percent) {
                         percents.push_back(percent);
                         shown.push_back({now, "bar"});
                     },
                     [this](const std::string& text) {
                         remaining.push_back(text);
                         shown.push_back({now, "label"});
                     }});
    }
    // 80 blocks of 64 KiB in four files: 84 reads with the four at their ends.
    void MakeFiles() {
        for (int i = 0; i < 4; ++i) files.Write("src/" + std::to_string(i) + ".bin", std::string(20 * 65536, 'x'));
    }

    CopyTestFiles files;
    CopyFilesRun run;
    int64_t now = 1000;
    ClockedReads layer{now, 30};
    std::vector<Shown> shown;
    std::vector<int32_t> percents;
    std::vector<std::string> remaining;
};

TEST_F(CopyRunProgressTest, BarAndLabelAreWrittenAtMostOncePer100msAndOnlyWhenTheyChange) {
    MakeFiles();
    // 84 reads of 70 ms make 5880 ms, just past the five seconds before which no estimate is
    // given.
    layer.SetStep(70);  // 5.9 s in all: the estimate shows at the end
    run.LoadSingleDestination({files / "src"}, files / "dst", false, false);
    ASSERT_TRUE(run.Run());
    // The last refresh may come up to 100 ms before the end.
    ASSERT_FALSE(percents.empty());
    // One block is 1.25 percent of the 80, so a few blocks copied after the last refresh still
    // leave the bar at 95 or more.
    EXPECT_GE(percents.back(), 95);
    ASSERT_FALSE(remaining.empty());
    for (size_t i = 1; i < percents.size(); ++i) EXPECT_NE(percents[i], percents[i - 1]);
    for (size_t i = 1; i < remaining.size(); ++i) EXPECT_NE(remaining[i], remaining[i - 1]);
    // Far enough back that the first pump, at 1000 or later, passes the check on the gap.
    int64_t lastPump = -1000;
    for (const Shown& item : shown) {
        // Only the pumps measure the pace, because bar and label are also left out when their
        // value has not changed.
        if (item.what != "pump") continue;
        EXPECT_GT(item.at - lastPump, 100) << "pumped again after " << item.at - lastPump << " ms";
        lastPump = item.at;
    }
}

TEST_F(CopyRunProgressTest, ARunShorterThanFiveSecondsShowsNoEstimate) {
    MakeFiles();
    // 84 reads of 55 ms make 4620 ms, which stays below the five seconds while leaving time for
    // many refreshes of the bar.
    layer.SetStep(55);  // 4.6 s in all
    run.LoadSingleDestination({files / "src"}, files / "dst", false, false);
    ASSERT_TRUE(run.Run());
    EXPECT_TRUE(remaining.empty());
    EXPECT_FALSE(percents.empty());
}

TEST_F(CopyRunProgressTest, AManyToManyRunMovesTheBar) {
    MakeFiles();
    std::vector<std::string> sources, destinations;
    for (int i = 0; i < 4; ++i) {
        sources.push_back(files / ("src/" + std::to_string(i) + ".bin"));
        destinations.push_back(files / ("dst/" + std::to_string(i) + ".bin"));
    }
    sources.push_back(files / "src/missing.bin");  // counts 0, fails at its entry
    destinations.push_back(files / "dst/missing.bin");
    // A missing source does not make the loading fail. It shows in the result of Run and in
    // Failure, and the total below is that of the four real files alone.
    ASSERT_TRUE(run.LoadManyDestinations(sources, destinations, false, false));
    EXPECT_FALSE(run.Run());
    EXPECT_EQ(run.TotalBytes(), 80 * 65536);
    EXPECT_EQ(run.Failure().SourcePath, files / "src/missing.bin");
    ASSERT_GE(percents.size(), 3u);
    EXPECT_GE(percents.back(), 95);
}

TEST_F(CopyRunProgressTest, AFileThatGrowsWhileItIsCopiedNeverShowsMoreThan100) {
    files.Write("src/growing.bin", std::string(4 * 65536, 'g'));
    const std::string path = files / "src/growing.bin";
    int reads = 0;
    // Each read takes longer than the 100 ms between refreshes, so the bar gets a chance to pass
    // 100 while the file grows.
    layer.SetStep(150);
    layer.OnRead = [path, &reads] {
        // Reads one to four each append a block before they fetch their own, so the file ends at
        // eight blocks although four were counted at loading.
        if (++reads > 4) return;  // four blocks more than the total
        FILE* grow = ::fopen(path.c_str(), "ab");
        if (!grow) return;
        const std::string more(65536, 'm');
        ::fwrite(more.data(), 1, more.size(), grow);
        ::fclose(grow);
    };
    run.LoadSingleDestination({path}, files / "dst/growing.bin", false, false);
    ASSERT_TRUE(run.Run());
    // Eight blocks done of a total of four would be 200 percent. The byte counts keep the real
    // figures and only the percentage is capped.
    EXPECT_GT(run.DoneBytes(), run.TotalBytes());
    for (const int32_t percent : percents) EXPECT_LE(percent, 100);
    ASSERT_EQ(run.CopiedFiles().size(), 1u);
    const CopiedFile& copied = run.CopiedFiles().front();
    EXPECT_EQ(copied.BytesWritten, 8 * 65536);
    EXPECT_EQ(copied.SourceBefore.Size, 4 * 65536);
    EXPECT_EQ(copied.SourceAfter.Size, 8 * 65536);
    EXPECT_EQ(files.Info("dst/growing.bin").st_size, 8 * 65536);
}

}  // namespace
