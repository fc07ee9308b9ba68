// The bound grid on the panel repository (offscreen, in process):
//  - the activity log's statement without its limit (1,000,000 rows) bound to
//    a grid showing 30 rows: the time from the bind call to the end of the
//    grid's first paint, and the growth of the resident memory;
//  - 20,000 users sorted by their Last Seen date with a header click: the
//    time from the click to the end of the next paint.
// One untimed run first (warm cache), then the median of five. Prints the
// figures and the machine's load.
#include <QApplication>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BoundGrid.h"
#include "GridControl.h"
#include "PanelBench.h"
#include "bench/ProcessFigures.h"

namespace {
using Bench::LoadAverage;
using Bench::Median;
constexpr int Runs = 5;
constexpr int RowsShown = 30;

const char* const LogStatement =
    "SELECT ActivityLog.*, Frontends.FrontendName, Users.WindowsUsername AS UserName, "
    "Workstations.ComputerName AS WorkstationName FROM ((ActivityLog LEFT JOIN Frontends ON "
    "ActivityLog.FrontendID = Frontends.FrontendID) LEFT JOIN Users ON ActivityLog.UserID = Users.UserID) "
    "LEFT JOIN Workstations ON ActivityLog.WorkstationID = Workstations.WorkstationID ORDER BY LogEntryId DESC";

double Milliseconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The log page's grid: its columns as the window has them.
void AddLogColumns(GridControl& grid, BoundGrid& bound) {
    const std::vector<std::pair<const char*, const char*>> columns = {
        {"Timestamp", "LogTimeStamp"},     {"Text", "LogText"},
        {"LogEntryID", "LogEntryID"},      {"FrontendName", "FrontendName"},
        {"WorkstationName", "WorkstationName"}, {"UserName", "UserName"}};
    for (size_t i = 0; i < columns.size(); ++i) {
        grid.AddColumn(columns[i].first, columns[i].first);
        bound.BindColumn(static_cast<int32_t>(i + 1), columns[i].second);
    }
    grid.Column(3).Visible(false);
    bound.KeyColumn(3);
}

// The users page's grid, with its supplied columns.
void AddUserColumns(GridControl& grid, BoundGrid& bound) {
    grid.AddColumn("Username", "Username");
    grid.AddColumn("ID", "ID").Visible(false);
    grid.AddColumn("Domain", "Domain");
    grid.AddColumn("FullName", "Full Name");
    grid.AddColumn("LastWorkstation", "Last Workstation");
    grid.AddColumn("LastSeen", "Last Seen");
    bound.SupplyColumn(1);
    bound.BindColumn(2, "UserID");
    bound.SupplyColumn(3);
    bound.BindColumn(4, "FullName");
    bound.BindColumn(5, "ComputerName");
    bound.BindColumn(6, "LastTimeSeen");
    bound.KeyColumn(2);
    bound.On().FetchData = [](const Variant& key, int32_t column) {
        return Variant(column == 1 ? "user" + key.ToString() : std::string("DOMAIN"));
    };
    grid.Column(6).SortAs(GridColumn::SortType::Date);
    grid.HeaderClickSorts(true);
}

void SizeForRows(GridControl& grid, int rows) {
    grid.resize(900, 400);
    grid.show();
    QApplication::processEvents();
    QTreeView* view = grid.View();
    const int rowHeight = std::max(1, view->sizeHintForRow(0) > 0 ? view->sizeHintForRow(0) : view->fontMetrics().height() + 4);
    const int chrome = grid.height() - view->viewport()->height();
    grid.resize(900, chrome + rows * rowHeight);
    QApplication::processEvents();
}

int RowsVisible(const QTreeView& view) {
    const QModelIndex last = view.indexAt(QPoint(1, view.viewport()->height() - 1));
    return (last.isValid() ? last.row() : view.model()->rowCount() - 1) + 1;
}
}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QTemporaryDir folder;
    const std::string path = folder.path().toStdString() + "/Frontends.mdb";
    const double madeIn = Bench::MakePanelRepository(path, std::string(TESSALY_BENCH_BIN_DIR) + "/QAVServerTemplate.mdb");
    std::printf("panel repository made in %.1f s\n", madeIn);

    // The log: bind and first paint.
    GridControl logGrid;
    BoundGrid logBound(logGrid);
    AddLogColumns(logGrid, logBound);
    logBound.Bind(path, "SELECT * FROM ActivityLog WHERE LogEntryID = 1");  // the rows need a height to size by
    SizeForRows(logGrid, RowsShown);
    logBound.Release();
    std::vector<double> bindTimes;
    long rssGrowthKiB = 0;
    for (int run = 0; run <= Runs; ++run) {
        logBound.Release();
        QApplication::processEvents();
        const long rssBefore = Bench::ProcessRssKiB(::getpid());
        const double ms = Milliseconds([&] {
            logBound.Bind(path, LogStatement);
            logGrid.View()->viewport()->repaint();
        });
        if (run == 0) {
            rssGrowthKiB = Bench::ProcessRssKiB(::getpid()) - rssBefore;  // the first binding's growth
            std::printf("log rows bound: %d, rows shown: %d\n", logBound.RecordCount(), RowsVisible(*logGrid.View()));
            continue;
        }
        bindTimes.push_back(ms);
    }
    std::printf("log bound to first paint: median %.0f ms of %d (limit 1000 ms); RSS growth %.1f MiB (limit 64 MiB)\n",
                Median(bindTimes), Runs, rssGrowthKiB / 1024.0);
    logBound.Release();

    // The users: a header click sorting by Last Seen.
    GridControl userGrid;
    BoundGrid userBound(userGrid);
    AddUserColumns(userGrid, userBound);
    userBound.Bind(path, "SELECT Users.*, Workstations.ComputerName FROM Users LEFT JOIN Workstations ON "
                         "Users.LastWorkstationID = Workstations.WorkstationID");
    SizeForRows(userGrid, RowsShown);
    QHeaderView* header = userGrid.View()->header();
    const int section = 5;
    const QPoint middle(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    std::vector<double> sortTimes;
    for (int run = 0; run <= Runs; ++run) {
        const double ms = Milliseconds([&] {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
            userGrid.View()->viewport()->repaint();
        });
        if (run > 0) sortTimes.push_back(ms);
    }
    std::printf("users sorted: %d rows by %s; first row now %s\n", userBound.RecordCount(),
                userGrid.SortDirection() == GridControl::SortOrder::Ascending ? "ascending date" : "descending date",
                userGrid.Value(1, 6).ToString().c_str());
    std::printf("header click to next paint, 20,000 users by date: median %.0f ms of %d (limit 200 ms)\n",
                Median(sortTimes), Runs);
    std::printf("machine load (1, 5, 15 min): %s\n", LoadAverage().c_str());
    return 0;
}
