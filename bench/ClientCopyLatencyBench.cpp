// The client service's local link while it copies: a scripted server caches
// a version of one file and orders users' copies of it into Program Files;
// meanwhile a local peer that has not logged in sends a request every 5 ms
// and times each answer. Prints the round trips' p50, p99 and worst during
// each copy (target: p99 below 100 ms) and how long each copy took.
//
//   bench_client_copy_latency [MiB] [copies]   (default 200 MiB, 3 copies)
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LocalLink.h"
#include "ServerPeer.h"
#include "UtilIdentity.h"
#include "UtilMessage.h"
#include "support/ProgramRun.h"
#include "support/TestProcess.h"
#include "support/MachineRootPlaces.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
// The newest row is the newest copy (the template's row came first).
constexpr const char* kNewestCopy = "SELECT MAX(DeployedFrontendID) FROM DeployedFrontends";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string Single(const std::string& database, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string value;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        value = text ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

// Keeps the server link alive while the bench waits; false once the
// workstation reported an error.
bool AnswerPings(Probe::ServerPeer& server) {
    while (auto m = server.Link().Receive(0)) {
        if (m->cmd == "PING") server.Link().SendMessage(m->context, "PONG", {});
        if (m->cmd == "GENERAL_ERROR") {
            std::printf("  the workstation failed: %s\n", m->Fields().size() > 1 ? m->Fields()[1].c_str() : "");
            return false;
        }
    }
    return true;
}

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}
}  // namespace

int main(int argc, char** argv) {
    const int mib = argc > 1 ? std::atoi(argv[1]) : 200;
    const int copies = argc > 2 ? std::atoi(argv[2]) : 3;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    rlimit limit{8192, 8192};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::setenv("TESSALY_BIN_DIR", TESSALY_BENCH_BIN_DIR, 0);
    ProgramMachine machine;
    const std::string database = MachineRootPlaces::Workstation(machine.Root()) + "QAVClient.mdb";
    fs::create_directories(fs::path(database).parent_path());
    fs::copy_file(machine.BinDir() + "/QAVClientTemplate.mdb", database);
    {
        sqlite3* db = nullptr;
        sqlite3_open(database.c_str(), &db);
        sqlite3_exec(db, "UPDATE Settings SET ServerAddress = '127.0.0.1'", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    Probe::ServerPeer server;
    if (!server.Listen(machine.ServerPort())) return 1;
    auto service = machine.Start("QAVClient", {"-service_mode"});
    if (!server.Accept(15000) || !server.Login() || !server.Link().ReceiveCommand("CURRENT_FRONTENDS_END", 10000)) {
        std::printf("the service did not log in\n");
        return 1;
    }

    const std::string templateFolder = MachineRootPlaces::Workstation(machine.Root()) + "Frontends/12/_template/57/";
    fs::create_directories(templateFolder);
    {
        std::ofstream out(templateFolder + "big.mdb", std::ios::binary);
        std::string block(1 << 20, '\0');
        for (int i = 0; i < mib; ++i) {
            for (size_t j = 0; j < block.size(); j += 4096) block[j] = static_cast<char>(i + j);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    server.Link().SendMessage("", "FRONTEND_ADD",
                              {"12", "57", "Orders", templateFolder, "big.mdb", "11", "", "1.0", "", "", "",
                               "PROGRAM_FILES", "", "1"});
    server.Link().SendMessage("", "FRONTEND_FILE_ADD", {"12", "57", "big.mdb"});
    const auto cached = Clock::now() + std::chrono::seconds(60);
    while (Single(database, "SELECT COUNT(*) FROM DeployedFrontendFiles") != "1" && Clock::now() < cached) {
        AnswerPings(server);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // The peer that asks: said "HELLO", not logged in, so the service
    // answers its "PASS_THROUGH" itself.
    Probe::WorkstationPeer peer;
    if (!peer.Connect("127.0.0.1", machine.LocalPort(), 10000)) return 1;
    peer.SendRaw(LocalLink::HelloMessage("UI").Build());
    const std::string request = Util::BuildMessage("", "PASS_THROUGH", std::string("GET_VERSION\0x", 13));

    const std::string user = Util::FullUsername();
    std::printf("Local link round trips during a copy of %d MiB into Program Files (target p99 < 100 ms)\n", mib);
    for (int copy = 1; copy <= copies; ++copy) {
        const std::string before = Single(database, kNewestCopy);
        server.Link().SendMessage("", "FRONTEND_DEPLOY", {"57", user});
        const auto start = Clock::now();
        std::vector<double> trips;
        Clock::time_point lastCheck = start;
        bool done = false;
        while (!done && Clock::now() - start < std::chrono::minutes(5)) {
            const auto sent = Clock::now();
            if (!peer.SendRaw(request) || !peer.Receive(30000)) {
                std::printf("  the local link did not answer\n");
                return 1;
            }
            trips.push_back(Ms(Clock::now() - sent));
            if (!AnswerPings(server)) return 1;
            if (Clock::now() - lastCheck > std::chrono::milliseconds(100)) {
                lastCheck = Clock::now();
                // Each copy's row appears once its files are there.
                done = Single(database, kNewestCopy) != before;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::printf("  copy %d: %.0f ms; %zu round trips, p50 %.1f ms, p99 %.1f ms, worst %.1f ms\n", copy,
                    Ms(Clock::now() - start), trips.size(), Percentile(trips, 0.5), Percentile(trips, 0.99),
                    trips.empty() ? 0.0 : *std::max_element(trips.begin(), trips.end()));
    }
    machine.StopService("QAVClient");
    return 0;
}
