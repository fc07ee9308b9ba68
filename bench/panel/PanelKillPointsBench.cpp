// Every kill point of the panel's repository operations: publishing a
// version, deleting a frontend, moving the repository within its volume and
// to a tmpfs (as root; skipped otherwise). For each operation the run is
// counted, then killed before each of its points in turn, started again (the
// real service first at every other point of a move) and audited as the
// tests audit their sample (server/panel/RepositoryKillSweep.h). Prints, per
// operation, the points, how many came out whole and each one that did not.
//
// Each operation works on a machine root of its own under the temporary
// folder, removed at its end (the tmpfs unmounted first).
//
// Usage: bench_panel_kill_points [publish|delete|move|move-tmpfs ...] (default: all)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/panel/RepositoryKillSweep.h"

namespace {
int Sweep(const std::string& name, RepositoryKillSweep::Operation operation) {
    const auto start = std::chrono::steady_clock::now();
    RepositoryKillSweep sweep(operation, TESSALY_KILL_POINT_LIBRARY, TESSALY_REPOSITORY_STEP);
    bool skip = false;
    const std::string prepared = sweep.Prepare(&skip);
    if (!prepared.empty()) {
        std::printf("%-11s %s: %s\n", name.c_str(), skip ? "skipped" : "failed", prepared.c_str());
        return skip ? 0 : 1;
    }
    std::string failure;
    const auto points = sweep.CountPoints(&failure);
    if (points.empty()) {
        std::printf("%-11s failed: the operation did not run: %s\n", name.c_str(), failure.c_str());
        return 1;
    }
    int clean = 0;
    std::vector<std::string> faults;
    for (const auto& point : points) {
        const std::string verdict = sweep.RunPoint(point.Number, point.Number % 2 == 0);
        if (verdict.empty()) ++clean;
        else faults.push_back(verdict);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-11s %4zu points, %4d clean, %4zu faulty (%.1f s)\n", name.c_str(), points.size(), clean,
                faults.size(), seconds);
    for (const std::string& fault : faults) std::printf("    %s\n", fault.c_str());
    return faults.empty() ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
    const std::map<std::string, RepositoryKillSweep::Operation> operations{
        {"publish", RepositoryKillSweep::Operation::Publish},
        {"delete", RepositoryKillSweep::Operation::Delete},
        {"move", RepositoryKillSweep::Operation::MoveWithinVolume},
        {"move-tmpfs", RepositoryKillSweep::Operation::MoveAcrossVolumes}};
    std::vector<std::string> chosen(argv + 1, argv + argc);
    if (chosen.empty()) chosen = {"publish", "delete", "move", "move-tmpfs"};
    try {
        ::setenv("TESSALY_BIN_DIR", TESSALY_BENCH_BIN_DIR, 0);
        int status = 0;
        for (const std::string& name : chosen) {
            const auto found = operations.find(name);
            if (found == operations.end()) {
                std::fprintf(stderr, "usage: bench_panel_kill_points [publish|delete|move|move-tmpfs ...]\n");
                return 2;
            }
            status |= Sweep(name, found->second);
        }
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench: %s\n", error.what());
        return 1;
    }
}
