// HostService <service name> <log file> [status]: the service role as the
// service forms run it: claims the service through ServiceHost (a second
// instance ends with exit code 1), logs one line, and ends when the stop event
// has unloaded the host. With a status, the host's status line is that text.
#include <QCoreApplication>

#include "GlobalsLog.h"
#include "GlobalsState.h"
#include "ProgramHooks.h"
#include "ServiceHost.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    QCoreApplication app(argc, argv);
    Globals::Hooks().ServiceName = argv[1];
    Globals::SetLogFilePath(argv[2]);
    Globals::Role() = "Service";
    Globals::ServiceMode() = true;
    auto* host = new ServiceHost();
    if (argc > 3) {
        const std::string status = argv[3];
        host->Status = [status] { return status; };
    }
    QObject::connect(host, &QObject::destroyed, &app, &QCoreApplication::quit);
    if (!host->StartService()) return 3;
    Globals::LogMessage("Service host running");
    return app.exec();
}
