#pragma once
// What the control-panel benches share: the panel repository laid out in a
// folder of the bench's own with the panel's globals pointed at it, and the
// figures every bench prints (a median of runs, the machine's load).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "PanelRepository.h"
#include "ProgramHooks.h"
#include "platform/jet/Database.h"

namespace Bench {

using Clock = std::chrono::steady_clock;

inline double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The machine's load average (1, 5 and 15 minutes): other work on the
// machine moves the figures.
inline std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Makes the panel repository in root/repository/ and points the panel at it:
// its root and settings under root, its log at logPath. Answers the
// repository's database file.
inline std::string PreparePanelRepository(const std::string& root, const std::string& logPath) {
    ::setenv("TESSALY_ROOT", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    const std::string repository = root + "/repository/";
    std::filesystem::create_directories(repository);
    const std::string database = repository + "Frontends.mdb";
    const double madeIn = MakePanelRepository(database, std::string(TESSALY_BENCH_BIN_DIR) + "/QAVServerTemplate.mdb");
    std::printf("panel repository made in %.1f s\n", madeIn);
    {
        // The repository is made on the template as it ships; the first
        // opening brings it to the current format, which adds the group
        // "Everyone" under a number of its own: the bench's groups move aside.
        auto db = Jet::Database::Open(database);
        db->Execute("UPDATE Groups SET GroupID = GroupID + 1000");
        db->Close();
    }
    GlobalsServer::SetRepositoryPath(repository);
    Globals::SetLogFilePath(logPath);
    Globals::Hooks().DatabasePath = GlobalsServer::DatabasePath;
    Globals::Hooks().UpdateDatabaseFormat = GlobalsServer::UpdateDatabaseFormat;
    return database;
}

}  // namespace Bench
