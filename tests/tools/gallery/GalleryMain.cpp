// tessaly-gallery: shows each registered scene on the display in DISPLAY,
// waits for the window manager to frame it, and writes the screen area of its
// frame to <folder>/<scene>.png.
//   tessaly-gallery <folder> [scene ...]    (no scene names: every scene)
//   tessaly-gallery --list                  (the scene names; needs no display)
// Each scene ends every window it opened before the next one starts, and a
// scene whose screen shows a window it did not open fails without a picture;
// so does one whose window the window manager never framed or whose capture
// is blank (one pixel, or one colour only). The exit code is 1 when any failed.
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
#include <set>
#include <string>

#include "GalleryScene.h"
#include "ProgramHooks.h"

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

// A window the window manager has framed: mapped, of some size, and (unless
// it asked for none) with a frame (title bar, borders) around its client area.
bool Framed(const QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    const bool wantsFrame = !(window->windowFlags() & Qt::FramelessWindowHint) &&
                            window->windowType() != Qt::Popup && window->windowType() != Qt::ToolTip;
    return handle && handle->isExposed() && client.width() > 1 && client.height() > 1 &&
           (!wantsFrame || (frame.height() > client.height() && frame.width() >= client.width()));
}

// Waits, at most ten seconds, until the window is on the screen with its
// frame: on a busy machine the window manager may take longer than the
// settling time to map it, and a picture taken before shows nothing.
bool WaitUntilFramed(QWidget* window)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        if (Framed(window)) return true;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return Framed(window);
}

// A capture of one pixel, or of one colour only, shows no window.
bool Blank(const QImage& image)
{
    if (image.width() <= 1 || image.height() <= 1) return true;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first) return false;
    return true;
}

// Writes the picture of the framed window; answers why there is none ("" when there is).
std::string Photograph(QWidget* window, const QString& file)
{
    window->raise();
    window->activateWindow();
    bool framed = WaitUntilFramed(window);
    if (!framed) {
        // A window mapped while the window manager was busy may never be
        // framed: mapped afresh, it is asked for again.
        window->hide();
        Settle(200);
        window->show();
        window->raise();
        framed = WaitUntilFramed(window);
    }
    Settle(600);
    const QRect frame = window->frameGeometry();
    if (window->width() <= 1 || window->height() <= 1)
        return "blank window (" + std::to_string(window->width()) + "x" + std::to_string(window->height()) + ")";
    if (!framed)
        return "no window frame after 10 s (window " + std::to_string(window->width()) + "x" +
               std::to_string(window->height()) + ", frame " + std::to_string(frame.width()) + "x" +
               std::to_string(frame.height()) + ")";
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QPixmap shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (Blank(shot.toImage()))
        return "blank capture (" + std::to_string(shot.width()) + "x" + std::to_string(shot.height()) + ")";
    if (!shot.save(file, "PNG")) return "cannot write " + file.toStdString();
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
