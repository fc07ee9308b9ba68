// A kill at any step of publishing, deleting a frontend or moving the
// repository (within a volume and to a tmpfs) loses and abandons nothing:
// after the kill and the next start the database is whole, every recorded
// file is there with its digest, nothing lies in the repository that no row
// names, and the service serves the repository that holds the frontends. A
// spread sample of the points (each rename with the point after it); the
// bench bench_panel_kill_points runs every point.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "RepositoryKillSweep.h"

namespace {
struct SweepCase {
    const char* Name;
    RepositoryKillSweep::Operation Operation;
    int Spread;  // points spread evenly over the run, besides the renames
};

void PrintTo(const SweepCase& sweepCase, std::ostream* out) { *out << sweepCase.Name; }

class RepositoryKillPointTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(RepositoryKillPointTest, TheNextStartFindsEverythingWholeAndNothingAbandoned) {
    RepositoryKillSweep sweep(GetParam().Operation, KILL_POINT_LIBRARY, REPOSITORY_STEP_PROGRAM);
    bool skip = false;
    const std::string prepared = sweep.Prepare(&skip);
    if (skip) GTEST_SKIP() << prepared;
    ASSERT_EQ(prepared, "");
    std::string failure;
    const auto points = sweep.CountPoints(&failure);
    ASSERT_FALSE(points.empty()) << failure;
    for (int n : RepositoryKillSweep::Sample(points, GetParam().Spread))
        EXPECT_EQ(sweep.RunPoint(n, n % 2 == 0), "") << "of " << points.size() << " points";
}

INSTANTIATE_TEST_SUITE_P(
    Operations, RepositoryKillPointTest,
    ::testing::Values(SweepCase{"Publish", RepositoryKillSweep::Operation::Publish, 10},
                      SweepCase{"Delete", RepositoryKillSweep::Operation::Delete, 8},
                      SweepCase{"MoveWithinVolume", RepositoryKillSweep::Operation::MoveWithinVolume, 6},
                      SweepCase{"MoveAcrossVolumes", RepositoryKillSweep::Operation::MoveAcrossVolumes, 6}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.Name); });
}  // namespace
