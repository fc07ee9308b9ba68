// tessaly-soak: a site's week in an hour, with faults (scripts/soak is its
// door and says what it takes). Also the crowd's role, run by the soak itself:
//   tessaly-soak crowd <server address> <port> <count> <sources|-> <users> <time scale> <seed>
//   tessaly-soak [--minutes N] [--seed S] [--workstations N] [--crowd N]
//                [--time-scale X] [--settle-minutes N] [--data-faults yes] --run-folder DIR
#include <QApplication>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "CrowdProcess.h"
#include "HeapThresholds.h"
#include "ScriptedCrowd.h"
#include "SiteAdministrator.h"
#include "SiteNetwork.h"
#include "SoakInit.h"
#include "SoakLog.h"
#include "SoakRun.h"
#include "SoakServer.h"

namespace fs = std::filesystem;

namespace {
bool ParseOptions(const std::vector<std::string>& args, SoakOptions& options) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (i + 1 >= args.size()) return false;
        const std::string& value = args[++i];
        if (name == "--minutes") options.minutes = std::atof(value.c_str());
        else if (name == "--seed") options.seed = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        else if (name == "--workstations") options.workstations = std::atoi(value.c_str());
        else if (name == "--crowd") options.crowd = std::atoi(value.c_str());
        else if (name == "--time-scale") options.timeScale = std::atof(value.c_str());
        else if (name == "--settle-minutes") options.settleMinutes = std::atof(value.c_str());
        else if (name == "--data-faults") options.dataFaults = value == "yes";
        else if (name == "--run-folder") options.runFolder = value;
        else return false;
    }
    return options.minutes > 0 && options.workstations >= 1 && options.crowd >= 0 && options.timeScale > 0 &&
           !options.runFolder.empty();
}

int RunCrowd(const std::vector<std::string>& args) {
    HeapThresholds::Apply();  // as a workstation's service sets them at its start
    ScriptedCrowd crowd(CrowdProcess::Parse(args));
    return crowd.Run();
}

std::vector<std::string> HostNames(int workstations) {
    std::vector<std::string> names{"SOAKSRV"};
    for (int k = 1; k <= workstations; ++k) names.push_back("SOAKWS" + std::to_string(k));
    names.push_back("SOAKCROWD");
    return names;
}

// The run itself, inside the soak's own namespaces.
int Soak(SoakOptions& options, int argc, char** argv) {
    const fs::path build = fs::path(options.self).parent_path().parent_path().parent_path();
    options.binFolder = (build / "bin").string();
    options.toolsFolder = (build / "tests/tools").string();
    if (const char* reports = std::getenv("TESSALY_SANITIZER_REPORTS")) options.reportsFolder = reports;
    fs::create_directories(options.runFolder);
    ::setenv("TESSALY_BIN_DIR", options.binFolder.c_str(), 1);

    SoakLog log(options.runFolder + "/soak.log");
    log.Line("seed " + std::to_string(options.seed) + ", " + std::to_string(options.minutes) + " minutes, time scale " +
             std::to_string(options.timeScale) + ", " + std::to_string(options.workstations) + " workstations and " +
             std::to_string(options.crowd) + " scripted ones");
    SiteNetwork network(HostNames(options.workstations));
    if (!network.Ready()) {
        log.Line("the site's network could not be made: " + network.Why());
        return 1;
    }
    // The soak's own thread (the control panel) joins the server's host
    // before any other thread exists, so that every thread it starts is there too.
    if (!network.JoinForThisThread(SoakRun::ServerHost)) {
        log.Line("the soak could not join the server's host");
        return 1;
    }
    SoakServer server(options.timeScale, {"SoakKeyLeading" + std::to_string(options.seed), "SoakKeyTrailing"},
                      options.toolsFolder + "/libtessaly_clock_step.so", options.runFolder + "/server.out");
    // The control panel runs on the server's machine root, with its environment.
    const std::string preload = std::getenv("LD_PRELOAD") ? std::getenv("LD_PRELOAD") : "";
    for (const auto& [name, value] : server.Environment()) ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The administrator's intervals at a scale of their own.
    ::setenv("TESSALY_TIME_SCALE", std::to_string(std::min(1.0, options.timeScale * SiteAdministrator::TimeFactor)).c_str(), 1);
    // Its own wall clock is the machine's (the server's programs step theirs).
    ::unsetenv("TESSALY_CLOCK_STEP_FILE");
    if (preload.empty()) ::unsetenv("LD_PRELOAD");
    else ::setenv("LD_PRELOAD", preload.c_str(), 1);
    if (!server.Start()) {
        log.Line("the server did not start: " + server.Why());
        return 1;
    }
    log.Line("server started on " + network.Address(SoakRun::ServerHost) + ":" + std::to_string(server.Port()));
    QApplication app(argc, argv);
    SoakRun run(options, network, server, log);
    const int code = run.Execute();
    log.Line(code == 0 ? "the soak passed" : code == SoakRun::Interrupted ? "the soak was interrupted" : "the soak FAILED");
    return code;
}
}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "crowd") return RunCrowd({args.begin() + 1, args.end()});
    SoakOptions options;
    options.seed = static_cast<unsigned>(std::time(nullptr));
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer slows every step a few times: the services' waits get
    // the room they have in the normal build.
    options.timeScale = 0.05;
#endif
    if (!ParseOptions(args, options)) {
        std::fprintf(stderr, "usage: see tests/soak/SoakMain.cpp (scripts/soak runs it)\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "tessaly-soak needs root: the site's hosts are network namespaces\n");
        return 1;
    }
    options.self = fs::canonical("/proc/self/exe").string();
    // The site goes with the soak however the soak ends.
    return SoakInit::Run([&] { return Soak(options, argc, argv); });
}
