#pragma once
// bench_version_push's network half: the corpus's versions pushed by the
// server service in this process to N = 1, 10, 100 workstations across the
// bridge of the network-namespace tests (the service in one namespace, the
// workstations in another, joined by a bridge and a veth pair), on the plain
// link and on one shaped to 100 Mbit/s each way (tc's token bucket on both
// ends of the pair: a branch office's link).
//
// Cases, each with workstations of its own: the first copy (no base: each
// file compressed), version 2 from version 1 and version 3 from version 2
// (patches), and today's whole push of version 2 (workstations that do not
// announce compressed transfers). Before each encoded case the frames are
// made ahead, as publishing has them made, so the figures are the push's;
// the makings are timed beside them.
//
// Each workstation is a process of its own (this program again, "--peer"):
// it logs in, waits for the go, reports the version it holds whole, and
// answers the push, checking each frame against its digest as it comes and
// keeping nothing (a crowd of 100 in one machine); at N=1 it makes the file
// from the frame and its base, and checks the file, as a workstation does.
//
// Per case: the bytes on the wire per workstation (the frames' bytes)
// beside the zstd CLI's for the same files, the bytes the link carried, the
// time to the last workstation from the go, and the bound (bytes on the wire
// / link rate on the shaped link; on the plain one the push's own pacing of
// one 64 KiB block per 15 ms per link). Targets: bytes <= 1.10x the CLI's;
// the last of 100 on the shaped link within 1.25x the bound; every file
// whole, none sent again whole.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "BenchPeers.h"
#include "BenchService.h"
#include "FramesAhead.h"
#include "GlobalsServerRules.h"
#include "HeapThresholds.h"
#include "Md5Digest.h"
#include "PushWorkstation.h"
#include "TransferCache.h"
#include "UtilDigest.h"
#include "WorkstationPeer.h"
#include "ZstdCommandLine.h"
#include "e2e/NetworkNamespaces.h"

namespace VersionPushAcrossBridge {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double LinkBitsPerSecond = 100e6;
constexpr double BlockBytes = 65536, PauseSeconds = 0.015;
constexpr const char* Files[] = {"app.mdb", "report.bin"};
constexpr int FileCount = 2;

// A version of the corpus: its files' paths by name.
struct Version {
    std::string label;  // "1.0.0"
    std::string app, report;
};

// What the workstations of one case hold and get.
struct Case {
    std::string name;
    int held = 0;    // the version they hold whole (0: none), 1-based
    int target = 1;  // the version they get
    bool announce = true;
};

// ---- a workstation process

// --peer <port> <index> <service address> <namespace> <announce> <frontend> <held version id> <make> <repository>
inline int RunPeer(char** argv) {
    const int port = std::atoi(argv[2]), index = std::atoi(argv[3]);
    const std::string address = argv[4], ns = argv[5], repository = argv[10];
    const bool announce = std::string(argv[6]) == "1", make = std::string(argv[9]) == "1";
    const std::string frontend = argv[7], held = argv[8];
    if (!EnterNamespace(ns)) {
        std::printf("failed 0 could not enter %s\n", ns.c_str());
        return 1;
    }
    HeapThresholds::Apply();
    Probe::WorkstationInfo info;
    char tail[13];
    std::snprintf(tail, sizeof tail, "%012d", index);
    info.uuid = std::string("{7A1C52E0-4B1D-4F0E-9C3A-") + tail + "}";
    info.computer = "BRANCH" + std::to_string(index);
    if (announce) info.transfers = "zstd";
    Probe::WorkstationPeer peer;
    if (!peer.Connect(address, port, 60000) || !peer.Login(info, 120000)) {
        std::printf("failed 0 no link or login\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char go = 0;
    if (::read(0, &go, 1) != 1) return 1;
    const auto begin = Clock::now();
    peer.SendMessage("", "CURRENT_FRONTENDS_BEGIN", {});
    if (held != "0") peer.SendMessage("", "CURRENT_FRONTEND", {frontend, held, "", "2", "2"});
    peer.SendMessage("", "CURRENT_FRONTENDS_END", {});
    Probe::PushWorkstation push(peer);
    push.keepData = false;
    push.hashData = announce;  // a frame is checked against its digest as it comes
    push.acceptEncoded = announce;
    push.makeFiles = make;
    // The base of a patch as the workstation holds it: the same file of that version in the repository.
    push.baseOf = [&](const std::string& path) -> std::optional<std::string> {
        const size_t at = path.find("/_template/");
        if (at == std::string::npos) return std::nullopt;
        std::ifstream in(repository + "/" + frontend + "/" + path.substr(at + 11), std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    int added = 0;
    const bool done = push.ServeUntil(
        [&](const Probe::Message& m) { return m.cmd == "FRONTEND_FILE_ADD" && ++added == FileCount; }, 3600000);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    size_t begins = 0;
    for (const auto& m : push.messages) begins += m.cmd == "FILE_BEGIN";
    bool whole = done && push.files.size() == FileCount;
    for (const auto& [path, file] : push.files) whole = whole && file.complete;
    if (!whole) {
        std::printf("failed %lld after %.1f s, last message %s\n", static_cast<long long>(push.totalBytes), seconds,
                    push.messages.empty() ? "none" : push.messages.back().cmd.c_str());
        return 1;
    }
    std::printf("done %lld %.3f %zu\n", static_cast<long long>(push.totalBytes), seconds, begins);
    std::fflush(stdout);
    return 0;
}

// ---- the bench's side of the workstations

struct Peer {
    pid_t pid = -1;
    int out = -1, in = -1;
    std::string buffer;
    bool ready = false, done = false, failed = false;
    long long bytes = 0;
    double seconds = 0;
    size_t begins = 0;
    std::string failure;
};

inline Peer Spawn(const std::vector<std::string>& args) {
    const BenchPeers::Pipes pipes = BenchPeers::Spawn(args, true);
    Peer p;
    p.pid = pipes.pid;
    p.out = pipes.out;
    p.in = pipes.in;
    return p;
}

// What the peers wrote so far, without waiting.
inline void ReadPeers(std::vector<Peer>& peers) {
    BenchPeers::ReadLines(peers, [](Peer& p, const std::string& line) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "ready") p.ready = true;
        else if (word == "done") {
            words >> p.bytes >> p.seconds >> p.begins;
            p.done = true;
        } else {
            p.failed = true;
            p.failure = line;
        }
    });
}

// The bytes a device of this thread's namespace has sent.
inline long long SentBytes(const std::string& device) {
    std::ifstream dev("/proc/thread-self/net/dev");
    std::string line;
    while (std::getline(dev, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        if (name != device) continue;
        std::istringstream fields(line.substr(colon + 1));
        long long value = 0;
        for (int i = 0; i < 9; ++i) fields >> value;  // the ninth: bytes sent
        return value;
    }
    return 0;
}

// The zstd CLI's bytes for a version's files (from the held version's when there is one).
inline long long CliBytes(const Version& file, const Version* base, const std::string& scratch) {
    long long total = 0;
    for (const auto& [name, from] : {std::pair{file.app, base ? base->app : ""}, std::pair{file.report, base ? base->report : ""}}) {
        const ZstdCommandLine::Frame frame = ZstdCommandLine::Make(name, from, scratch + "/cli-net.zst");
        if (frame.bytes < 0) return -1;
        total += frame.bytes;
    }
    return total;
}

struct Outcome {
    int n = 0;
    double seconds = 0;
    long long payload = 0, link = 0;
    size_t resent = 0;  // files sent again whole after a frame failed
    std::vector<std::string> failures;
};

class Site {
public:
    Site(const BridgedNamespaces& bridge, std::string self, int port, int32_t frontendID,
         std::vector<int32_t> versionIDs, std::string repository)
        : m_bridge(bridge), m_self(std::move(self)), m_port(port), m_frontendID(frontendID),
          m_versionIDs(std::move(versionIDs)), m_repository(std::move(repository)) {}

    // The workstations' link shaped to 100 Mbit/s each way, or plain.
    bool Shape(bool shaped) {
        const std::string device = Port(), far = m_bridge.LinkOf(1);
        const std::string hub = "ip netns exec " + m_bridge.Name(0) + " tc qdisc ";
        const std::string branch = "ip netns exec " + m_bridge.Name(1) + " tc qdisc ";
        if (!shaped) {
            // Nothing to delete on a link that was never shaped.
            RunQuietly(hub + "del dev " + device + " root");
            RunQuietly(branch + "del dev " + far + " root");
            return true;
        }
        const std::string bucket = " root tbf rate 100mbit burst 64kb latency 200ms";
        return RunQuietly(hub + "replace dev " + device + bucket) && RunQuietly(branch + "replace dev " + far + bucket);
    }

    // The versions up to target released, the frames made ahead; how long the making took (0: none made).
    double Release(int target, bool makeAhead) {
        Globals::ExecuteSQL("UPDATE FrontendVersions SET Released = CASE WHEN FrontendVersionID <= ? THEN 1 ELSE 0 END "
                            "WHERE FrontendID = ?",
                            {int64_t{m_versionIDs[static_cast<size_t>(target - 1)]}, int64_t{m_frontendID}});
        Globals::ForceDBRefresh();
        // A memo of the repository kept from the last round ends first.
        Bench::Pump(2500);
        if (!makeAhead) return 0;
        const auto start = Clock::now();
        FramesAhead::Prepare(m_frontendID);
        while (!TransferCache::Current().Idle()) Bench::Pump(20);
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    Outcome Push(const Case& c, int n, int& nextIndex) {
        Outcome outcome;
        outcome.n = n;
        std::vector<Peer> peers;
        const std::string held = c.held > 0 ? std::to_string(m_versionIDs[static_cast<size_t>(c.held - 1)]) : "0";
        for (int i = 0; i < n; ++i)
            peers.push_back(Spawn({m_self, "--peer", std::to_string(m_port), std::to_string(nextIndex++),
                                   m_bridge.Address(0), m_bridge.Name(1), c.announce ? "1" : "0",
                                   std::to_string(m_frontendID), held, n == 1 && c.announce ? "1" : "0", m_repository}));
        while (!std::all_of(peers.begin(), peers.end(), [](const Peer& p) { return p.ready || p.failed; })) {
            Bench::Pump(10);
            ReadPeers(peers);
        }
        const long long sentBefore = SentBytes(Port());
        const auto start = Clock::now();
        for (Peer& p : peers) {
            if (p.in >= 0 && ::write(p.in, "g", 1) != 1) p.failed = true;
        }
        while (!std::all_of(peers.begin(), peers.end(), [](const Peer& p) { return p.done || p.failed; })) {
            Bench::Pump(20);
            ReadPeers(peers);
        }
        outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        outcome.link = SentBytes(Port()) - sentBefore;
        for (Peer& p : peers) {
            int status = 0;
            if (p.pid > 0) ::waitpid(p.pid, &status, 0);
            if (p.out >= 0) ::close(p.out);
            if (p.in >= 0) ::close(p.in);
            outcome.payload += p.bytes;
            if (p.begins > FileCount) outcome.resent += p.begins - FileCount;
            if (!p.done) outcome.failures.push_back(p.failure);
        }
        Bench::Pump(300);  // the finished links close
        return outcome;
    }

private:
    // The bridge's port toward the workstations.
    std::string Port() const { return m_bridge.LinkOf(1) + "p"; }

    const BridgedNamespaces& m_bridge;
    std::string m_self;
    int m_port;
    int32_t m_frontendID;
    std::vector<int32_t> m_versionIDs;
    std::string m_repository;
};

// The frontend and its three versions in the repository (files hard-linked
// from the corpus), granted to everyone; the version ids in order.
inline std::vector<int32_t> Publish(const std::vector<Version>& versions, int32_t& frontendID) {
    Globals::ExecuteSQL(
        "INSERT INTO Frontends (FrontendName, SourceFilename, DestinationLocation) VALUES ('Branch', 'app.mdb', 1)");
    frontendID = static_cast<int32_t>(Jet::ToLong(
        Globals::GetSingleValueFromQuery("SELECT MAX(FrontendID) FROM Frontends", Jet::Value(int64_t{0}))));
    Globals::ExecuteSQL("INSERT INTO FrontendGroups (FrontendID, GroupID) VALUES (?, ?)",
                        {int64_t{frontendID}, int64_t{GlobalsServer::EveryoneGroupID()}});
    std::vector<int32_t> ids;
    for (const Version& version : versions) {
        Globals::ExecuteSQL("INSERT INTO FrontendVersions (FrontendID, FriendlyVersionNumber, Released) VALUES (?, ?, 0)",
                            {int64_t{frontendID}, version.label});
        const int32_t id = static_cast<int32_t>(Jet::ToLong(Globals::GetSingleValueFromQuery(
            "SELECT MAX(FrontendVersionID) FROM FrontendVersions", Jet::Value(int64_t{0}))));
        const fs::path folder =
            fs::path(GlobalsServer::RepositoryPath()) / std::to_string(frontendID) / std::to_string(id);
        fs::create_directories(folder);
        for (const auto& [name, from] : {std::pair{std::string(Files[0]), version.app}, std::pair{std::string(Files[1]), version.report}}) {
            std::error_code linked;
            fs::create_hard_link(from, folder / name, linked);
            if (linked) fs::copy_file(from, folder / name);
            Globals::ExecuteSQL(
                "INSERT INTO FrontendVersionFiles (FrontendVersionID, Filename, fileSize, MD5Hash) VALUES (?, ?, ?, ?)",
                {int64_t{id}, name, static_cast<int64_t>(fs::file_size(from)), Util::MD5SumOfFile(from)});
        }
        ids.push_back(id);
    }
    return ids;
}

inline std::string Megabytes(long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// Runs every case at every N on the plain and the shaped link; false when a target was missed.
inline bool Run(const BridgedNamespaces& bridge, const std::vector<Version>& versions, const std::vector<int>& counts,
                bool wholeAt100, const std::string& scratch, int argc, char** argv) {
    const std::string self = fs::canonical("/proc/self/exe").string();
    const int port = Probe::FreePort();
    const fs::path root = Bench::PrepareServerMachine("version-push", port);
    QCoreApplication app(argc, argv);
    Bench::InstallServerHooks(root);
    int32_t frontendID = 0;
    const std::vector<int32_t> ids = Publish(versions, frontendID);
    frmServerService* form = frmServerService::Load();
    while (form->ListeningPort() != port) Bench::Pump(10);
    Site site(bridge, self, port, frontendID, ids, GlobalsServer::RepositoryPath());

    const std::vector<Case> cases = {
        {"first copy, no base (v1, compressed)", 0, 1, true},
        {"v2 from v1 (a patch)", 1, 2, true},
        {"v3 from v2 (a patch)", 2, 3, true},
        {"today's whole push of v2", 1, 2, false},
    };
    std::vector<long long> cli;
    for (const Case& c : cases)
        cli.push_back(c.announce ? CliBytes(versions[static_cast<size_t>(c.target - 1)],
                                            c.held > 0 ? &versions[static_cast<size_t>(c.held - 1)] : nullptr, scratch)
                                 : 0);
    std::printf("\nAcross the bridge: the service at %s, the workstations at %s (one veth pair, MTU 1500)\n",
                bridge.Address(0).c_str(), bridge.Address(1).c_str());
    bool met = true;
    int nextIndex = 1;
    for (const bool shaped : {false, true}) {
        if (!site.Shape(shaped)) {
            std::printf("the link could not be %s\n", shaped ? "shaped (tc)" : "set plain");
            return false;
        }
        std::printf("\n== %s ==\n", shaped ? "shaped to 100 Mbit/s each way (tc tbf on the bridge's pair)" : "plain link");
        for (size_t k = 0; k < cases.size(); ++k) {
            const Case& c = cases[k];
            const double making = site.Release(c.target, c.announce);
            std::printf("\n%s", c.name.c_str());
            if (c.announce) std::printf(" (frames made ahead in %.2f s)", making);
            std::printf("\n");
            for (const int n : counts) {
                const long long fileBytes = static_cast<long long>(
                    fs::file_size(versions[static_cast<size_t>(c.target - 1)].app) +
                    fs::file_size(versions[static_cast<size_t>(c.target - 1)].report));
                if (shaped && !c.announce && n >= 100 && !wholeAt100) {
                    std::printf("  N=%d: not run (%.0f s at the link's rate; --whole-at-100 runs it): bound %.1f s\n", n,
                                static_cast<double>(fileBytes) * n * 8 / LinkBitsPerSecond,
                                static_cast<double>(fileBytes) * n * 8 / LinkBitsPerSecond);
                    continue;
                }
                const Outcome o = site.Push(c, n, nextIndex);
                const long long perStation = o.payload / std::max(1, n);
                const double linkBound = static_cast<double>(o.payload) * 8 / LinkBitsPerSecond;
                const double paceBound = std::ceil(static_cast<double>(perStation) / BlockBytes) * PauseSeconds;
                const double bound = shaped ? linkBound : paceBound;
                std::printf("  N=%d: %s per workstation on the wire (%.2f %% of %s)", n, Megabytes(perStation).c_str(),
                            100.0 * static_cast<double>(perStation) / static_cast<double>(fileBytes),
                            Megabytes(fileBytes).c_str());
                if (c.announce)
                    std::printf(", zstd CLI %s: %.3fx", Megabytes(cli[k]).c_str(),
                                static_cast<double>(perStation) / static_cast<double>(cli[k]));
                std::printf("; the link carried %s\n", Megabytes(o.link).c_str());
                std::printf("    last workstation after %.2f s; bound %.2f s (%s): %.2fx%s\n", o.seconds, bound,
                            shaped ? "bytes on the wire / 100 Mbit/s" : "the push's pacing per link", o.seconds / bound,
                            n == 1 && c.announce ? "; the file made and checked" : "");
                std::vector<std::string> unmet;
                if (!o.failures.empty()) unmet.push_back(std::to_string(o.failures.size()) + " workstations failed: " + o.failures.front());
                if (o.resent > 0) unmet.push_back(std::to_string(o.resent) + " files sent again whole");
                if (c.announce && cli[k] < 0) unmet.push_back("no frame of the CLI's to compare with");
                else if (c.announce && static_cast<double>(perStation) > 1.10 * static_cast<double>(cli[k]))
                    unmet.push_back("bytes > 1.10x the CLI's");
                if (shaped && c.announce && n == 100 && o.seconds > 1.25 * bound) unmet.push_back("time > 1.25x the bound");
                std::string why;
                for (const std::string& item : unmet) why += (why.empty() ? " (" : ", ") + item;
                if (!why.empty()) why += ")";
                std::printf("    targets %s%s\n", unmet.empty() ? "met" : "NOT MET", why.c_str());
                std::fflush(stdout);
                met = met && unmet.empty();
            }
        }
    }
    site.Shape(false);
    form->Unload();
    Bench::Pump(200);
    std::error_code ignored;
    if (!met) {
        fs::copy_file(root / "QAVServer.log", root.string() + ".log", fs::copy_options::overwrite_existing, ignored);
        std::printf("\nThe service's log is kept in %s.log\n", root.c_str());
    }
    fs::remove_all(root, ignored);
    return met;
}
}  // namespace VersionPushAcrossBridge
