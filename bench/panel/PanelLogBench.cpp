// The control panel's Activity Log page over the panel repository
// (1,000,000 log rows), in process and offscreen, with no server service
// installed:
//  - an idle status tick (the Service menu and the log's marker, no new
//    entry): mean CPU time over 100 ticks (limit 1 ms);
//  - with "Limit to last 100 entries": one new entry, from AddLogEntry's
//    return to the end of the next tick's UpdateLog (limit 20 ms);
//  - limit off: UpdateLog(True) from the call to the end of the grid's next
//    paint (limit 1 s); one new entry as above (limit 50 ms); the resident
//    memory above the limited view (limit 64 MiB).
// One untimed run first (warm cache), then the median of five. Prints the
// figures and the machine's load.
#include <time.h>

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServerActivityLog.h"
#include "GlobalsServerRepository.h"
#include "GridControl.h"
#include "PanelBench.h"
#include "ProgramHooks.h"
#include "frmServerMain.h"

namespace {
using Bench::Clock;
using Bench::LoadAverage;
using Bench::Median;
using Bench::MillisecondsSince;
constexpr int Runs = 5;
constexpr int IdleTicks = 100;

double CpuMilliseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The process's resident memory (VmRSS), in KiB.
long RssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

struct LogFigures {
    double idleTickCpu = 0;  // mean, ms
    double newEntryLimited = 0;
    double forcedUnlimitedToPaint = 0;
    double newEntryUnlimited = 0;
    double rssAboveLimitedMiB = 0;
};

// A tick as the status timer runs it: the Service menu, then the log.
void Tick(frmServerMain& window) { window.UpdateServiceAndLog(false); }

double NewEntryToUpdated(frmServerMain& window, int n) {
    GlobalsServer::AddLogEntry("Bench entry " + std::to_string(n), 0, 0, 0, 0);
    const auto start = Clock::now();
    Tick(window);
    return MillisecondsSince(start);
}

LogFigures OneRun(int run) {
    LogFigures figures;
    auto* window = new frmServerMain;
    window->Load();
    window->tabMain->setCurrentIndex(frmServerMain::TabActivityLog);
    window->show();
    QApplication::processEvents();
    window->chkLimitLogEntries->setChecked(true);
    window->UpdateLog(true);
    QApplication::processEvents();

    const int32_t queries = window->LogQueryCount();
    const double cpuStart = CpuMilliseconds();
    for (int i = 0; i < IdleTicks; ++i) Tick(*window);
    figures.idleTickCpu = (CpuMilliseconds() - cpuStart) / IdleTicks;
    if (window->LogQueryCount() != queries) std::printf("idle ticks queried the log\n");

    figures.newEntryLimited = NewEntryToUpdated(*window, run * 10 + 1);
    window->grdLog->repaint();
    const long limitedRss = RssKiB();

    window->chkLimitLogEntries->setChecked(false);
    const auto forced = Clock::now();
    window->UpdateLog(true);
    window->grdLog->repaint();  // the grid's next paint, done at once
    figures.forcedUnlimitedToPaint = MillisecondsSince(forced);
    figures.newEntryUnlimited = NewEntryToUpdated(*window, run * 10 + 2);
    window->grdLog->repaint();
    figures.rssAboveLimitedMiB = static_cast<double>(RssKiB() - limitedRss) / 1024.0;

    QPointer<frmServerMain> alive(window);
    window->close();
    while (alive) QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return figures;
}

const char* Verdict(double value, double limit) { return value <= limit ? "ok" : "OVER"; }
}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QTemporaryDir folder;
    const std::string root = folder.path().toStdString();
    ::setenv("TESSALY_SERVER_PORT", "1", 1);  // a root without the server service
    // Kept beside the bench when asked, to see why a run ended.
    const char* keepLog = std::getenv("PANEL_LOG_BENCH_LOG");
    Bench::PreparePanelRepository(root, keepLog ? std::string(keepLog) : root + "/panel.log");

    std::vector<double> idle, limited, forced, unlimited, rss;
    for (int run = 0; run <= Runs; ++run) {
        const LogFigures f = OneRun(run);
        if (run == 0) continue;  // warms the cache
        idle.push_back(f.idleTickCpu);
        limited.push_back(f.newEntryLimited);
        forced.push_back(f.forcedUnlimitedToPaint);
        unlimited.push_back(f.newEntryUnlimited);
        rss.push_back(f.rssAboveLimitedMiB);
    }
    std::printf("idle tick, mean CPU over %d ticks:       %8.3f ms (limit 1 ms) %s\n", IdleTicks, Median(idle),
                Verdict(Median(idle), 1));
    std::printf("new entry to updated, limited:           %8.1f ms (limit 20 ms) %s\n", Median(limited),
                Verdict(Median(limited), 20));
    std::printf("forced read to painted, limit off:       %8.1f ms (limit 1000 ms) %s\n", Median(forced),
                Verdict(Median(forced), 1000));
    std::printf("new entry to updated, limit off:         %8.1f ms (limit 50 ms) %s\n", Median(unlimited),
                Verdict(Median(unlimited), 50));
    std::printf("resident memory above the limited view:  %8.1f MiB (limit 64 MiB) %s\n", Median(rss),
                Verdict(Median(rss), 64));
    std::printf("load average: %s\n", LoadAverage().c_str());
    Globals::CloseDatabase();
    return 0;
}
