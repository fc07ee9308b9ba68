// The control panel's service link taking the service's snapshot: a scripted
// service end writes "LOGIN_OK" and 1,000 workstations x 3 helpers x 1
// instance before the panel reads any of it; measured from that write until
// the live model is complete and every list has been re-read after its last
// message. The lists are the window's three live ones (frontends, users,
// workstations), each re-read as the window does: its bound grid reads the
// record source's keys again. Each list may be re-read at most twice.
// The repository is the panel benches' (PanelRepository.h). One untimed run,
// then the median of five; the figures and the machine's load are printed.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "BoundGrid.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServer.h"
#include "GlobalsServerRepository.h"
#include "GridControl.h"
#include "PanelRecordSources.h"
#include "ProgramHooks.h"
#include "ServiceLink.h"
#include "ServiceLinkHost.h"
#include "ServicePaths.h"
#include "SocketServer.h"
#include "UtilMessage.h"
#include "PanelBench.h"

namespace {
constexpr int Workstations = 1000;
constexpr int HelpersEach = 3;

template <class Condition>
bool Spin(Condition condition, int limitMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The window's three live lists, re-read as the window re-reads them.
class BenchHost : public ServiceLinkHost {
public:
    explicit BenchHost(const std::string& database) {
        Bind(m_frontends, m_bndFrontends, database, PanelRecordSources::Frontends(), "FrontendID");
        Bind(m_users, m_bndUsers, database, PanelRecordSources::Users(), "UserID");
        Bind(m_workstations, m_bndWorkstations, database, PanelRecordSources::Workstations(), "WorkstationID");
    }
    void RefreshFrontends() override { m_bndFrontends->Rebind(), ++frontends, lastRead.restart(); }
    void RefreshUsers() override { m_bndUsers->Rebind(), ++users, lastRead.restart(); }
    void RefreshWorkstations() override { m_bndWorkstations->Rebind(), ++workstations, lastRead.restart(); }
    void UpdateEnabled() override {}
    void UpdateStatus() override {}

    int frontends = 0, users = 0, workstations = 0;
    QElapsedTimer lastRead;

private:
    static void Bind(GridControl& grid, std::unique_ptr<BoundGrid>& binding, const std::string& database,
                     const std::string& source, const std::string& key) {
        grid.AddColumn(key, key);
        binding = std::make_unique<BoundGrid>(grid);
        binding->BindColumn(1, key);
        binding->KeyColumn(1);
        binding->Bind(database, source);
    }
    GridControl m_frontends, m_users, m_workstations;
    std::unique_ptr<BoundGrid> m_bndFrontends, m_bndUsers, m_bndWorkstations;
};

struct Figures {
    qint64 ms = 0;
    int frontends = 0, users = 0, workstations = 0;
    bool complete = false;
};

Figures OneRun(const std::string& database) {
    SocketServer service;
    int32_t client = -1;
    int received = 0;
    service.ClientConnected = [&](int32_t id) { client = id; };
    service.MessageReceived = [&](int32_t, std::string_view) { ++received; };
    service.Init(0, "127.0.0.1");
    ::setenv("TESSALY_SERVER_PORT", std::to_string(service.ListeningPort()).c_str(), 1);

    BenchHost host(database);
    ServiceLink link(host);
    link.Start();
    Figures figures;
    if (!Spin([&] { return client >= 0 && received >= 2; })) return figures;
    const auto send = [&](const std::string& command, const std::vector<std::string>& params) {
        service.SendData(Util::BuildMessage("", command, Util::JoinParams(params)), client);
    };
    const std::string expected = std::to_string(Workstations) + " workstations, " +
                                 std::to_string(Workstations * HelpersEach) + " users, " +
                                 std::to_string(Workstations * HelpersEach) + " open frontends";
    QElapsedTimer timer;
    timer.start();
    send("LOGIN_OK", {GlobalsServer::DatabasePath()});
    for (int ws = 1; ws <= Workstations; ++ws) {
        const std::string id = std::to_string(ws);
        send("WORKSTATION_CONNECT", {id, id, "{" + id + "}", "PC" + id, "BENCH", "fixed"});
        for (int h = 1; h <= HelpersEach; ++h) {
            const std::string child = std::to_string(h);
            send("HELPER_CONNECT", {id, child, "60000", std::to_string((ws - 1) * HelpersEach + h),
                                    "BENCH\\u" + id + "_" + child, "User"});
            send("FRONTEND_START", {id, child, std::to_string(1 + ws % 100), "1", std::to_string(100 + h), "5000",
                                    "11", "/x/f.mdb"});
        }
    }
    // Complete, and every list re-read after the last message was taken.
    qint64 completeAt = -1;
    figures.complete = Spin([&] {
        if (completeAt < 0 && link.StatusMessage() == expected) completeAt = timer.elapsed();
        return completeAt >= 0 && link.Refreshes().Pending() == 0;
    });
    figures.ms = timer.elapsed();
    figures.frontends = host.frontends;
    figures.users = host.users;
    figures.workstations = host.workstations;
    return figures;
}

std::string PrepareRepository(const std::string& root) {
    Globals::Hooks().NameProgram("Server");
    // The panel benches' repository; the snapshot names its first 1,000
    // workstations and 3,000 users.
    Bench::PreparePanelRepository(root, root + "/QAVServer.log");
    Globals::InitializeDatabase();
    // The link speaks to a listener of the server service's uid: the bench is that service.
    QDir().mkpath(QString::fromStdString(Svc::RunFolder()));
    QFile pid(QString::fromStdString(Svc::PidFilePath("QAVServer")));
    if (pid.open(QIODevice::WriteOnly)) pid.write(std::to_string(::getpid()).c_str());
    return GlobalsServer::DatabasePath();
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QTemporaryDir folder;
    const std::string database = PrepareRepository(folder.path().toStdString());

    OneRun(database);  // warm: untimed
    std::vector<Figures> runs;
    for (int i = 0; i < 5; ++i) runs.push_back(OneRun(database));
    bool allComplete = true;
    int mostReads = 0;
    std::vector<qint64> times;
    for (const Figures& run : runs) {
        allComplete = allComplete && run.complete;
        mostReads = std::max({mostReads, run.frontends, run.users, run.workstations});
        times.push_back(run.ms);
        std::printf("run: %lld ms, re-reads: frontends %d, users %d, workstations %d\n",
                    static_cast<long long>(run.ms), run.frontends, run.users, run.workstations);
    }
    std::sort(times.begin(), times.end());
    const qint64 median = times[times.size() / 2];
    std::printf("snapshot of %d workstations x %d helpers x 1 instance: median %lld ms (limit 1000 ms)\n",
                Workstations, HelpersEach, static_cast<long long>(median));
    std::printf("most re-reads of one list in a run: %d (limit 2)\n", mostReads);
    std::printf("load average: %s\n", Bench::LoadAverage().c_str());
    const bool ok = allComplete && median <= 1000 && mostReads <= 2;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
