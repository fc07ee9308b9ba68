// The control panel's main window starting over the panel repository
// (1,000 frontends, 20,000 users, 10,000 workstations, 1,000,000 log rows;
// "Limit to last 100 entries" checked, as the window opens), in process and
// offscreen:
//  - from the call that loads the window to the end of its first paint
//    (limit 1.5 s), and of that the binding of the five lists (OpenDB, limit
//    three times the stock sqlite3 shell reading the same five record
//    sources, its own start included);
//  - the process's peak RSS (limit 250 MiB);
//  - closing, from close() to the window's destruction (limit 0.5 s).
// One untimed run first (warm cache), then the median of five. Prints the
// figures and the machine's load.
#include <sys/wait.h>
#include <unistd.h>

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
#include <functional>
#include <string>
#include <vector>

#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "PanelRecordSources.h"
#include "PanelBench.h"
#include "ProgramHooks.h"
#include "frmServerMain.h"

namespace {
using Bench::Clock;
using Bench::LoadAverage;
using Bench::Median;
using Bench::MillisecondsSince;
constexpr int Runs = 5;

// The process's peak resident memory (VmHWM), in KiB.
long PeakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Notes the first paint of any widget of the window.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget& window) : m_window(window) { qApp->installEventFilter(this); }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    bool Painted() const { return m_painted; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->window() == &m_window) m_painted = true;
        }
        return false;
    }

private:
    QWidget& m_window;
    bool m_painted = false;
};

// The five record sources as one script for the sqlite3 shell.
std::string FiveSources() {
    std::string script;
    for (const std::string& source :
         {PanelRecordSources::Frontends(), PanelRecordSources::Users(), PanelRecordSources::Workstations(),
          PanelRecordSources::Groups(), PanelRecordSources::ActivityLog(true)}) {
        const bool table = source.find(' ') == std::string::npos;
        script += (table ? "SELECT * FROM " + source : source) + ";\n";
    }
    return script;
}

// sqlite3 -cmd '.load <collation>' <database> '<sources>' > /dev/null, in ms.
double ShellMilliseconds(const std::string& database, const std::string& script) {
    const std::string collation = std::string(TESSALY_BENCH_BIN_DIR) + "/TessalyCollation.so";
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        ::execlp("sqlite3", "sqlite3", "-cmd", (".load " + collation).c_str(), database.c_str(), script.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const double ms = MillisecondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("sqlite3 ended with status %d\n", status);
    return ms;
}

struct StartFigures {
    double loadToPaint = 0;
    double openDB = 0;
    double close = 0;
};

StartFigures OneStart() {
    StartFigures figures;
    const auto start = Clock::now();
    auto* window = new frmServerMain;
    FirstPaint paint(*window);
    window->Load();
    while (!paint.Painted()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    figures.loadToPaint = MillisecondsSince(start);

    // The lists' binding on its own, as loading ran it.
    window->CloseDB();
    const auto bind = Clock::now();
    window->OpenDB();
    figures.openDB = MillisecondsSince(bind);

    QPointer<frmServerMain> alive(window);
    const auto closing = Clock::now();
    window->close();
    while (alive) QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    figures.close = MillisecondsSince(closing);
    return figures;
}
}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QTemporaryDir folder;
    const std::string root = folder.path().toStdString();
    // The window's settings and placement go to the bench's own folder.
    const std::string database = Bench::PreparePanelRepository(root, root + "/panel.log");

    const std::string script = FiveSources();
    std::printf("record sources:\n%s", script.c_str());

    std::vector<double> loadToPaint, openDB, close, shell;
    for (int run = 0; run <= Runs; ++run) {
        const StartFigures figures = OneStart();
        const double shellMs = ShellMilliseconds(database, script);
        if (run == 0) continue;  // warms the cache
        loadToPaint.push_back(figures.loadToPaint);
        openDB.push_back(figures.openDB);
        close.push_back(figures.close);
        shell.push_back(shellMs);
    }
    const double shellMedian = Median(shell);
    std::printf("load to first paint: median %.0f ms of %d (limit 1500 ms)\n", Median(loadToPaint), Runs);
    std::printf("OpenDB: median %.0f ms; sqlite3 on the five sources: median %.0f ms (limit 3 x = %.0f ms)\n",
                Median(openDB), shellMedian, 3 * shellMedian);
    std::printf("close() to destruction: median %.0f ms (limit 500 ms)\n", Median(close));
    std::printf("peak RSS: %.1f MiB (limit 250 MiB)\n", static_cast<double>(PeakRssKiB()) / 1024.0);
    std::printf("machine load (1, 5, 15 min): %s\n", LoadAverage().c_str());
    Globals::CloseDatabase();
    return 0;
}
