// Large lists of the control library, offscreen:
//   - LongVectorList with 20,000 identifiers: Load, writing 10,000 of them as
//     SelectedItemValues, reading them back;
//   - GridModule on a grid of 50,000 rows with 5,000 selected: GetGridState,
//     the reload, SetGridState.
// Prints the time of each step.
//
// Usage: bench_lists [rounds, default 3]

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "GridControl.h"
#include "GridModule.h"
#include "LongVectorList.h"

namespace {

// Runs the step once on the calling thread and returns its wall time; work the step leaves to the
// event loop falls outside the figure.
double Milliseconds(const std::function<void()>& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void CheckList(int round) {
    constexpr int32_t kIds = 20000;
    LongVectorList list;
    list.LookupName = [](int32_t, int32_t id, std::string& name) { name = "user " + std::to_string(id); };
    list.resize(300, 400);
    list.show();
    LongVector all, half;
    for (int32_t id = 1; id <= kIds; ++id) {
        // Identifiers run 3, 6, ... 60000, so none equals its position; half takes those of even
        // id: 6, 12, ... 60000, 10,000 in all.
        all.Add(id * 3);
        if (id % 2 == 0) half.Add(id * 3);
    }
    LongVector back;
    const double load = Milliseconds([&] { list.Load(all); });
    const double write = Milliseconds([&] { list.SelectedItemValues(half); });
    // The count read back is printed beside the count written, so a lost selection shows in the
    // output.
    const double read = Milliseconds([&] { back = list.SelectedItemValues(); });
    QApplication::processEvents();
    std::printf("round %d  LongVectorList %d ids: Load %.1f ms, write %d selected %.1f ms, read back %.1f ms (%d)\n",
                round, kIds, load, half.Count(), write, read, back.Count());
}

void GridStateRoundTrip(int round) {
    constexpr int32_t kRows = 50000;
    constexpr int32_t kSelected = 5000;
    GridControl grid;
    grid.AddColumn("ID", "ID");
    grid.AddColumn("Name", "Name");
    // ReadRow captures this by reference, so changing it renumbers the rows without a new
    // callback.
    int32_t offset = 0;  // the reload puts a few new rows in front
    grid.On().ReadRow = [&](int32_t item, std::vector<Variant>& values) {
        // With offset 7, item 1 gets ID -6 and item 8 gets ID 1.
        values[0] = Variant(item - offset);
        values[1] = Variant("row " + std::to_string(item));
    };
    grid.resize(400, 500);
    grid.show();
    grid.ItemCount(kRows);
    std::vector<int32_t> rows;
    // Every tenth row: 1, 11, ... 49991.
    for (int32_t n = 0; n < kSelected; ++n) rows.push_back(1 + n * (kRows / kSelected));
    grid.SelectRows(rows);
    // The current row is the middle of the selection: rows[2500], which is 25001.
    grid.Row(rows[kSelected / 2]);
    // Handles the events pending from showing and filling the grid before the timing starts.
    QApplication::processEvents();

    GridState state;
    const double get = Milliseconds([&] { state = GridModule::GetGridState(grid, 1, 0); });
    const double reload = Milliseconds([&] {
        // Set before ItemCount, so rows read from then on carry the shifted IDs.
        offset = 7;
        grid.ItemCount(kRows + offset);
    });
    // The IDs selected before now sit seven items further down, 25001 at item 25008.
    const double set = Milliseconds([&] { GridModule::SetGridState(grid, state); });
    std::printf("round %d  GridModule %d rows, %d selected: GetGridState %.1f ms, reload %.1f ms, SetGridState %.1f ms "
                "(%zu selected again)\n",
                round, kRows, kSelected, get, reload, set, grid.SelectedRows().size());
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // Text that is not a number gives 0, and no round runs.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    for (int round = 1; round <= rounds; ++round) {
        CheckList(round);
        GridStateRoundTrip(round);
    }
    return 0;
}
