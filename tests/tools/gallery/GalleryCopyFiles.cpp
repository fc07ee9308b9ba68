// The copy dialog in the middle of a real run: copying a version's file into
// the repository, and moving the repository to a new place.
//
// A run holds the one thread until it ends, so the gallery cannot photograph
// it after the scene returns. The scene runs it on a clock of its own (so
// that the estimate shows), and at the middle of the run, from the dialog's
// own event pump, lets the window manager frame it and takes the picture; the
// scene then shows that picture, framed as it was, for the gallery to keep.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "GalleryScene.h"
#include "StringVector.h"
#include "frmCopyFiles.h"

namespace {

void WriteFile(const std::string& path, size_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'd');
}

void Settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The dialog's picture with its frame: taken once the window manager has
// framed it (at most ten seconds on a busy machine), never of a bare window.
QPixmap FramedPicture(QWidget* window) {
    window->raise();
    window->activateWindow();
    QElapsedTimer framing;
    framing.start();
    while (window->frameGeometry().height() <= window->height() && framing.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    Settle(600);
    const QRect frame = window->frameGeometry();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
}

// Runs the dialog with run() and photographs it once 40 % is done.
QWidget* PictureDuringRun(const std::function<bool(frmCopyFiles&)>& run) {
    frmCopyFiles dialog;
    int64_t now = 1000;
    // Every reading of the clock is 400 ms later: every refresh is due, and
    // the estimate shows after a few entries or blocks.
    dialog.Run().SetClock([&now] { return now += 400; });
    QPixmap picture;
    QPoint place;
    dialog.Run().SetEventPump([&] {
        QApplication::processEvents();
        const CopyFilesRun& progress = dialog.Run();
        if (!picture.isNull() || progress.TotalBytes() == 0 || progress.DoneBytes() * 5 < progress.TotalBytes() * 2) {
            return;
        }
        picture = FramedPicture(&dialog);
        place = dialog.frameGeometry().topLeft();
    });
    run(dialog);
    auto* still = new QLabel;
    still->setWindowFlags(Qt::FramelessWindowHint);
    still->setPixmap(picture);
    still->setWindowTitle(dialog.windowTitle());
    still->move(place);
    still->show();
    return still;
}

QWidget* ShowCopying() {
    QTemporaryDir folder;
    const std::string root = folder.path().toStdString();
    WriteFile(root + "/Source/Orders.mdb", 40 * 65536);
    StringVector sources, destinations;
    sources.Add(root + "/Source/Orders.mdb");
    destinations.Add(root + "/Repository/12/57/Orders.mdb");
    return PictureDuringRun(
        [&](frmCopyFiles& dialog) { return dialog.ShowModal_ManySourceManyDest(sources, destinations, true, false); });
}

QWidget* ShowMoving() {
    QTemporaryDir folder;
    const std::string root = folder.path().toStdString();
    for (int version = 30; version < 36; ++version) {
        for (const char* name : {"Orders.mdb", "Orders.ldb.txt", "Reports.mde", "Logo.bmp", "Help.chm"}) {
            WriteFile(root + "/Repository/12/" + std::to_string(version) + "/" + name, 200000);
        }
    }
    return PictureDuringRun(
        [&](frmCopyFiles& dialog) {
            return dialog.ShowModal_SingleSourceSingleDest(root + "/Repository", root + "/NewRepository", false, true);
        });
}

}  // namespace

TESSALY_GALLERY_SCENE("copy-files-copying", ShowCopying);
TESSALY_GALLERY_SCENE("copy-files-moving", ShowMoving);
