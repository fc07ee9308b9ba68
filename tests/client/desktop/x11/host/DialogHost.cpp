// tessaly-dialog-host: opens one desktop dialog on the display, as the
// per-user helper would, and ends when the dialog has gone.
//   tessaly-dialog-host countdown <window> <name> <seconds> <force 0|1> <message>
//   tessaly-dialog-host notice <frontendID> <name>
#include <QApplication>
#include <QObject>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ProgramHooks.h"
#include "frmClientNewVersion.h"
#include "frmClientTerminateFrontend.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    Globals::Hooks().ProgramTitle = "Access Tessaly Client Helper";
    const std::string kind = argc >= 2 ? argv[1] : "";
    QWidget* dialog = nullptr;
    if (kind == "countdown" && argc == 7) {
        auto* countdown = new frmClientTerminateFrontend;
        dialog = countdown;
        QObject::connect(countdown, &QObject::destroyed, &app, &QApplication::quit);
        countdown->ShowDialog(0, static_cast<Desktop::WindowHandle>(std::strtoul(argv[2], nullptr, 0)), argv[3],
                              std::atoi(argv[4]), std::string(argv[5]) == "1", argv[6]);
    } else if (kind == "notice" && argc == 4) {
        auto* notice = new frmClientNewVersion;
        dialog = notice;
        QObject::connect(notice, &QObject::destroyed, &app, &QApplication::quit);
        notice->ShowDialog(std::atoi(argv[2]), argv[3]);
    } else {
        std::fprintf(stderr,
                     "usage: tessaly-dialog-host countdown <window> <name> <seconds> <force> <message>\n"
                     "       tessaly-dialog-host notice <frontendID> <name>\n");
        return 2;
    }
    return dialog ? app.exec() : 1;
}
