// tessaly-gallery: shows each registered scene on the display in DISPLAY,
// waits for the window manager to frame it, and writes the screen area of its
// frame to <folder>/<scene>.png.
//   tessaly-gallery <folder> [scene ...]    (no scene names: every scene)
//   tessaly-gallery --list                  (the scene names; needs no display)
// Each scene ends every window it opened before the next one starts, and a
// scene whose screen shows a window it did not open fails without a picture.
#include <QApplication>
#include <QDir>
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

// Waits, at most ten seconds, until the window is on the screen with a frame
// of its size: on a busy machine the window manager may take longer than the
// settling time to map it, and a picture taken before shows nothing.
void WaitUntilFramed(QWidget* window)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        const QWindow* handle = window->windowHandle();
        if (handle && handle->isExposed() && window->frameGeometry().width() >= window->width() &&
            window->width() > 1) {
            return;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

bool Photograph(QWidget* window, const QString& file)
{
    window->raise();
    window->activateWindow();
    WaitUntilFramed(window);
    Settle(600);
    const QRect frame = window->frameGeometry();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QPixmap shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    return shot.save(file, "PNG");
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
        } else if (!window || !Photograph(window, file)) {
            std::fprintf(stderr, "gallery: %s failed\n", scene.name.c_str());
            ++failures;
        } else {
            std::printf("%s\n", file.toLocal8Bit().constData());
        }
        EndScene(before);
    }
    return failures == 0 ? 0 : 1;
}
