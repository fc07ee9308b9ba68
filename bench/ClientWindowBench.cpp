// The client window on large lists (offscreen): a client service in this
// process sends 1,000 frontend entries, each with an icon file of its own, and
// then a history of 100 versions with 2 KB of release notes each. Prints the
// time from the first entry sent to the caption's change (the list complete,
// columns sized) and from the history's start to the history shown.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "GlobalsLog.h"
#include "ProgramHooks.h"
#include "GridControl.h"
#include "SocketServer.h"
#include "UtilMessage.h"
#include "frmClientMain.h"

namespace {
constexpr int Frontends = 1000;
constexpr int Versions = 100;
constexpr size_t NotesBytes = 2048;

// Runs this thread's event loop in slices of up to 5 ms until the condition holds. The condition
// is tested before the clock, so one that already holds returns true without handling an event;
// false means the limit passed.
template <class Condition>
bool Spin(Condition condition, int limitMs = 120000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt picks its platform while QApplication is constructed, so the variable is set before this
    // line. The 0 passed to setenv leaves a platform already chosen by the caller in force.
    QApplication app(argc, argv);
    QTemporaryDir folder;
    const std::string root = folder.path().toStdString();
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    // The bench's service is the client service: its pid file is the bench's.
    ::setenv("TESSALY_ROOT", root.c_str(), 1);
    Globals::Hooks().NameProgram("Client");
    // QFile creates no missing directories, so the path is made before the pid file is opened.
    QDir().mkpath(QString::fromStdString(root + "/run/access-tessaly"));
    QFile pid(QString::fromStdString(root + "/run/access-tessaly/QAVClient.pid"));
    if (pid.open(QIODevice::WriteOnly)) pid.write("1\n");
    pid.close();
    Globals::SetLogFilePath(root + "/QAVClient.log");

    // One icon file per frontend.
    for (int i = 0; i < Frontends; ++i) {
        QImage icon(32, 32, QImage::Format_ARGB32);
        // The hue steps by 7 degrees and wraps, so icon 52 gets 364 % 360 = 4. Neighbouring icons
        // differ in colour, and a hue comes back only after 360 icons.
        icon.fill(QColor::fromHsv(i * 7 % 360, 200, 200));
        icon.save(QString::fromStdString(root + "/icon" + std::to_string(i) + ".png"));
    }

    SocketServer service;
    // Stays -1 until a connection arrives, which is what the login wait below tests.
    int32_t client = -1;
    int received = 0;
    service.ClientConnected = [&](int32_t id) { client = id; };
    service.MessageReceived = [&](int32_t, std::string_view) { ++received; };
    // Port 0 leaves the choice of a free port to the system. The port is known only after Init,
    // and it goes into the environment before the window loads.
    service.Init(0, "127.0.0.1");
    ::setenv("TESSALY_LOCAL_PORT", std::to_string(service.ListeningPort()).c_str(), 1);
    // Captures client by reference, so each call addresses the connection known at that moment; it
    // is first used after the login wait.
    const auto send = [&](const std::string& command, const std::vector<std::string>& params) {
        service.SendData(Util::BuildMessage("", command, Util::JoinParams(params)), client);
    };

    auto* window = new frmClientMain;
    window->Load();
    if (!Spin([&] { return client >= 0 && received >= 2; })) {
        std::fprintf(stderr, "the window did not log in\n");
        return 1;
    }
    send("SERVER_AVAILABLE", {"1"});

    QElapsedTimer timer;
    timer.start();
    send("FRONTEND_LIST_BEGIN", {});
    // Entry IDs start at 1 but icon files at 0, so entry 1 names icon0.png and entry 1000 names
    // icon999.png.
    for (int i = 1; i <= Frontends; ++i) {
        send("FRONTEND_ENTRY", {std::to_string(i), "BENCH\\user", "Frontend number " + std::to_string(i), root + "/",
                                "f.mdb", "", "1", "1.0." + std::to_string(i), "icon" + std::to_string(i - 1) + ".png",
                                "", ""});
    }
    send("FRONTEND_LIST_END", {});
    Spin([&] { return window->windowTitle() == frmClientMain::AppTitle; });
    const qint64 toCaption = timer.elapsed();
    // The timer keeps running, so the second figure includes the first. The limit here is one
    // second instead of the default two minutes.
    Spin([&] { return window->lvwAdvanced->columnWidth(1) > 0; }, 1000);
    QApplication::processEvents();
    const qint64 toSized = timer.elapsed();
    std::printf("%d entries with icon files: caption after %lld ms, columns sized after %lld ms\n", Frontends,
                static_cast<long long>(toCaption), static_cast<long long>(toSized));

    window->tabMain->setCurrentIndex(1);
    window->LoadAdvanced(1, true);
    std::string notes;
    while (notes.size() < NotesBytes) notes += "Line of the release notes with <b>some</b> markup.<br>";
    // The loop appends whole lines of 54 bytes and stops at 38 of them, 2,052 bytes. The cut to
    // 2,048 takes off just the last line break tag.
    notes.resize(NotesBytes);
    // Restarted only now, so switching the tab and building the notes are not timed.
    timer.restart();
    send("FRONTEND_VERSION_HISTORY_BEGIN", {"1"});
    // All versions belong to frontend 1, the ID given to LoadAdvanced above. Every tenth one has
    // "1" in its last field, ten of the hundred.
    for (int v = 1; v <= Versions; ++v)
        send("FRONTEND_VERSION_HISTORY_ENTRY",
             {"1", std::to_string(v), "1.0." + std::to_string(v), notes, "", "#2024-05-01 12:00:00#", "1", "0",
              v % 10 == 0 ? "1" : "0"});
    send("FRONTEND_VERSION_HISTORY_END", {"1"});
    Spin([&] { return window->History().Count() == Versions; });
    // repaint draws at once instead of queuing an update, so the painting falls within the time
    // read next.
    window->grdVersionHistory->View()->viewport()->repaint();
    const qint64 toHistory = timer.elapsed();
    std::printf("%d versions with %zu-byte notes: history shown after %lld ms\n", Versions, NotesBytes,
                static_cast<long long>(toHistory));
    window->close();
    return 0;
}
