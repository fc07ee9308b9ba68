// The control panel's Users and Workstations pages over the panel repository
// (10,000 workstations, 20,000 users), in process and offscreen, with a
// scripted service end reporting 1,000 workstations and 3,000 users on line:
//  - one 5-s tick (both lists re-read, the status strip), from the timer's
//    call to its return: CPU (limit 150 ms) and wall time, against the stock
//    sqlite3 shell running the two lists' queries in one process, start
//    included (limit 3 x that);
//  - grouping the users by domain, from the click to its return and to the
//    list's next paint (limit 300 ms);
//  - whether a tick keeps each list's current row and scroll position.
// One untimed run first (warm cache), then the median of five. Prints the
// figures and the machine's load.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CurrentRow.h"
#include "GlobalsDatabase.h"
#include "GlobalsServerRepository.h"
#include "GridControl.h"
#include "PanelBench.h"
#include "PanelBenchWindow.h"
#include "PanelRecordSources.h"
#include "ServicePaths.h"
#include "SocketServer.h"
#include "UtilMessage.h"
#include "frmServerMain.h"

extern char** environ;

namespace {
using Bench::Clock;
using Bench::LoadAverage;
using Bench::Median;
using Bench::MillisecondsSince;
using Bench::Spin;
using Bench::NextPaint;
using Bench::ScriptedService;
constexpr int Runs = 5;
constexpr int OnlineWorkstations = 1000;
constexpr int UsersEach = 3;

double ProcessCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double ChildrenCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Workstations 1 to 1,000 on line, each with three users (users 1 to 3,000).
void ReportOnline(ScriptedService& service) {
    for (int ws = 1; ws <= OnlineWorkstations; ++ws) {
        const std::string id = std::to_string(ws);
        service.Send("WORKSTATION_CONNECT", {id, id, "{" + std::to_string(100000000 + ws) + "}", "PC-" + id,
                                             "DOMAIN" + std::to_string(ws % 5), "fixed:SRV1"});
        for (int h = 1; h <= UsersEach; ++h) {
            const int user = (ws - 1) * UsersEach + h;
            service.Send("HELPER_CONNECT", {id, std::to_string(h), "60000", std::to_string(user),
                                            "DOMAIN" + std::to_string(user % 5) + "\\user" + std::to_string(user),
                                            "User Number " + std::to_string(user)});
        }
    }
}

// The stock shell running both queries once, start included: wall and CPU ms.
struct ShellRun {
    double wallMs = -1, cpuMs = -1;
};
ShellRun RunShell(const std::string& database) {
    const std::string load = std::string(".load ") + TESSALY_BENCH_BIN_DIR + "/TessalyCollation.so";
    const std::string sql = PanelRecordSources::Users() + "; " + PanelRecordSources::Workstations() + ";";
    std::vector<std::string> args = {"sqlite3", "-cmd", load, database, sql};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ShellRun run;
    const double cpuBefore = ChildrenCpuMs();
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            run.wallMs = MillisecondsSince(start);
            run.cpuMs = ChildrenCpuMs() - cpuBefore;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// A list's current row (by its key) and scroll position.
struct ListPlace {
    std::string key;
    int scroll = 0;
    bool operator==(const ListPlace& other) const { return key == other.key && scroll == other.scroll; }
};
ListPlace PlaceOf(GridControl& grid) {
    const int32_t row = CurrentRow::Of(grid);
    return {row > 0 ? grid.Value(row, 1).ToString() : std::string("<none>"),
            grid.View()->verticalScrollBar()->value()};
}
// Puts the current row in the middle of the list and scrolls it into view.
void PlaceInMiddle(GridControl& grid) {
    const int32_t row = grid.RowCount() / 2;
    CurrentRow::Set(grid, row);
    grid.View()->scrollTo(grid.View()->currentIndex(), QAbstractItemView::PositionAtCenter);
    QApplication::processEvents();
}
}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QTemporaryDir folder;
    const std::string root = folder.path().toStdString();
    const std::string database = Bench::PreparePanelRepository(root, root + "/panel.log");
    Globals::Hooks().NameProgram("Server");
    Globals::InitializeDatabase();

    ScriptedService service;
    ::setenv("TESSALY_SERVER_PORT", std::to_string(service.Port()).c_str(), 1);
    std::filesystem::create_directories(Svc::RunFolder());
    std::ofstream(Svc::PidFilePath("QAVServer")) << ::getpid() << "\n";

    auto* window = new frmServerMain;
    window->Load();
    window->resize(frmServerMain::StartWidth, frmServerMain::StartHeight);
    window->show();
    window->tabMain->setCurrentIndex(frmServerMain::TabUsers);
    window->Form_Resize();
    if (!service.WaitLogin(60000)) {
        std::printf("the window did not log in to the scripted service\n");
        return 1;
    }
    // The snapshot follows the login at once, as the service sends it.
    const auto snapshotStart = Clock::now();
    service.Send("LOGIN_OK", {GlobalsServer::DatabasePath()});
    ReportOnline(service);
    const std::string online = std::to_string(OnlineWorkstations) + " workstations, " +
                               std::to_string(OnlineWorkstations * UsersEach) + " users";
    if (!Spin([&] { return window->StatusMessage().rfind(online, 0) == 0; }, 900000)) {
        std::printf("the live model did not fill: \"%s\"\n", window->StatusMessage().c_str());
        return 1;
    }
    std::printf("snapshot of %d workstations and %d users taken by the window in %.1f s\n", OnlineWorkstations,
                OnlineWorkstations * UsersEach, MillisecondsSince(snapshotStart) / 1000.0);
    Spin([] { return false; }, 1000);  // the link's coalesced re-reads run
    std::printf("status strip: %s; users listed %d, workstations listed %d\n", window->StatusMessage().c_str(),
                window->grdUsers->RowCount(), window->grdWorkstations->RowCount());

    // One tick, as the timer calls it.
    PlaceInMiddle(*window->grdUsers);
    window->tabMain->setCurrentIndex(frmServerMain::TabWorkstations);
    PlaceInMiddle(*window->grdWorkstations);
    window->tabMain->setCurrentIndex(frmServerMain::TabUsers);
    QApplication::processEvents();
    const ListPlace usersBefore = PlaceOf(*window->grdUsers);
    const ListPlace stationsBefore = PlaceOf(*window->grdWorkstations);
    bool placesKept = true;
    std::vector<double> tickCpu, tickWall;
    for (int run = 0; run <= Runs; ++run) {
        const double cpu = ProcessCpuMs();
        const auto start = Clock::now();
        window->Status2Timer().ThatTime();
        const double wall = MillisecondsSince(start);
        const double used = ProcessCpuMs() - cpu;
        QApplication::processEvents();
        placesKept = placesKept && PlaceOf(*window->grdUsers) == usersBefore &&
                     PlaceOf(*window->grdWorkstations) == stationsBefore;
        if (run == 0) continue;
        tickCpu.push_back(used);
        tickWall.push_back(wall);
    }
    std::vector<double> shellWall, shellCpu;
    for (int run = 0; run <= Runs; ++run) {
        const ShellRun shell = RunShell(database);
        if (run == 0) continue;
        shellWall.push_back(shell.wallMs);
        shellCpu.push_back(shell.cpuMs);
    }
    const double tickCpuMedian = Median(tickCpu), tickWallMedian = Median(tickWall);
    const double shellWallMedian = Median(shellWall);
    std::printf("5-s tick (%d users, %d workstations): CPU median %.1f ms (limit 150 ms), wall median %.1f ms\n",
                window->grdUsers->ItemCount(), window->grdWorkstations->ItemCount(), tickCpuMedian, tickWallMedian);
    std::printf("sqlite3 shell, both queries, start included: wall median %.1f ms, CPU median %.1f ms\n",
                shellWallMedian, Median(shellCpu));
    std::printf("tick wall / shell wall: %.2f (limit 3.00); tick CPU / shell CPU: %.2f\n",
                tickWallMedian / shellWallMedian, tickCpuMedian / Median(shellCpu));
    std::printf("current row and scroll position kept by every tick: %s (users \"%s\" at %d, workstations \"%s\" at %d)\n",
                placesKept ? "yes" : "NO", usersBefore.key.c_str(), usersBefore.scroll, stationsBefore.key.c_str(),
                stationsBefore.scroll);

    // Grouping the users by domain, and back.
    QWidget* usersArea = window->grdUsers->View()->viewport();
    NextPaint usersPaint(*usersArea);
    std::vector<double> grouped, groupedPainted;
    for (int run = 0; run <= Runs; ++run) {
        window->lxpUsers_Click("KEY_GROUP_NONE");
        Spin([] { return false; }, 50);
        usersPaint.Arm();
        const auto start = Clock::now();
        window->lxpUsers_Click("KEY_GROUP_DOMAIN");
        const double returned = MillisecondsSince(start);
        usersArea->update();
        Spin([&] { return usersPaint.Painted(); }, 60000);
        if (run == 0) continue;
        grouped.push_back(returned);
        groupedPainted.push_back(MillisecondsSince(start));
    }
    std::printf("users grouped by domain (%d rows shown): median %.1f ms to return, %.1f ms to the next paint "
                "(limit 300 ms)\n",
                window->grdUsers->RowCount(), Median(grouped), Median(groupedPainted));
    std::printf("machine load (1, 5, 15 min): %s\n", LoadAverage().c_str());

    QPointer<frmServerMain> alive(window);
    window->close();
    while (alive) QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Globals::CloseDatabase();
    return 0;
}
