// TestService <name> <events file>: runs as the service <name>; with the
// single argument "-service_mode" (a program's registered command line) the
// name and the file come from TESSALY_TEST_SERVICE_NAME and TESSALY_TEST_EVENTS. Appends one
// line per event to the events file: "running <pid> <TESSALY_TEST_MARK>",
// "refused <code>", "control <code>", "stop withdrawn", "stop". Ends with exit code 0 after a
// stop, 1 when the service could not be claimed. It reports its start-up done
// at once unless TESSALY_TEST_NEVER_RUNNING is set.
#include <QCoreApplication>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "Registry.h"
#include "ServiceProcess.h"

namespace {
void Append(const std::string& file, const std::string& line) {
    std::ofstream out(file, std::ios::app);
    out << line << "\n";
}
}  // namespace

int main(int argc, char** argv) {
    std::string name;
    std::string events;
    if (argc == 2 && std::string(argv[1]) == "-service_mode" && std::getenv("TESSALY_TEST_SERVICE_NAME") &&
        std::getenv("TESSALY_TEST_EVENTS")) {
        name = std::getenv("TESSALY_TEST_SERVICE_NAME");
        events = std::getenv("TESSALY_TEST_EVENTS");
    } else if (argc >= 3) {
        name = argv[1];
        events = argv[2];
    } else {
        return 2;
    }
    QCoreApplication app(argc, argv);
    Svc::ServiceProcess service(name, Reg::MachineRegistry());
    const int32_t result = service.Register();
    if (result != 0) {
        Append(events, "refused " + std::to_string(result));
        return 1;
    }
    const char* mark = std::getenv("TESSALY_TEST_MARK");
    Append(events, "running " + std::to_string(::getpid()) + " " + (mark ? mark : "") + " " +
                       (std::getenv("TESSALY_SERVICE_LOCK_FD") ? "leaked" : "clean"));
    if (!std::getenv("TESSALY_TEST_NEVER_RUNNING")) service.ReportRunning();
    service.OnControl = [&](uint32_t code) { Append(events, "control " + std::to_string(code)); };
    service.OnStopWithdrawn = [&] { Append(events, "stop withdrawn"); };
    service.OnStop = [&] {
        Append(events, "stop");
        service.Unregister();
        app.quit();
    };
    return app.exec();
}
