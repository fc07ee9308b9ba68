// The control panel's Frontends page over the panel repository (1,000
// frontends of 10 versions), in process and offscreen, the window at
// 770 x 570 on the Frontends page with the list's splitter at 0.35:
//  - UpdateFrontends(0), from the call to the end of the list's next paint,
//    the computed cells of the visible rows included (limit 50 ms);
//  - a burst of 200 "FRONTEND_START"/"FRONTEND_END" from a scripted service
//    end: the list is read again at most twice (its re-reads counted);
//  - ShowFrontendVersions of a frontend of 500 versions, from the call to the
//    versions grid's next paint (limit 30 ms).
// One untimed run first (warm cache), then the median of five. Prints the
// figures and the machine's load.
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CurrentRow.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "GridControl.h"
#include "PanelBench.h"
#include "PanelBenchWindow.h"
#include "ProgramHooks.h"
#include "ServicePaths.h"
#include "SocketServer.h"
#include "Splitter.h"
#include "UtilMessage.h"
#include "support/LoadableFrontend.h"
#include "clsServerMainFrontend.h"
#include "frmServerMain.h"
#include "platform/jet/Field.h"

namespace {
using Bench::Clock;
using Bench::LoadAverage;
using Bench::Median;
using Bench::MillisecondsSince;
using Bench::Spin;
using Bench::NextPaint;
using Bench::ScriptedService;
constexpr int Runs = 5;
constexpr int BurstPairs = 100;
constexpr int Versions = 500;

// A frontend whose row loads (a readable source of its own) with many versions.
int32_t AddLargeFrontend(const std::string& root) {
    clsServerMainFrontend record = LoadableFrontend(root + "/dev/", "Large");
    auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = 0");
    const int32_t id = record.SaveToRecordset(*rs, true);
    Jet::Database& db = *Globals::Database();
    db.BeginTrans();
    for (int v = 1; v <= Versions; ++v)
        db.Execute("INSERT INTO FrontendVersions (FrontendID, FriendlyVersionNumber, VersionDescription, CommitDate, "
                   "Released) VALUES (?, ?, ?, ?, ?)",
                   {int64_t{id}, "2." + std::to_string(v), "<p>Changes of <b>release</b> " + std::to_string(v) + "</p>",
                    Bench::PanelRepositoryParts::DateOf(v), true});
    db.CommitTrans();
    return id;
}
}  // namespace

int main(int argc, char** argv) {
    // Each figure reaches a file or pipe as soon as it is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QTemporaryDir folder;
    const std::string root = folder.path().toStdString();
    Bench::PreparePanelRepository(root, root + "/panel.log");
    Globals::Hooks().NameProgram("Server");
    Globals::InitializeDatabase();
    const int32_t large = AddLargeFrontend(root);

    ScriptedService service;
    ::setenv("TESSALY_SERVER_PORT", std::to_string(service.Port()).c_str(), 1);
    std::filesystem::create_directories(Svc::RunFolder());
    std::ofstream(Svc::PidFilePath("QAVServer")) << ::getpid() << "\n";

    auto* window = new frmServerMain;
    window->Load();
    window->resize(frmServerMain::StartWidth, frmServerMain::StartHeight);
    window->tabMain->setCurrentIndex(frmServerMain::TabFrontends);
    window->splFrontends->PositionVirtual(0.35f);
    window->Form_Resize();
    Spin([] { return false; }, 300);
    if (!service.WaitLogin()) {
        std::printf("the window did not log in to the scripted service\n");
        return 1;
    }
    service.Send("LOGIN_OK", {GlobalsServer::DatabasePath()});
    Spin([&] { return window->ServerConnected(); });

    // The list's reload to its next paint.
    QWidget* listArea = window->grdFrontends->View()->viewport();
    NextPaint listPaint(*listArea);
    std::vector<double> reload;
    for (int run = 0; run <= Runs; ++run) {
        listPaint.Arm();
        const auto start = Clock::now();
        window->UpdateFrontends(0);
        listArea->update();
        Spin([&] { return listPaint.Painted(); });
        if (run > 0) reload.push_back(MillisecondsSince(start));
    }
    std::printf("UpdateFrontends(0) to the list's next paint: median %.1f ms of %d (limit 50 ms)\n", Median(reload),
                Runs);

    // A burst of instances starting and ending: the list's re-reads counted.
    int rereads = 0;
    QObject::connect(window->grdFrontends->View()->model(), &QAbstractItemModel::modelReset,
                     [&rereads] { ++rereads; });
    service.Send("WORKSTATION_CONNECT", {"1", "1", "{U1}", "PC-1", "DOM", "fixed"});
    service.Send("HELPER_CONNECT", {"1", "1", "0", "1", "DOM\\alice", "Alice"});
    Spin([] { return false; }, 1500);
    rereads = 0;
    for (int i = 0; i < BurstPairs; ++i) {
        const std::string hWnd = std::to_string(1000 + i);
        service.Send("FRONTEND_START", {"1", "1", "1", "1", hWnd, "0", "11", "/f/a.mdb"});
        service.Send("FRONTEND_END", {"1", "1", "1", "1", hWnd});
    }
    // Settled: every message handled and the coalesced refreshes run.
    Spin([] { return false; }, 3000);
    std::printf("burst of %d FRONTEND_START/FRONTEND_END: the list read again %d time(s) (limit 2)\n",
                2 * BurstPairs, rereads);

    // 500 versions shown.
    CurrentRow::Set(*window->grdFrontends, 0);
    QWidget* versionsArea = window->grdFrontendVersions->View()->viewport();
    NextPaint versionsPaint(*versionsArea);
    std::vector<double> show;
    for (int run = 0; run <= Runs; ++run) {
        window->ShowFrontendVersions(0);
        Spin([] { return false; }, 50);
        versionsPaint.Arm();
        const auto start = Clock::now();
        window->ShowFrontendVersions(large);
        versionsArea->update();
        Spin([&] { return versionsPaint.Painted(); });
        if (run > 0) show.push_back(MillisecondsSince(start));
    }
    std::printf("ShowFrontendVersions of %d versions (%d rows) to the grid's next paint: median %.1f ms of %d "
                "(limit 30 ms)\n",
                Versions, window->grdFrontendVersions->ItemCount(), Median(show), Runs);
    std::printf("machine load (1, 5, 15 min): %s\n", LoadAverage().c_str());

    QPointer<frmServerMain> alive(window);
    window->close();
    while (alive) QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Globals::CloseDatabase();
    return 0;
}
