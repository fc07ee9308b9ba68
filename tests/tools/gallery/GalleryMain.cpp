// tessaly-gallery: shows each registered scene on the display in DISPLAY,
// waits for the window manager to frame it, and writes the screen area of its
// frame to <folder>/<scene>.png.
//   tessaly-gallery <folder> [scene ...]    (no scene names: every scene)
//   tessaly-gallery --list
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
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

bool Photograph(QWidget* window, const QString& file)
{
    window->raise();
    window->activateWindow();
    Settle(600);
    const QRect frame = window->frameGeometry();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QPixmap shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    return shot.save(file, "PNG");
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    Globals::Hooks().ProgramTitle = "Access Tessaly";
    if (argc >= 2 && std::string(argv[1]) == "--list") {
        for (const GalleryScene& scene : GalleryScenes()) std::printf("%s\n", scene.name.c_str());
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: tessaly-gallery <folder> [scene ...] | --list\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    std::set<std::string> wanted(argv + 2, argv + argc);
    int failures = 0;
    for (const GalleryScene& scene : GalleryScenes()) {
        if (!wanted.empty() && !wanted.count(scene.name)) continue;
        QWidget* window = scene.show();
        const QString file = folder + "/" + QString::fromStdString(scene.name) + ".png";
        if (!window || !Photograph(window, file)) {
            std::fprintf(stderr, "gallery: %s failed\n", scene.name.c_str());
            ++failures;
        } else {
            std::printf("%s\n", file.toLocal8Bit().constData());
        }
        for (QWidget* top : QApplication::topLevelWidgets()) top->close();
        if (window) window->deleteLater();
        Settle(100);
    }
    return failures == 0 ? 0 : 1;
}
