#include "GlobalsGui.h"

#include "DisplaySharedMemory.h"
#include "GlobalsLog.h"
#include "GlobalsState.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QMetaObject>
#include <QObject>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace Globals {
namespace {
int g_argc = 0;
char** g_argv = nullptr;
char g_programName[] = "tessaly";
int32_t g_loadedForms = 0;

bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}
}  // namespace

GuiProvider& Gui() {
    static GuiProvider provider;
    return provider;
}

bool GuiApplicationExists() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && app->inherits("QApplication");
}

namespace {
// While the program opens its display, a display that drops the connection
// (a bare X server resetting as its last client left drops one that connects
// meanwhile) is a failure to open it, not the end of the program: with the
// default action, the X library's next write on the dropped connection ended
// the program at once, with nothing in its log.
class DroppedDisplayEndsNothing {
public:
    DroppedDisplayEndsNothing() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &m_before);
    }
    ~DroppedDisplayEndsNothing() { ::sigaction(SIGPIPE, &m_before, nullptr); }
    DroppedDisplayEndsNothing(const DroppedDisplayEndsNothing&) = delete;
    DroppedDisplayEndsNothing& operator=(const DroppedDisplayEndsNothing&) = delete;

private:
    struct sigaction m_before {};
};

bool XDisplayOpens() {
    if (!EnvSet("DISPLAY")) return false;
    const DroppedDisplayEndsNothing opening;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool opened = connection != nullptr && xcb_connection_has_error(connection) == 0;
    if (connection != nullptr) xcb_disconnect(connection);
    return opened;
}

bool WaylandDisplayOpens() {
    if (!EnvSet("WAYLAND_DISPLAY")) return false;
    std::string path = std::getenv("WAYLAND_DISPLAY");
    if (path.front() != '/') {
        if (!EnvSet("XDG_RUNTIME_DIR")) return false;
        path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool opened = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return opened;
}

// Qt tries Wayland only when its plug-in is installed.
bool WaylandPluginInstalled() {
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
    return !platforms.entryList({"libqwayland*"}, QDir::Files).isEmpty();
}
}  // namespace

bool DisplayAvailable() {
    // The platform Qt would load: a display-less one (offscreen, minimal ...)
    // needs nothing; otherwise a display of the platforms Qt tries by itself
    // (Wayland where its plug-in is installed, then X) must accept us.
    if (EnvSet("QT_QPA_PLATFORM")) {
        const std::string platform = std::getenv("QT_QPA_PLATFORM");
        const std::string name = platform.substr(0, platform.find(':'));
        if (name.rfind("wayland", 0) == 0) return WaylandDisplayOpens();
        if (name == "xcb") return XDisplayOpens();
        return true;
    }
    return XDisplayOpens() || (WaylandPluginInstalled() && WaylandDisplayOpens());
}

bool AutoAnswer() {
    const char* value = std::getenv("TESSALY_AUTO_ANSWER");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool CanShowDialogs() {
    return !ServiceMode() && !AutoAnswer() && GuiApplicationExists() && Gui().ShowMessageBox != nullptr;
}

void SetProcessArguments(int argc, char** argv) {
    g_argc = argc;
    g_argv = argv;
}

namespace {
// How long the display may take to show whether it shares memory with us.
constexpr int SharedMemoryJudgementMs = 5000;

// Qt draws on the X display unless told to use another platform.
bool QtDrawsOnX() {
    if (!EnvSet("DISPLAY")) return false;
    if (!EnvSet("QT_QPA_PLATFORM")) return true;
    return std::string(std::getenv("QT_QPA_PLATFORM")).rfind("xcb", 0) == 0;
}

}  // namespace

void KeepUnsharedMemoryFromTheDisplay() {
    if (!QtDrawsOnX() || EnvSet("QT_XCB_NO_MITSHM")) return;
    if (DisplaySharedMemory::Judge("", SharedMemoryJudgementMs) != DisplaySharedMemory::Verdict::Broken) return;
    ::setenv("QT_XCB_NO_MITSHM", "1", 1);
    LogMessage("The display \"" + std::string(std::getenv("DISPLAY")) +
               "\" does not share memory with this program (a display reached through ssh): its windows are drawn "
               "without shared memory");
}

namespace {
QtMessageHandler g_handlerBeforeStart = nullptr;

void LogWhatQtSays(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    LogMessage("Qt: " + message.toStdString());
    if (g_handlerBeforeStart != nullptr) g_handlerBeforeStart(type, context, message);
}

// While the application object opens the display, what Qt says goes to the
// log as well: a display that refuses the program makes Qt end it, and the
// standard error of a session's program (the helper from its autostart
// entry, a launcher from a shortcut) is read by no one.
class QtStartSaysInTheLog {
public:
    QtStartSaysInTheLog() { g_handlerBeforeStart = qInstallMessageHandler(LogWhatQtSays); }
    ~QtStartSaysInTheLog() {
        qInstallMessageHandler(g_handlerBeforeStart);
        g_handlerBeforeStart = nullptr;
    }
    QtStartSaysInTheLog(const QtStartSaysInTheLog&) = delete;
    QtStartSaysInTheLog& operator=(const QtStartSaysInTheLog&) = delete;
};
}  // namespace

void EnsureApplication(bool gui) {
    if (QCoreApplication::instance() != nullptr) return;
    // Qt sees the program's name only: its own options (-platform,
    // -platformpluginpath, -plugin, -stylesheet ...) would choose plug-ins
    // and files for a root program from its command line. The programs'
    // switches are checked at the door.
    static int argc = 1;
    static char* argv[] = {g_argv != nullptr && g_argc > 0 ? g_argv[0] : g_programName, nullptr};
    if (gui && Gui().CreateGuiApplication) {
        const DroppedDisplayEndsNothing opening;
        KeepUnsharedMemoryFromTheDisplay();
        const QtStartSaysInTheLog logged;
        Gui().CreateGuiApplication(argc, argv);
        if (QCoreApplication::instance() != nullptr) return;
    }
    new QCoreApplication(argc, argv);
}

void KeepProcessAlive(QObject* form) {
    if (form == nullptr) return;
    ++g_loadedForms;
    QObject::connect(form, &QObject::destroyed, [] {
        if (--g_loadedForms == 0 && QCoreApplication::instance() != nullptr) {
            // Posted, so that the form's own clean-up finishes first.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
                                      Qt::QueuedConnection);
        }
    });
}

int32_t LoadedForms() { return g_loadedForms; }
}  // namespace Globals
