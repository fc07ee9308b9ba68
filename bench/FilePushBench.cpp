// 100 MiB pushed by DeployFrontendVersion to 1, 10 and 100 scripted
// workstations at once, in real time (TESSALY_TIME_SCALE=1).
//
//   bench_file_push [--site-keys] [--across-bridge] [--cpu-load[=P]] [N ...]   (default 1 10 100)
//
// With --cpu-load, P processes (one per processor when not given) only spin
// beside the run, from before the first workstation starts: the targets are
// judged under that load, every workstation among them.
// With --site-keys the site has keys of its own, so every link runs inside
// the secure link. With --across-bridge (root) the service runs in a network
// namespace of its own and the workstations in another, joined by a bridge
// and a veth pair of MTU 1500 as on an Ethernet link, instead of over loopback. Each N's aggregate is also printed against its pacing
// bound (N links of one 64 KiB block per 15 ms). Targets: at N=10 and N=100
// at least 0.95 of the bound (over the secure link at least 0.9 at N=100),
// the service thread at most 20 % of a core at N=10; at N=1 the push takes
// no less than the bound and at most 26.5 s. At every N each file arrives
// byte-exact and the service grows by at most 512 KiB per pushing link
// (counted from N=10 on: one link's share of the process's fixed costs is
// no figure per link).
//
// The service (its form, its TCP server and the workstation handlers) runs in
// this process on its main thread, on the service's own event dispatcher;
// each workstation is a process of its own (this program again, "--peer")
// that answers the push, counts the bytes and checks each against the
// payload's pattern, and writes nothing. A bystander workstation on a thread
// of this process pings throughout. Printed per N: time per workstation and
// in all, aggregate throughput, the service thread's CPU, the service's
// memory growth per pushing link, the bystander's PONG delays, and whether
// every file arrived byte-exact. A workstation that did not get its whole
// file is named with the bytes it got and why it stopped (the service closed
// its link, no message came in time, it could not log in), its bytes alone
// count in the aggregate. After a run that missed a target the service's log
// is kept beside the machine root and its path printed.
// bench_net_stream (beside this program) gives the loopback figure printed
// beside N=100 for comparison.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServerActivityLog.h"
#include "GlobalsServerRepository.h"
#include "GlobalsState.h"
#include "HeapThresholds.h"
#include "Md5Digest.h"
#include "NetDispatcher.h"
#include "ProgramHooks.h"
#include "PushWorkstation.h"
#include "Registry.h"
#include "ServerConnClient.h"
#include "SiteLinkKey.h"
#include "WorkstationPeer.h"
#include "frmServerService.h"
#include "BenchPeers.h"
#include "BenchService.h"
#include "e2e/NetworkNamespaces.h"
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr int64_t PayloadBytes = 100LL * 1024 * 1024;
constexpr double BlockBytes = 65536, PauseSeconds = 0.015;

// The payload: each 8-byte word a mix of its index, so that a workstation
// checks every byte it receives against the one that belongs there at the
// cost of a few instructions per word. (A digest of its own in each of 100
// workstations cost them more than the push's copies on a machine whose
// other users leave the bench a share of its cores; the service still
// checks the file's MD5 as it sends.)
uint64_t PayloadWord(uint64_t index) {
    uint64_t z = index * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Whether bytes are the payload's from offset on: whole words compared as
// words (a library call per 8 bytes was most of a workstation's time, which
// the service's share of the cores paid for), a word cut at either end
// byte by byte.
bool PayloadMatches(int64_t offset, std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const uint64_t position = static_cast<uint64_t>(offset) + i;
        const uint64_t word = PayloadWord(position / 8);
        if (position % 8 == 0 && bytes.size() - i >= 8) {
            uint64_t got;
            std::memcpy(&got, bytes.data() + i, 8);
            if (got != word) return false;
            i += 8;
            continue;
        }
        char expected[8];
        std::memcpy(expected, &word, 8);
        const size_t from = position % 8, count = std::min<size_t>(8 - from, bytes.size() - i);
        if (std::memcmp(expected + from, bytes.data() + i, count) != 0) return false;
        i += count;
    }
    return true;
}

std::string UuidOf(int index) {
    char tail[13];
    std::snprintf(tail, sizeof tail, "%012d", index);
    return std::string("{6F9619FF-8B86-D011-B42D-") + tail + "}";
}

Probe::WorkstationInfo InfoOf(int index) {
    Probe::WorkstationInfo info;
    info.uuid = UuidOf(index);
    info.computer = "BENCH" + std::to_string(index);
    return info;
}

// A workstation's link to the service: inside the secure link when the site
// has keys of its own (the machine's, as the service reads them).
bool LinkUp(Probe::WorkstationPeer& peer, const std::string& address, int port) {
    if (!peer.Connect(address, port, 30000)) return false;
    const auto key = SiteLinkKey::ForThisSite();
    return !key || peer.Secure(key, false, 30000);
}

// ---- a workstation process: answer the push, count and hash, report. The
// service is at address, seen from the namespace ns ("": this process's).
int RunPeer(int port, int index, const std::string& ns, const std::string& address) {
    if (!ns.empty() && !EnterNamespace(ns)) {
        std::printf("failed 0 could not enter %s\n", ns.c_str());
        return 1;
    }
    // As the workstation program's start-up sets them: a peer that left the
    // allocator to its own thresholds gave each block's memory back to the
    // kernel and faulted it in again, work no workstation does.
    HeapThresholds::Apply();
    Probe::WorkstationPeer peer;
    const auto started = Clock::now();
    // Which step failed, when, and whether the service had closed the link.
    const auto failed = [&](const char* step) {
        std::printf("failed 0 %s after %.0f ms (%s)\n", step,
                    std::chrono::duration<double, std::milli>(Clock::now() - started).count(),
                    peer.Closed() ? "the service closed the link" : "nothing came in time");
        return 1;
    };
    if (!LinkUp(peer, address, port)) return failed("no link");
    // As patient as a workstation's service, whose login may take 30 s
    // from the link's start: the first bench waited 5 s for the HELLO, and
    // on a loaded host lost a fifth of its workstations there.
    const std::optional<std::string> challenge = peer.Hello("1.0.0", 60000);
    if (!challenge) return failed("no HELLO");
    if (!peer.SendMessage("", "LOGIN", Probe::LoginFields(InfoOf(index), *challenge)) ||
        !peer.ReceiveCommand("LOGIN_OK", 60000))
        return failed("no LOGIN_OK");
    std::printf("ready\n");
    std::fflush(stdout);
    Probe::PushWorkstation push(peer);
    push.keepData = false;
    push.hashData = false;
    Clock::time_point begin{};
    int64_t offset = 0;
    bool exact = true;
    const bool done = push.ServeUntil(
        [&](const Probe::Message& m) {
            if (m.cmd == "FILE_BEGIN" && begin == Clock::time_point{}) begin = Clock::now();
            if (m.cmd == "FILE_DATA") {
                exact = exact && PayloadMatches(offset, m.params);
                offset += static_cast<int64_t>(m.params.size());
            }
            return m.cmd == "FRONTEND_FILE_ADD";
        },
        1800000);
    const double seconds =
        begin == Clock::time_point{} ? 0 : std::chrono::duration<double>(Clock::now() - begin).count();
    if (!done || push.files.empty()) {
        // Where the push stood, so that a failed run says what the workstation holds and why it stopped.
        const std::string last = push.messages.empty() ? "none" : push.messages.back().cmd;
        std::printf("failed %lld %s at byte %lld of %lld after %.1f s, last message %s\n",
                    static_cast<long long>(offset), peer.Closed() ? "the service closed the link" : "no message in time",
                    static_cast<long long>(offset), static_cast<long long>(PayloadBytes), seconds, last.c_str());
        return 1;
    }
    std::printf("done %lld %s %.3f\n", static_cast<long long>(push.totalBytes), exact ? "exact" : "differs",
                seconds);
    std::fflush(stdout);
    return 0;
}

struct PeerProcess {
    pid_t pid = -1;
    int out = -1;
    std::string buffer;
    bool ready = false, done = false, failed = false;
    long long bytes = 0;
    bool exact = false;
    double seconds = 0;
    std::string failure;  // what a workstation that did not finish said (or that it ended without a word)
};

// Where the workstations run and reach the service (Route's defaults: this
// process's namespace, loopback).
struct Route {
    std::string peerNamespace;
    std::string serviceAddress = "127.0.0.1";
};

PeerProcess SpawnPeer(const std::string& self, const Route& route, int port, int index) {
    const BenchPeers::Pipes pipes =
        BenchPeers::Spawn({self, "--peer", std::to_string(port), std::to_string(index), route.serviceAddress,
                           route.peerNamespace},
                          false);
    PeerProcess p;
    p.pid = pipes.pid;
    p.out = pipes.out;
    return p;
}

// Reads what the peers have written so far, without waiting.
void ReadPeers(std::vector<PeerProcess>& peers) {
    BenchPeers::ReadLines(peers, [](PeerProcess& p, const std::string& line) {
        if (line == "ready") p.ready = true;
        else if (line.rfind("done ", 0) == 0) {
            std::istringstream in(line.substr(5));
            std::string verdict;
            in >> p.bytes >> verdict >> p.seconds;
            p.exact = verdict == "exact";
            p.done = true;
        } else {
            // "failed <bytes received> <why>"; any other line is a failure of its own.
            p.failed = true;
            std::istringstream in(line);
            std::string word;
            if (in >> word >> p.bytes && word == "failed") std::getline(in >> std::ws, p.failure);
            else p.failure = line;
        }
    });
}

// The loopback figure of bench_net_stream beside this program, in MB/s; 0 when unknown.
double LoopbackMBs(const std::string& self) {
    const std::string stream = (fs::path(self).parent_path() / "bench_net_stream").string();
    const std::string command = "'" + stream + "' 512 64 --dispatcher=epoll 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return 0;
    char line[512];
    double gbps = 0;
    while (std::fgets(line, sizeof line, pipe))
        if (std::sscanf(line, "@ gbps %lf", &gbps) == 1) break;
    ::pclose(pipe);
    return gbps * 1000.0;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

struct Run {
    int n = 0;
    double total = 0, slowest = 0, fastest = 0, aggregate = 0, cpuShare = 0, kibPerLink = 0, pingP99 = 0,
           pingMax = 0;
    bool exact = false;
    // The bystander could not log in, or waited 10 s for a PONG in vain.
    bool bystanderFailed = false;
    // One line per workstation that does not hold the whole file, byte-exact.
    std::vector<std::string> incomplete;
};

Run PushTo(int n, frmServerService* form, int32_t versionID, const std::string& self, const Route& route,
           int port, int& nextIndex) {
    Run run;
    run.n = n;
    std::vector<PeerProcess> peers;
    std::vector<std::string> uuids;
    for (int i = 0; i < n; ++i) {
        uuids.push_back(UuidOf(nextIndex));
        peers.push_back(SpawnPeer(self, route, port, nextIndex++));
    }
    while (!std::all_of(peers.begin(), peers.end(), [](const PeerProcess& p) { return p.ready || p.failed; })) {
        Bench::Pump(10);
        ReadPeers(peers);
    }
    // The bystander: a workstation that only pings. It logs in with the
    // workstations' patience: a loaded machine may take seconds.
    std::atomic<bool> stop{false}, pingerReady{false}, pingerFailed{false};
    std::vector<double> pings;
    std::thread pinger([&] {
        Probe::WorkstationPeer peer;
        if (!LinkUp(peer, "127.0.0.1", port) || !peer.Login(InfoOf(900000 + n), 60000)) {
            pingerFailed = true;
            return;
        }
        pingerReady = true;
        while (!stop) {
            const auto start = Clock::now();
            if (!peer.SendMessage("", "PING", {"bystander"}) || !peer.ReceiveCommand("PONG", 10000)) {
                pingerFailed = true;
                break;
            }
            pings.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    while (!pingerReady && !pingerFailed) Bench::Pump(5);
    Bench::Pump(200);
    const long rssBefore = Bench::RssKiB();
    long rssMax = rssBefore;
    const double cpuBefore = Bench::ThreadCpuSeconds();
    const auto start = Clock::now();
    for (const auto& uuid : uuids)
        if (auto client = Bench::HandlerOf(form, uuid)) client->DeployFrontendVersion(versionID, false);
    auto lastSample = Clock::now();
    while (!std::all_of(peers.begin(), peers.end(), [](const PeerProcess& p) { return p.done || p.failed; })) {
        Bench::Pump(20);
        ReadPeers(peers);
        if (Clock::now() - lastSample > std::chrono::milliseconds(100)) {
            rssMax = std::max(rssMax, Bench::RssKiB());
            lastSample = Clock::now();
        }
    }
    run.total = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = Bench::ThreadCpuSeconds() - cpuBefore;
    stop = true;
    while (pinger.joinable()) {
        Bench::Pump(5);
        if (stop) {
            pinger.join();
        }
    }
    run.bystanderFailed = pingerFailed;
    run.exact = true;
    run.fastest = 1e9;
    int64_t received = 0;
    for (auto& p : peers) {
        int status = 0;
        if (p.pid > 0) ::waitpid(p.pid, &status, 0);
        if (p.out >= 0) ::close(p.out);
        if (p.pid > 0 && WIFSIGNALED(status) && !p.done)
            p.failure += " (killed by signal " + std::to_string(WTERMSIG(status)) + ")";
        received += p.bytes;
        const bool whole = p.done && p.bytes == PayloadBytes && p.exact;
        run.exact = run.exact && whole;
        if (!whole)
            run.incomplete.push_back("workstation " + std::to_string(&p - peers.data() + 1) + ": " +
                                     (p.done ? std::to_string(p.bytes) + " bytes, " + (p.exact ? "exact" : "differs")
                                             : p.failure));
        if (!p.done) continue;
        run.slowest = std::max(run.slowest, p.seconds);
        run.fastest = std::min(run.fastest, p.seconds);
    }
    if (run.fastest > run.slowest) run.fastest = run.slowest;
    // What arrived, not what was meant to: a workstation that stopped short counts its bytes only.
    run.aggregate = static_cast<double>(received) / run.total / 1e6;
    run.cpuShare = cpu / run.total * 100.0;
    run.kibPerLink = static_cast<double>(rssMax - rssBefore) / n;
    run.pingP99 = Percentile(pings, 0.99);
    run.pingMax = pings.empty() ? 0 : *std::max_element(pings.begin(), pings.end());
    Bench::Pump(200);  // the links of the finished peers close
    return run;
}

// "1.23 0.98 0.75": the machine's load averages, printed with each N's figures.
std::string LoadAverages() {
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five, fifteen;
    loadavg >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// A CPU load made on purpose beside the run (--cpu-load[=N]): N processes
// that only spin, at the bench's own priority, from before the first
// workstation starts until the bench ends (they end with it). A loaded
// machine is where workstations were lost before their login; the bench
// judges every workstation under it as on a quiet machine.
class CpuLoad {
public:
    void Start(int processes) {
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (uint64_t spin = 0;; ++spin) asm volatile("" : "+r"(spin));
            }
            if (pid > 0) m_pids.push_back(pid);
        }
    }
    ~CpuLoad() {
        for (const pid_t pid : m_pids) ::kill(pid, SIGKILL);
        for (const pid_t pid : m_pids) ::waitpid(pid, nullptr, 0);
    }
    size_t Count() const { return m_pids.size(); }

private:
    std::vector<pid_t> m_pids;
};
}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--peer") return RunPeer(std::atoi(argv[2]), std::atoi(argv[3]), argv[5], argv[4]);
    std::vector<int> counts;
    bool siteKeys = false, acrossBridge = false;
    int loadProcesses = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--site-keys") siteKeys = true;
        else if (std::string(argv[i]) == "--across-bridge") acrossBridge = true;
        else if (std::string(argv[i]).rfind("--cpu-load", 0) == 0)
            loadProcesses = std::string(argv[i]).size() > 11 ? std::atoi(argv[i] + 11)
                                                              : static_cast<int>(std::thread::hardware_concurrency());
        else counts.push_back(std::atoi(argv[i]));
    }
    // Entered before this process starts a thread, so that they all run in the service's namespace.
    Route route;
    std::unique_ptr<BridgedNamespaces> bridge;
    if (acrossBridge) {
        std::string why;
        bridge = BridgedNamespaces::PairEntered("bp", why);
        if (!bridge) {
            std::printf("no bridge between namespaces: %s\n", why.c_str());
            return 1;
        }
        route = Route{bridge->Name(1), bridge->Address(0)};
        std::printf("Across a bridge of MTU 1500: the workstations at %s, the service at %s\n",
                    bridge->Address(1).c_str(), route.serviceAddress.c_str());
    }
    if (counts.empty()) counts = {1, 10, 100};
    // Started before this process has threads of its own (the load's processes are forks of it).
    CpuLoad load;
    load.Start(loadProcesses);
    if (load.Count() > 0)
        std::printf("A CPU load made beside the run: %zu processes that only spin\n", load.Count());
    ::signal(SIGPIPE, SIG_IGN);
    const std::string self = fs::canonical("/proc/self/exe").string();

    const int port = Probe::FreePort();
    const fs::path root = Bench::PrepareServerMachine("push", port);
    // The service's own dispatcher, as its program installs it: the loop's
    // passes (each link's sends of a pass in one write) come with it.
    Net::InstallServiceEventDispatcher();
    QCoreApplication app(argc, argv);
    Bench::InstallServerHooks(root);
    if (siteKeys) {
        const std::string keyFolder = "SOFTWARE\\Access Tessaly";
        Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, keyFolder, "Check Value Prefix",
                                        Reg::RegValue::String("BenchKyA"));
        Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, keyFolder, "Check Value Suffix",
                                        Reg::RegValue::String("BenchKyB"));
        std::printf("The site's own keys: every link runs inside the secure link\n");
    }

    // One frontend, one version, one file of 100 MiB, recorded with its digest as the control panel does.
    Globals::ExecuteSQL("INSERT INTO Frontends (FrontendName, SourceFilename, DestinationLocation) VALUES ('Bench', 'payload.bin', 1)");
    const int32_t frontendID = static_cast<int32_t>(Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT MAX(FrontendID) FROM Frontends", Jet::Value(int64_t{0}))));
    Globals::ExecuteSQL("INSERT INTO FrontendVersions (FrontendID, FriendlyVersionNumber, Released) VALUES (?, '1.0.0', 1)", {int64_t{frontendID}});
    const int32_t versionID = static_cast<int32_t>(Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT MAX(FrontendVersionID) FROM FrontendVersions", Jet::Value(int64_t{0}))));
    const fs::path folder = root / "repository" / std::to_string(frontendID) / std::to_string(versionID);
    fs::create_directories(folder);
    std::string payload(static_cast<size_t>(PayloadBytes), '\0');
    for (size_t i = 0; i + 8 <= payload.size(); i += 8) {
        const uint64_t word = PayloadWord(i / 8);
        std::memcpy(&payload[i], &word, 8);
    }
    std::ofstream((folder / "payload.bin").string(), std::ios::binary).write(payload.data(), static_cast<std::streamsize>(payload.size()));
    const std::string md5 = Md5Digest::HexOf(payload);
    payload.clear();
    payload.shrink_to_fit();
    Globals::ExecuteSQL("INSERT INTO FrontendVersionFiles (FrontendVersionID, Filename, fileSize, MD5Hash) VALUES (?, 'payload.bin', ?, ?)",
                        {int64_t{versionID}, int64_t{PayloadBytes}, md5});

    frmServerService* form = frmServerService::Load();
    while (form->ListeningPort() != port) Bench::Pump(10);

    const double blocks = std::ceil(static_cast<double>(PayloadBytes) / BlockBytes);
    const double boundSeconds = (blocks - 1) * PauseSeconds;
    std::printf("Bound: %.0f B per %.0f ms per link = %.2f MB/s, at least %.1f s per workstation (%.0f blocks)\n",
                BlockBytes, PauseSeconds * 1000, BlockBytes / PauseSeconds / 1e6, blocks * PauseSeconds, blocks);
    std::printf("A service-wide pause after each block would cap the service at %.2f MB/s: %.0f s for 100 "
                "workstations (not run)\n",
                BlockBytes / PauseSeconds / 1e6, 100 * blocks * PauseSeconds);
    double loopback = 0;
    if (std::find(counts.begin(), counts.end(), 100) != counts.end()) {
        loopback = LoopbackMBs(self);
        std::printf("bench_net_stream on this machine: %.0f MB/s\n", loopback);
    }
    std::fflush(stdout);

    int nextIndex = 1;
    bool allMet = true;
    for (int n : counts) {
        const Run r = PushTo(n, form, versionID, self, route, port, nextIndex);
        if (r.exact) std::printf("\nN=%d: every file byte-exact\n", n);
        else std::printf("\nN=%d: %zu WORKSTATIONS WITHOUT THE WHOLE FILE\n", n, r.incomplete.size());
        for (const std::string& line : r.incomplete) std::printf("  %s\n", line.c_str());
        std::printf("  per workstation %.2f .. %.2f s, all done in %.2f s, aggregate %.1f MB/s\n", r.fastest,
                    r.slowest, r.total, r.aggregate);
        std::printf("  service thread CPU %.1f %% of a core, memory growth %.0f KiB per pushing link\n", r.cpuShare,
                    r.kibPerLink);
        std::printf("  bystander PONG p99 %.2f ms, max %.2f ms; load %s\n", r.pingP99, r.pingMax, LoadAverages().c_str());
        const double pacingBound = n * BlockBytes / PauseSeconds / 1e6;
        const double ratio = r.aggregate / pacingBound;
        const double ratioTarget = n == 100 && siteKeys ? 0.9 : 0.95;
        std::printf("  aggregate / pacing bound (%.1f MB/s): %.2f%s\n", pacingBound, ratio,
                    n >= 10 ? (ratioTarget == 0.9 ? " (target >= 0.9 over the secure link)" : " (target >= 0.95)") : "");
        // Each unmet target is named, so that "NOT MET" says why.
        std::vector<std::string> unmet;
        if (!r.exact) unmet.push_back("files missing or differ");
        if (r.bystanderFailed) unmet.push_back("the bystander lost its link or a PONG");
        if (n >= 10 && r.kibPerLink > 512) unmet.push_back("memory per link > 512 KiB");
        if (n == 1 && (r.total < boundSeconds || r.total > 26.5)) unmet.push_back("time outside bound .. 26.5 s");
        if (n >= 10 && ratio < ratioTarget) unmet.push_back("below the pacing target");
        if (n == 10 && r.cpuShare > 20) unmet.push_back("service thread > 20 %");
        if (n == 10 && r.pingP99 > 20) unmet.push_back("PONG p99 > 20 ms");
        if (n == 100 && r.pingP99 > 100) unmet.push_back("PONG p99 > 100 ms");
        std::string why;
        for (const std::string& item : unmet) why += (why.empty() ? " (" : ", ") + item;
        if (!why.empty()) why += ")";
        const bool met = unmet.empty();
        std::printf("  targets %s%s\n", met ? "met" : "NOT MET", why.c_str());
        allMet = allMet && met;
        std::fflush(stdout);
    }
    form->Unload();
    Bench::Pump(200);
    // The service's log of a run that missed a target is kept for reading (the payload is not).
    std::error_code ignored;
    if (!allMet) {
        const fs::path kept = root.string() + ".log";
        fs::copy_file(root / "QAVServer.log", kept, fs::copy_options::overwrite_existing, ignored);
        std::printf("\nThe service's log is kept in %s\n", kept.c_str());
    }
    fs::remove_all(root, ignored);
    return allMet ? 0 : 1;
}
