#pragma once
// The server service in a benchmark's own process: a machine root of its own
// in a temporary folder, the server's hooks, the repository from the template,
// real time (TESSALY_TIME_SCALE=1), a free port; and the small measures the
// benchmarks print.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServer.h"
#include "GlobalsServerRepository.h"
#include "GlobalsState.h"
#include "HeapThresholds.h"
#include "SqliteMemory.h"
#include "NetDispatcher.h"
#include "ServerConnClient.h"
#include "WorkstationPeer.h"
#include "frmServerService.h"
#include "net/BenchSupport.h"

namespace Bench {
// Sets up the machine root and the server's hooks; the caller creates the
// application object next (the service's event loop is installed first).
inline std::filesystem::path PrepareServerMachine(const std::string& name, int port) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("tessaly-bench-" + name + "-" + std::to_string(::getpid()));
    for (const char* sub : {"home/.config", "home/.local/state", "run", "repository"}) fs::create_directories(root / sub);
    ::setenv("TESSALY_ROOT", root.c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "home/.local/state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("TESSALY_TIME_SCALE", "1", 1);
    ::setenv("TESSALY_SERVER_PORT", std::to_string(port).c_str(), 1);
    RaiseFileLimit();
    HeapThresholds::Apply();  // as the program's start-up sets them
    Jet::SqliteMemory::Install();
    Net::InstallServiceEventDispatcher();
    return root;
}

// After the application object exists: the server program's own hooks, the
// repository from the template in the machine root, nothing loaded yet.
inline void InstallServerHooks(const std::filesystem::path& root) {
    Globals::SetLogFilePath((root / "QAVServer.log").string());
    GlobalsServer::InstallHooks();
    GlobalsServer::SetRepositoryPath((root / "repository/").string());
    std::filesystem::copy_file(std::string(TESSALY_BENCH_BIN_DIR) + "/QAVServerTemplate.mdb",
                               GlobalsServer::DatabasePath());
    Globals::Role() = "Service";
    Globals::ServiceMode() = true;
}

// Runs the service's event loop for a while; it sleeps when nothing happens.
inline void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The calling thread's CPU split into user and system time, and what the
// kernel counted for it: minor page faults and its switches off the processor
// (voluntary: it waited; involuntary: another thread took its processor).
struct ThreadUsage {
    double userSeconds = 0, systemSeconds = 0;
    long minorFaults = 0, voluntarySwitches = 0, involuntarySwitches = 0;
};

inline ThreadUsage ThreadUsageNow() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6, usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6,
            usage.ru_minflt, usage.ru_nvcsw, usage.ru_nivcsw};
}

inline double ThreadCpuSeconds() {
    const ThreadUsage usage = ThreadUsageNow();
    return usage.userSeconds + usage.systemSeconds;
}

inline ThreadUsage operator-(const ThreadUsage& a, const ThreadUsage& b) {
    return {a.userSeconds - b.userSeconds, a.systemSeconds - b.systemSeconds, a.minorFaults - b.minorFaults,
            a.voluntarySwitches - b.voluntarySwitches, a.involuntarySwitches - b.involuntarySwitches};
}

// The process's resident memory in KiB; field "RssAnon:" or "RssFile:" gives
// that part of it (the heap and stacks, or the program's and libraries' pages read in).
inline long RssKiB(const char* field = "VmRSS:") {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(length));
    return 0;
}

inline std::shared_ptr<ServerConnClient> HandlerOf(frmServerService* form, const std::string& uuid) {
    for (int32_t id = 0; id <= form->MaxClientID(); ++id) {
        auto client = std::dynamic_pointer_cast<ServerConnClient>(form->ClientData(id));
        if (client && client->LoggedIn() && client->WorkstationUUID() == uuid) return client;
    }
    return nullptr;
}
}  // namespace Bench
