// bench_helper: what the per-user helper costs.
//   poll  one Access window poll over 30 top-level windows of which 3 are
//         Access main windows with a database open (target: at most 1 ms of
//         CPU of the helper's process per poll; the X server's CPU for the
//         poll is printed beside it), on the bare display and again under a
//         window manager (openbox, when installed), as users' desktops have one
//   idle  QAVClient -service_helper logged in to a scripted local service on
//         the same desktop, nothing asked of it (target: below 0.5 % of one core)
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <ctime>
#include <vector>

#include "../ProcessFigures.h"
#include "ComRuntime.h"
#include "GlobalsClient.h"
#include "GlobalsLog.h"
#include "RegSvr32Module.h"
#include "frmClientHelper.h"
#include "support/DesktopTestSupport.h"
#include "support/LocalServicePeer.h"
#include "support/ProgramRun.h"
#include "support/TestProcess.h"

namespace {
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TESSALY_BIN_DIR", TESSALY_BENCH_BIN_DIR, 0);
    QApplication app(argc, argv);
    XvfbServer xvfb;
    if (!xvfb.Ok()) {
        std::fprintf(stderr, "bench_helper: no Xvfb: %s\n", xvfb.Error().c_str());
        return 1;
    }
    TempDir root, dir;
    ::setenv("TESSALY_ROOT", root.Path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    Globals::SetLogFilePath(root / "bench.log");
    RegSvr32Module::RegisterServer(std::string(TESSALY_BENCH_BIN_DIR) + "/libTessalyTools.so", true);
    GlobalsClient::Tools() = ComRuntime::CreateObject<IQAVTools>(CLSID_QAVTools, "bench");

    std::vector<std::unique_ptr<OtherProgramWindow>> others;
    for (int i = 0; i < 27; ++i) others.push_back(std::make_unique<OtherProgramWindow>());
    std::vector<std::unique_ptr<StandIn>> access;
    for (int i = 0; i < 3; ++i) {
        access.push_back(std::make_unique<StandIn>(dir, "a" + std::to_string(i),
                                                   std::vector<std::string>{"/data/db" + std::to_string(i) + ".mdb"}));
        access.back()->WaitMainWindow();
    }
    std::printf("desktop: %zu top-level windows\n", Desktop::TopLevelWindows().size());

    // poll: on the bare display, then under a window manager (its frames around the windows)
    const auto measurePoll = [&](const char* where) {
        frmClientHelper helper;
        helper.CheckForAccessWindows();  // the first poll reports the three instances
        const int polls = 200;
        const double xCpu0 = Bench::ProcessCpuSeconds(xvfb.Pid());
        const double cpu0 = CpuMs();
        const auto wall0 = std::chrono::steady_clock::now();
        for (int i = 0; i < polls; ++i) helper.CheckForAccessWindows();
        const double cpu = (CpuMs() - cpu0) / polls;
        const double wall =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count() / polls;
        const double xCpu = (Bench::ProcessCpuSeconds(xvfb.Pid()) - xCpu0) * 1000.0 / polls;
        std::ifstream loadavg("/proc/loadavg");
        std::string load;
        std::getline(loadavg, load);
        std::printf("poll %s: %d polls, %.3f ms CPU and %.3f ms wall per poll, %d instances (target: at most 1 ms "
                    "CPU); the X server %.3f ms CPU per poll; load %s\n",
                    where, polls, cpu, wall, helper.m_RunningFrontendCount, xCpu, load.c_str());
    };
    measurePoll("(no window manager)");
    if (::access("/usr/bin/openbox", X_OK) == 0) {
        TestProcess windowManager("/usr/bin/openbox", {});
        // Framed: the listing finds the windows inside the window manager's frames.
        WaitUntil([&] { return Desktop::ForegroundWindow() != 0; }, std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        measurePoll("(under openbox)");
    } else {
        std::printf("poll (under openbox): not measured, no /usr/bin/openbox\n");
    }

    // idle
    {
        ProgramMachine machine;
        ClaimClientServicePidFile(machine.Root());
        LocalServicePeer peer;
        auto helper = machine.Start("QAVClient", {"-service_helper"}, {{"TESSALY_LOCAL_PORT", std::to_string(peer.Port())}});
        WaitUntil([&] { return !peer.Commands("FRONTEND_START").empty(); }, std::chrono::seconds(30));
        std::this_thread::sleep_for(std::chrono::seconds(2));  // start-up done
        const int seconds = 20;
        const double cpu0 = Bench::ProcessCpuSeconds(helper->Pid());
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double percent = 100.0 * (Bench::ProcessCpuSeconds(helper->Pid()) - cpu0) / seconds;
        std::printf("idle: %.3f %% of one core over %d s, %zu reports (target: below 0.5 %%)\n", percent, seconds,
                    peer.Commands("FRONTEND_START").size());
    }
    return 0;
}
