// The client service's local link under load, the service as its own process
// on a machine root in a temporary folder:
//   1. one client window's frontend list: 200 frontends of its user among
//      5,000 rows of the workstation database (target below 20 ms);
//   2. 200 client windows logging in at once: until every list has arrived
//      (target below 2 s);
//   3. the server link coming up: from the first to the last "SERVER_AVAILABLE"
//      that the 200 windows receive, the notification of every logged-in
//      connection (target below 50 ms).
// Every peer runs as this program's own user.
//
//   bench_client_local_link [windows]   (default 200)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "LocalLink.h"
#include "ServerPeer.h"
#include "UtilIdentity.h"
#include "platform/jet/Database.h"
#include "support/ProgramRun.h"
#include "support/TestProcess.h"
#include "support/MachineRootPlaces.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
double Ms(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double, std::milli>(to - from).count(); }

std::unique_ptr<Probe::WorkstationPeer> Peer(int port, const std::string& type, const std::string& user) {
    auto peer = std::make_unique<Probe::WorkstationPeer>();
    if (!peer->Connect("127.0.0.1", port, 10000)) return nullptr;
    peer->SendRaw(LocalLink::HelloMessage(type).Build());
    peer->SendRaw((type == "UI" ? LocalLink::UILogin(user, "", "/l/")
                                : LocalLink::HelperLogin(user, "", "/l/", "/d/", "/s/"))
                      .Build());
    return peer;
}

// Waits for the end of one peer's list; false on time-out.
bool ListArrives(Probe::WorkstationPeer& peer, int* entries = nullptr) {
    int count = 0;
    while (auto m = peer.Receive(10000)) {
        if (m->cmd == "FRONTEND_ENTRY") ++count;
        if (m->cmd == "FRONTEND_LIST_END") {
            if (entries) *entries = count;
            return true;
        }
    }
    return false;
}
}  // namespace

int main(int argc, char** argv) {
    const int windows = argc > 1 ? std::atoi(argv[1]) : 200;
    rlimit limit{8192, 8192};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::setenv("TESSALY_BIN_DIR", TESSALY_BENCH_BIN_DIR, 0);
    ProgramMachine machine;
    const std::string user = Util::FullUsername();
    const std::string folder = machine.Root() + "/copies/";
    fs::create_directories(folder);
    std::ofstream(folder + "a.mdb") << "data";

    // The workstation database: 200 frontends of this user among 5,000 rows.
    const std::string database = MachineRootPlaces::Workstation(machine.Root()) + "QAVClient.mdb";
    fs::create_directories(fs::path(database).parent_path());
    fs::copy_file(machine.BinDir() + "/QAVClientTemplate.mdb", database);
    {
        auto db = Jet::Database::Open(database);
        db->BeginTrans();
        db->Execute("UPDATE Settings SET ServerAddress = '127.0.0.1'");
        for (int row = 0; row < 5000; ++row) {
            const bool mine = row % 25 == 0;  // 200 of them
            db->Execute("INSERT INTO DeployedFrontends (FrontendID, FrontendVersionID, Username, FrontendName, "
                        "FrontendLocation, FrontendFilename, FriendlyVersionNumber, DestinationLocation, FileCount) "
                        "VALUES (?, ?, ?, 'App', ?, 'a.mdb', '1.0.0', 1, 0)",
                        {int64_t{row + 1}, int64_t{row + 1}, mine ? user : "OTHER\\user" + std::to_string(row % 7),
                         folder});
        }
        db->CommitTrans();
        db->Close();
    }
    Probe::ServerPeer server;
    if (!server.Listen(machine.ServerPort())) return 1;
    auto service = machine.Start("QAVClient", {"-service_mode"});
    // A helper of the user first, so that the windows' logins make no reports.
    auto helper = Peer(machine.LocalPort(), "HELPER", user);
    if (!helper) {
        std::printf("the service does not answer\n");
        return 1;
    }

    auto first = Peer(machine.LocalPort(), "UI", user);
    const auto listStart = Clock::now();
    int entries = 0;
    const bool listed = first && ListArrives(*first, &entries);
    std::printf("SendFrontendList: %d entries among 5000 rows, %.1f ms after the login was sent (target < 20 ms)%s\n",
                entries, Ms(listStart, Clock::now()), listed ? "" : " [no list]");

    std::vector<std::unique_ptr<Probe::WorkstationPeer>> uis;
    const auto stormStart = Clock::now();
    for (int i = 0; i < windows; ++i) uis.push_back(Peer(machine.LocalPort(), "UI", user));
    int arrived = 0;
    for (auto& ui : uis)
        if (ui && ListArrives(*ui)) ++arrived;
    std::printf("%d windows logging in at once: %d lists complete after %.1f ms (target < 2000 ms)\n", windows, arrived,
                Ms(stormStart, Clock::now()));

    // The server link comes up: every window hears "SERVER_AVAILABLE".
    if (!server.Accept(10000) || !server.Login()) {
        std::printf("the service did not log in\n");
        return 1;
    }
    std::vector<bool> seen(uis.size(), false);
    size_t count = 0;
    Clock::time_point firstSeen{}, lastSeen{};
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (count < uis.size() && Clock::now() < deadline) {
        for (size_t i = 0; i < uis.size(); ++i) {
            if (seen[i] || !uis[i]) continue;
            while (auto m = uis[i]->Receive(0)) {
                if (m->cmd != "SERVER_AVAILABLE") continue;
                const auto now = Clock::now();
                if (count == 0) firstSeen = now;
                lastSeen = now;
                seen[i] = true;
                ++count;
                break;
            }
        }
    }
    std::printf("UpdateServerConnected over %zu windows: %.1f ms from the first to the last notice (target < 50 ms)\n",
                count, Ms(firstSeen, lastSeen));
    machine.StopService("QAVClient");
    return 0;
}
