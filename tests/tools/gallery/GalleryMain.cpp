// tessaly-gallery: shows each registered scene on the display in DISPLAY,
// waits for the window manager to frame it, and writes the screen area of its
// frame to <folder>/<scene>.png.
//   tessaly-gallery <folder> [scene ...]    (no scene names: every scene)
//   tessaly-gallery --list                  (the scene names; needs no display)
// Each scene ends every window it opened before the next one starts, and a
// scene whose screen shows a window it did not open fails without a picture;
// so does one whose window the window manager never framed or whose picture
// does not show it (GalleryCapture). The exit code is 1 when any failed.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "GalleryCapture.h"
#include "GalleryScene.h"
#include "GlobalsGui.h"
#include "ProgramHooks.h"
#include "WindowManagerFrame.h"

std::vector<GalleryScene>& GalleryScenes()
{
    static std::vector<GalleryScene> scenes;
    return scenes;
}

namespace {

// Lets the window manager map and frame the window and Qt paint it.
void Settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Whether the window asked the window manager for a frame (title bar, borders).
bool WantsFrame(const QWidget* window)
{
    return !(window->windowFlags() & Qt::FramelessWindowHint) && window->windowType() != Qt::Popup &&
           window->windowType() != Qt::ToolTip;
}

// Where to take the picture: the frame on the screen and the height of its
// part above the window, once the X server shows the window mapped, of some
// size and (unless it asked for none) inside a frame of the window manager.
struct Placement {
    QRect area;
    int titleBarHeight = 0;
    QRect window;  // the window's own area, in the picture
};

std::optional<Placement> Placed(const QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    if (!handle || !handle->isExposed()) return std::nullopt;
    const std::optional<WindowOnScreen> onScreen = WindowManagerFrame(window);
    if (!onScreen || onScreen->client.width() <= 1 || onScreen->client.height() <= 1) return std::nullopt;
    if (!WantsFrame(window)) {
        const QRect area = onScreen->frame.value_or(onScreen->client);
        return Placement{area, 0, onScreen->client.translated(-area.topLeft())};
    }
    const std::optional<QRect> frame = onScreen->frame;
    if (!frame || !frame->contains(onScreen->client) || frame->height() <= onScreen->client.height())
        return std::nullopt;
    return Placement{*frame, onScreen->client.top() - frame->top(), onScreen->client.translated(-frame->topLeft())};
}

// Waits, at most ten seconds, until the window is on the screen in its
// frame: on a busy machine the window manager may take longer than the
// settling time to map it, and a picture taken before shows nothing.
std::optional<Placement> WaitUntilPlaced(QWidget* window)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        if (std::optional<Placement> placed = Placed(window)) return placed;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return Placed(window);
}

// Takes pictures of the placed window until one shows it whole (at most ten
// seconds: a loaded machine may be slow to paint the frame or the window);
// answers why the last one did not ("" when one did).
std::string Capture(QWidget* window, Placement placed, QImage& picture)
{
    QElapsedTimer timer;
    timer.start();
    Settle(600);  // the window manager and Qt draw what the window shows first
    for (;;) {
        if (std::optional<Placement> now = Placed(window)) placed = *now;  // it may have moved meanwhile
        QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        const QRect& area = placed.area;
        picture = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        const std::string fault = GalleryCapture::Fault(picture, placed.titleBarHeight, placed.window);
        if (fault.empty() || timer.elapsed() >= 10000) return fault;
        Settle(200);
    }
}

// Writes the picture of the framed window; answers why there is none ("" when there is).
std::string Photograph(QWidget* window, const QString& file)
{
    window->raise();
    window->activateWindow();
    std::optional<Placement> placed = WaitUntilPlaced(window);
    if (!placed) {
        // A window mapped while the window manager was busy may never be
        // framed: mapped afresh, it is asked for again.
        window->hide();
        Settle(200);
        window->show();
        window->raise();
        placed = WaitUntilPlaced(window);
    }
    if (window->width() <= 1 || window->height() <= 1)
        return "blank window (" + std::to_string(window->width()) + "x" + std::to_string(window->height()) + ")";
    if (!placed)
        return "no window frame after 10 s (window " + std::to_string(window->width()) + "x" +
               std::to_string(window->height()) + ")";
    QImage picture;
    if (const std::string fault = Capture(window, *placed, picture); !fault.empty()) return fault;
    if (!picture.save(file, "PNG")) return "cannot write " + file.toStdString();
    return {};
}

// The window as the failure names it: its title, else its class.
std::string WindowName(const QWidget* window)
{
    return (window->windowTitle().isEmpty() ? QString(window->metaObject()->className()) : window->windowTitle())
        .toStdString();
}

QSet<QWidget*> TopLevelWidgets()
{
    const QWidgetList all = QApplication::topLevelWidgets();
    return QSet<QWidget*>(all.begin(), all.end());
}

// The windows on the screen that the scene did not open (one left over from
// an earlier scene would cover the picture).
QStringList WindowsOfOthers(const QSet<QWidget*>& before)
{
    QStringList others;
    for (QWidget* top : before) {
        if (top->isVisible()) others << (top->windowTitle().isEmpty() ? top->metaObject()->className() : top->windowTitle());
    }
    return others;
}

// Ends every window the scene opened, those that refuse to close (a forced
// countdown) included, and runs the event loop until they are deleted.
void EndScene(const QSet<QWidget*>& before)
{
    const QSet<QWidget*> opened = TopLevelWidgets() - before;
    for (QWidget* top : opened) {
        top->close();
        top->hide();
        top->deleteLater();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Settle(100);
}

int List()
{
    for (const GalleryScene& scene : GalleryScenes()) std::printf("%s\n", scene.name.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The names are known without a display.
    if (argc >= 2 && std::string(argv[1]) == "--list") return List();
    if (argc < 2) {
        std::fprintf(stderr, "usage: tessaly-gallery <folder> [scene ...] | --list\n");
        return 2;
    }
    // As the programs open their display.
    Globals::KeepUnsharedMemoryFromTheDisplay();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    Globals::Hooks().ProgramTitle = "Access Tessaly";
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    std::set<std::string> wanted(argv + 2, argv + argc);
    int failures = 0;
    for (const GalleryScene& scene : GalleryScenes()) {
        if (!wanted.empty() && !wanted.count(scene.name)) continue;
        const QSet<QWidget*> before = TopLevelWidgets();
        QWidget* window = scene.show();
        const QString file = folder + "/" + QString::fromStdString(scene.name) + ".png";
        const QStringList others = WindowsOfOthers(before);
        if (!others.isEmpty()) {
            std::fprintf(stderr, "gallery: %s: windows of other scenes are open: %s\n", scene.name.c_str(),
                         others.join(", ").toLocal8Bit().constData());
            ++failures;
        } else if (!window) {
            std::fprintf(stderr, "gallery: %s: the scene showed no window\n", scene.name.c_str());
            ++failures;
        } else if (const std::string failure = Photograph(window, file); !failure.empty()) {
            QFile::remove(file);
            std::fprintf(stderr, "gallery: %s: window \"%s\": %s\n", scene.name.c_str(), WindowName(window).c_str(),
                         failure.c_str());
            ++failures;
        } else {
            std::printf("%s\n", file.toLocal8Bit().constData());
        }
        EndScene(before);
    }
    return failures == 0 ? 0 : 1;
}
