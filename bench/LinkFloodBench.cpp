// Floods of links that never log in, against the real services, and what an
// honest login takes meanwhile; the server's memory per stalled link.
//
//   bench_link_flood [links]   (default 20000)
//   bench_link_flood patterns [hijk]  only (h) to (k), or those named
//
// Each flood holds its links (keep-alives, or a stall after its first
// bytes) and opens again every one the service closes:
//   (a) links of one local uid against the client service: a user's window
//       of another uid logs in (target <= 2 s); the loop's CPU;
//   (b) links of one address against the server service: a workstation from
//       another address logs in (target <= 30 s); the loop's CPU;
//   (c) 23,040 links of one user's subordinate uids (16 uids of a user
//       namespace of its own) against the client service: another user's
//       window logs in every 5 s for 30 s (target: each <= 5 s);
//   (d) 100 addresses x 256 links that send a TLS record's header and stall,
//       against a server with the site's keys: ten workstations with the keys
//       from other addresses log in (target: the last <= 15 s);
//   (e) 256 such links from the workstations' own address: five keyed
//       workstations from that address log in (target: the last <= 15 s);
//   (f) the server's resident memory per stalled link, for 8,192 links of
//       each kind of stall: a record's header; a record's and a ClientHello's
//       header announcing 130,816 bytes; a record's header and 4,000 bytes of a
//       4,096-byte ClientHello (target <= 16 KiB each);
//   (g) a peer with the site's keys that sends 100,000 KeyUpdates after its
//       handshake: the time until it is dropped and the loop's CPU meanwhile
//       (target: dropped within 1 s).
// Then four patterns, each against a keyed server of its own while ten keyed
// workstations log in (target: the last within 15 s), with the server's
// resident memory at its peak during the pattern against its level before
// (target: at most 64 MiB more):
//   (h) 12,000 addresses (48 networks of 250) with one link each that sends a
//       TLS record's header and stalls, opened again as fast as they are closed;
//   (i) 512 links with the site's keys from the workstations' own address that
//       finish their handshake and say nothing (no "HELLO");
//   (j) 16 links with the site's keys that say close_notify after their
//       handshake and then send bytes shaped like records as fast as taken;
//   (k) 1,000 logged-in workstations that send "PING"s whose "PONG"s echo
//       64 KiB, and never read an answer.
// Then "targets met", or the targets missed.
//
// The services run as processes of their own on machine roots in temporary
// folders; each flood is a process of its own (of uid 65534 against the
// client service in (a)). Needs root (other uids, a user namespace's maps);
// this program and the floods raise their open-file limit.
#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KeyedFlood.h"
#include "LocalLink.h"
#include "ProcessFigures.h"
#include "ServerPeer.h"
#include "UtilIdentity.h"
#include "WorkstationPeer.h"
#include "e2e/LinkFlood.h"
#include "e2e/SiteKeys.h"
#include "e2e/SubordinateCrowd.h"
#include "e2e/TlsPeers.h"
#include "support/ProgramRun.h"
#include "support/ScopedEnvironment.h"
#include "support/TestProcess.h"

using Clock = std::chrono::steady_clock;

namespace {
constexpr uint32_t FloodUid = 65534;
constexpr int FloodSeconds = 10;
const Globals::CheckKeys kSiteKeys{"BenchKyA", "BenchKyB"};
// The header of a TLS handshake record announcing 512 bytes, and nothing after it.
const std::string kStalledRecord("\x16\x03\x01\x02\x00", 5);
// Stalled links for the memory figures: 32 addresses of 256.
constexpr int kMemoryLinks = 8192;
// The patterns' targets: each honest login, the service's memory growth.
constexpr double kPatternLoginMs = 15000;
constexpr double kPatternGrowthMiB = 64;

std::vector<std::string> g_missed;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// Prints a figure against its target (at most target), noting a miss.
void Report(const std::string& what, double value, double target, const char* unit) {
    const bool met = value >= 0 && value <= target;
    if (value < 0)
        std::printf("%s: did not succeed (target <= %.0f %s)\n", what.c_str(), target, unit);
    else
        std::printf("%s: %.1f %s (target <= %.0f %s)\n", what.c_str(), value, unit, target, unit);
    if (!met) g_missed.push_back(what);
    std::fflush(stdout);
}

// Waits until the service has a listener on the port.
bool Listening(int port) {
    Probe::WorkstationPeer probe;
    return probe.Connect("127.0.0.1", port, 30000);
}

// A window of uid logs in as the user name; the time until its frontend
// list has arrived, or a negative figure when it did not.
double WindowLogin(int port, std::optional<uint32_t> uid = std::nullopt, const std::string& user = Util::FullUsername()) {
    const auto start = Clock::now();
    Probe::WorkstationPeer peer;
    if (uid) peer.Adopt(Probe::ConnectAsUid(*uid, *uid, "127.0.0.1", port));
    else if (!peer.Connect("127.0.0.1", port, 30000)) return -1;
    if (peer.Fd() < 0) return -1;
    peer.SendRaw(LocalLink::HelloMessage("UI").Build());
    peer.SendRaw(LocalLink::UILogin(user, "", "/l/").Build());
    while (auto m = peer.Receive(30000))
        if (m->cmd == "FRONTEND_LIST_END") return Ms(start);
    return -1;
}

// A workstation from the source address logs in (inside the secure link of
// key when there is one), trying again a second after each failure until
// the deadline; the time until its "LOGIN_OK", or a negative figure.
double WorkstationLogin(int port, const std::string& source, int number, std::shared_ptr<const SiteLinkKey> key,
                        int deadlineMs) {
    const auto start = Clock::now();
    Probe::WorkstationInfo info;
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "{%08d-3333-4444-5555-666666666666}", number);
    info.uuid = uuid;
    info.computer = "HONEST" + std::to_string(number);
    while (Ms(start) < deadlineMs) {
        const int left = std::max(1, deadlineMs - static_cast<int>(Ms(start)));
        const int fd = ConnectFrom(source, port);
        Probe::WorkstationPeer peer;
        if (fd >= 0) {
            peer.Adopt(fd);
            if ((!key || peer.Secure(key, false, left)) && peer.Login(info, left)) return Ms(start);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(1000, left)));
    }
    return -1;
}

// Workstations from the sources log in at once; the longest time, or a
// negative figure when one did not get in.
double WorkstationLogins(int port, const std::vector<std::string>& sources, std::shared_ptr<const SiteLinkKey> key,
                         int deadlineMs) {
    std::vector<double> times(sources.size(), -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < sources.size(); ++i)
        threads.emplace_back([&, i] { times[i] = WorkstationLogin(port, sources[i], static_cast<int>(i), key, deadlineMs); });
    for (auto& thread : threads) thread.join();
    if (std::any_of(times.begin(), times.end(), [](double t) { return t < 0; })) return -1;
    return *std::max_element(times.begin(), times.end());
}

// The descriptors of the process that are sockets.
size_t SocketsOf(pid_t pid) {
    size_t sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().rfind("socket:", 0) == 0) ++sockets;
    }
    return sockets;
}

// A service of the program on a machine of its own, with the site's keys when asked.
struct Service {
    ProgramMachine machine;
    std::unique_ptr<TestProcess> process;
    pid_t pid = -1;
    int port = 0;
    bool Start(const std::string& program, bool siteKeys) {
        if (siteKeys && !SetSiteKeys(machine.Root(), kSiteKeys)) return false;
        process = machine.Start(program, {"-service_mode"}, {{"TESSALY_TIME_SCALE", "1"}});
        port = program == "QAVServer" ? machine.ServerPort() : machine.LocalPort();
        if (!Listening(port)) return false;
        pid = machine.ServicePid(program);
        return pid > 0;
    }
};

// (a) and (b): a flood of one peer held for FloodSeconds around a login.
void MeasureOnePeer(const char* name, const Service& service, int links, std::optional<uint32_t> uid,
                    const std::function<double()>& login, double targetMs) {
    const double cpuBefore = Bench::MainThreadCpuSeconds(service.pid);
    const auto floodStart = Clock::now();
    LinkFlood flood(service.port, links, uid);
    std::printf("%s: %d links opened in %.0f ms\n", name, links, Ms(floodStart));
    const double loginMs = login();
    while (Ms(floodStart) < FloodSeconds * 1000.0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double seconds = Ms(floodStart) / 1000.0;
    const double cpu = Bench::MainThreadCpuSeconds(service.pid) - cpuBefore;
    Report(std::string(name) + ": a real login during the flood", loginMs, targetMs, "ms");
    std::printf("%s: the service's loop thread used %.2f s of CPU in %.1f s (%.0f%% of a core)\n", name, cpu, seconds,
                100.0 * cpu / seconds);
}

// (c): the subordinate uids of one user against the client service.
void MeasureSubordinateCrowd() {
    Service client;
    std::filesystem::create_directories(client.machine.Root() + "/etc");
    std::ofstream(client.machine.Root() + "/etc/subuid") << FloodUid << ":300000:65536\n";
    if (!client.Start("QAVClient", false)) {
        g_missed.push_back("the client service for (c) does not answer");
        return;
    }
    WindowLogin(client.port);  // the user's first login makes the helper's request; later ones are the user's alone
    SubordinateCrowd crowd(client.port, 300000, 16, 1440);
    if (!crowd.Ready()) {
        std::printf("subordinate uids: %s\n", crowd.Why().c_str());
        g_missed.push_back("(c) could not run");
        return;
    }
    double longest = 0;
    const auto start = Clock::now();
    while (Ms(start) < 30000) {
        const auto tried = Clock::now();
        const double ms = WindowLogin(client.port);
        longest = ms < 0 ? -1 : (longest < 0 ? -1 : std::max(longest, ms));
        std::this_thread::sleep_until(tried + std::chrono::seconds(5));
    }
    Report("subordinate uids of one user (23,040 links): the longest of another user's window logins over 30 s",
           longest, 5000, "ms");
}

// (d) and (e): stalled handshakes against a keyed server.
void MeasureStalledHandshakes(const char* name, const std::vector<std::string>& floodSources, int linksEach,
                              const std::vector<std::string>& honestSources) {
    Service server;
    if (!server.Start("QAVServer", true)) {
        g_missed.push_back(std::string("the server for ") + name + " does not answer");
        return;
    }
    std::vector<std::unique_ptr<LinkFlood>> floods;
    const auto floodStart = Clock::now();
    for (const std::string& source : floodSources)
        floods.push_back(std::make_unique<LinkFlood>(server.port, linksEach, std::nullopt, source, kStalledRecord));
    std::printf("%s: %zu links opened in %.0f ms, the service holding %zu sockets\n", name,
                floodSources.size() * static_cast<size_t>(linksEach), Ms(floodStart), SocketsOf(server.pid));
    const ScopedEnvironment siteKeys("TESSALY_ROOT", server.machine.Root());  // the logins' check values
    const double longest = WorkstationLogins(server.port, honestSources,
                                             std::make_shared<const SiteLinkKey>(kSiteKeys.first, kSiteKeys.second), 60000);
    Report(std::string(name) + ": the last of " + std::to_string(honestSources.size()) + " keyed workstations' logins",
           longest, 15000, "ms");
}

// (f): the server's memory per stalled link of one kind.
void MeasureMemoryPerStall(const char* name, const std::string& stall) {
    Service server;
    if (!server.Start("QAVServer", true)) {
        g_missed.push_back("the server for (f) does not answer");
        return;
    }
    // A first handshake and login, so that what every link shares is made before.
    {
        const ScopedEnvironment siteKeys("TESSALY_ROOT", server.machine.Root());
        WorkstationLogin(server.port, "127.0.0.1", 0, std::make_shared<const SiteLinkKey>(kSiteKeys.first, kSiteKeys.second),
                         30000);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long rssBefore = Bench::ProcessRssKiB(server.pid);
    const size_t socketsBefore = SocketsOf(server.pid);
    std::vector<std::unique_ptr<LinkFlood>> floods;
    for (int address = 1; address <= kMemoryLinks / 256; ++address)
        floods.push_back(
            std::make_unique<LinkFlood>(server.port, 256, std::nullopt, "127.0.3." + std::to_string(address), stall));
    // Every stall read by the service.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long rssAfter = Bench::ProcessRssKiB(server.pid);
    const size_t held = SocketsOf(server.pid) - std::min(SocketsOf(server.pid), socketsBefore);
    // Links the service refuses at their header are opened again and again:
    // what they cost is then shared by all the flood's links.
    const bool refused = held < 1024;
    const double per = static_cast<double>(rssAfter - rssBefore) / static_cast<double>(refused ? kMemoryLinks : held);
    Report(std::string(name) + ": the server's resident memory per stalled link (" +
               (refused ? std::to_string(held) + " held, the rest refused at their header and opened again"
                        : std::to_string(held) + " held") + ")",
           per, 16, "KiB");
}

// (g): a keyed peer that only re-keys after its handshake.
void MeasureKeyUpdates() {
    Service server;
    if (!server.Start("QAVServer", true)) {
        g_missed.push_back("the server for (g) does not answer");
        return;
    }
    const int fd = ConnectFrom("127.0.0.1", server.port);
    TlsPeers::ReKeyingClient peer(fd, std::make_shared<const SiteLinkKey>(kSiteKeys.first, kSiteKeys.second));
    if (!peer.Connected()) {
        g_missed.push_back("(g) could not complete its handshake");
        return;
    }
    const double cpuBefore = Bench::MainThreadCpuSeconds(server.pid);
    const auto start = Clock::now();
    const int sent = peer.ReKey(100000);
    const double droppedMs = peer.WaitClosed(30000) ? Ms(start) : -1;
    std::printf("KeyUpdates: %d of 100,000 sent before the link failed; the loop used %.3f s of CPU\n", sent,
                Bench::MainThreadCpuSeconds(server.pid) - cpuBefore);
    Report("KeyUpdates: the peer dropped after", droppedMs, 1000, "ms");
}

// The highest resident memory of a process while the watch lives, sampled
// every 100 ms.
class MemoryWatch {
public:
    explicit MemoryWatch(pid_t pid) : m_pid(pid), m_peak(Bench::ProcessRssKiB(pid)) {
        m_thread = std::thread([this] {
            while (!m_stop) {
                m_peak = std::max(m_peak.load(), Bench::ProcessRssKiB(m_pid));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~MemoryWatch() {
        m_stop = true;
        m_thread.join();
    }
    long PeakKiB() const { return m_peak; }

private:
    pid_t m_pid;
    std::atomic<long> m_peak;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// (k): workstations with the site's keys that log in (from addresses of
// their own, 16 at a time); then each asks, "PING" after "PING" with 64 KiB
// to echo, until the server takes no more of its asking, and never reads.
class UnreadAnswers {
public:
    static constexpr int kThreads = 16;

    UnreadAnswers(int port, int links, const std::shared_ptr<const SiteLinkKey>& key) : m_peers(static_cast<size_t>(links)) {
        InTurns([&](size_t i) {
            const int fd = ConnectFrom("127.0.5." + std::to_string(1 + i % 250), port);
            if (fd < 0) return;
            const int room = 16384;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
            auto peer = std::make_unique<Probe::WorkstationPeer>();
            peer->Adopt(fd);
            Probe::WorkstationInfo info;
            char uuid[48];
            std::snprintf(uuid, sizeof uuid, "{%08d-7777-4444-5555-666666666666}", static_cast<int>(i));
            info.uuid = uuid;
            info.computer = "ASKER" + std::to_string(i);
            if (!peer->Secure(key, false, 30000) || !peer->Login(info, 30000)) return;
            ++m_loggedIn;
            // A send the server does not take within the time ends the asking.
            const timeval patience{0, 100000};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
            m_peers[i] = std::move(peer);
        });
    }
    void Ask() {
        const std::string echo(65536, 'p');
        InTurns([&](size_t i) {
            if (!m_peers[i]) return;
            for (int k = 0; k < 256 && m_peers[i]->SendMessage("", "PING", {echo}); ++k) ++m_asked;
        });
    }
    int LoggedIn() const { return m_loggedIn; }
    long Asked() const { return m_asked; }

private:
    // Each link's work, kThreads links at a time.
    void InTurns(const std::function<void(size_t)>& work) {
        std::vector<std::thread> threads;
        for (size_t t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (size_t i = t; i < m_peers.size(); i += kThreads) work(i);
            });
        for (auto& thread : threads) thread.join();
    }

    std::vector<std::unique_ptr<Probe::WorkstationPeer>> m_peers;
    std::atomic<int> m_loggedIn{0};
    std::atomic<long> m_asked{0};
};

// What a pattern holds while it lasts, and its own figures.
struct Pattern {
    std::shared_ptr<void> held;
    std::function<std::string()> figures;
};

// What a pattern needs in place before the memory it costs is measured
// (logged-in workstations cost what honest ones do), and its own figures.
struct Preparation {
    std::shared_ptr<void> held;
    std::string figures;
};

// (h) to (k): a pattern against a keyed server while ten keyed workstations
// log in; the server's memory at its peak meanwhile against its level before
// (after the pattern's preparation, when it has one).
void MeasurePattern(const std::string& name, const std::function<Pattern(const Service&)>& start,
                    const std::vector<std::string>& honestSources,
                    const std::function<Preparation(const Service&)>& prepare = {}) {
    Service server;
    if (!server.Start("QAVServer", true)) {
        g_missed.push_back("the server for " + name + " does not answer");
        return;
    }
    const ScopedEnvironment siteKeys("TESSALY_ROOT", server.machine.Root());  // the logins' check values
    const auto key = std::make_shared<const SiteLinkKey>(kSiteKeys.first, kSiteKeys.second);
    // A first handshake and login, so that what every link shares is made before.
    WorkstationLogin(server.port, "127.0.0.1", 0, key, 30000);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Preparation prepared;
    if (prepare) {
        const long empty = Bench::ProcessRssKiB(server.pid);
        prepared = prepare(server);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::printf("%s: %s, the server's memory %.1f MiB more\n", name.c_str(), prepared.figures.c_str(),
                    static_cast<double>(Bench::ProcessRssKiB(server.pid) - empty) / 1024.0);
    }
    const long before = Bench::ProcessRssKiB(server.pid);
    MemoryWatch watch(server.pid);
    const auto started = Clock::now();
    const Pattern pattern = start(server);
    std::printf("%s: in place after %.0f ms\n", name.c_str(), Ms(started));
    const double longest = WorkstationLogins(server.port, honestSources, key, 60000);
    while (Ms(started) < FloodSeconds * 1000.0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("%s: %s\n", name.c_str(), pattern.figures().c_str());
    Report(name + ": the last of " + std::to_string(honestSources.size()) + " keyed workstations' logins", longest,
           kPatternLoginMs, "ms");
    Report(name + ": the server's memory growth", static_cast<double>(std::max(0L, watch.PeakKiB() - before)) / 1024.0,
           kPatternGrowthMiB, "MiB");
}

// The patterns whose letters are in which.
void MeasurePatterns(const std::vector<std::string>& honest, const std::string& which = "hijk") {
    const auto key = std::make_shared<const SiteLinkKey>(kSiteKeys.first, kSiteKeys.second);
    const auto named = [&](char letter) { return which.find(letter) != std::string::npos; };
    if (named('h')) {
        std::vector<std::string> crowd;
        for (int i = 0; i < 12000; ++i)
            crowd.push_back("127.0." + std::to_string(10 + i / 250) + "." + std::to_string(1 + i % 250));
        MeasurePattern("(h) one stalled link from each of 12,000 addresses", [&](const Service& server) {
            auto flood = std::make_shared<LinkFlood>(server.port, crowd, std::nullopt, kStalledRecord, 2000);
            return Pattern{flood, [&server] { return std::to_string(SocketsOf(server.pid)) + " sockets held by the server"; }};
        }, honest);
    }
    if (named('i')) {
        MeasurePattern("(i) 512 finished handshakes without HELLO from the workstations' own address", [&](const Service& server) {
            auto flood = std::make_shared<KeyedFlood>(server.port, 512, "127.0.0.1", key, KeyedFlood::Kind::Silent);
            return Pattern{flood, [flood] { return std::to_string(flood->Handshakes()) + " handshakes finished"; }};
        }, std::vector<std::string>(10, "127.0.0.1"));
    }
    if (named('j')) {
        MeasurePattern("(j) 16 links sending after their close_notify", [&](const Service& server) {
            auto flood = std::make_shared<KeyedFlood>(server.port, 16, "127.0.4.1", key, KeyedFlood::Kind::CloseNotifyThenBytes);
            return Pattern{flood, [flood] {
                return std::to_string(flood->Handshakes()) + " handshakes, " +
                       std::to_string(flood->BytesAfterClose() >> 20) + " MiB sent after close_notify";
            }};
        }, honest);
    }
    if (named('k')) {
        std::shared_ptr<UnreadAnswers> askers;
        MeasurePattern("(k) 1,000 logged-in workstations that never read their answers", [&](const Service&) {
            askers->Ask();
            return Pattern{askers, [askers] { return std::to_string(askers->Asked()) + " PINGs of 64 KiB sent"; }};
        }, honest, [&](const Service& server) {
            askers = std::make_shared<UnreadAnswers>(server.port, 1000, key);
            return Preparation{askers, std::to_string(askers->LoggedIn()) + " logged in"};
        });
    }
}

// "targets met", or the targets missed; the exit code.
int Verdict() {
    if (g_missed.empty()) {
        std::printf("targets met\n");
        return 0;
    }
    std::printf("targets missed:\n");
    for (const std::string& missed : g_missed) std::printf("  %s\n", missed.c_str());
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    const bool patternsOnly = argc > 1 && std::string(argv[1]) == "patterns";
    const int links = argc > 1 && !patternsOnly ? std::atoi(argv[1]) : 20000;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::setenv("TESSALY_BIN_DIR", TESSALY_BENCH_BIN_DIR, 0);
    if (::geteuid() != 0) {
        std::printf("needs root: the local floods run as other uids\n");
        return 1;
    }
    std::vector<std::string> ten;
    for (int i = 1; i <= 10; ++i) ten.push_back("127.0.2." + std::to_string(i));
    if (patternsOnly) {
        MeasurePatterns(ten, argc > 2 ? argv[2] : "hijk");
        return Verdict();
    }
    {
        Service client;
        if (!client.Start("QAVClient", false)) {
            std::printf("the client service does not answer\n");
            return 1;
        }
        // The user's helper first, so that a window's login is only its own.
        Probe::WorkstationPeer helper;
        if (helper.Connect("127.0.0.1", client.port, 30000)) {
            helper.SendRaw(LocalLink::HelloMessage("HELPER").Build());
            helper.SendRaw(LocalLink::HelperLogin(Util::FullUsername(), "", "/l/", "/d/", "/s/").Build());
        }
        WindowLogin(client.port);
        MeasureOnePeer("(a) local flood of one uid", client, links, FloodUid, [&] { return WindowLogin(client.port); },
                       2000);
    }
    {
        Service server;
        if (!server.Start("QAVServer", false)) {
            std::printf("the server service does not answer\n");
            return 1;
        }
        MeasureOnePeer("(b) server flood of one address", server, links, std::nullopt,
                       [&] { return WorkstationLogin(server.port, "127.0.0.2", 1, nullptr, 60000); }, 30000);
    }
    std::printf("(c) ");
    MeasureSubordinateCrowd();
    std::vector<std::string> hundred;
    for (int i = 1; i <= 100; ++i) hundred.push_back("127.0.1." + std::to_string(i));
    MeasureStalledHandshakes("(d) 100 addresses x 256 stalled handshakes", hundred, 256, ten);
    MeasureStalledHandshakes("(e) 256 stalled handshakes from the workstations' own address", {"127.0.0.1"}, 256,
                             std::vector<std::string>(5, "127.0.0.1"));
    MeasureMemoryPerStall("(f) a record's header", kStalledRecord);
    MeasureMemoryPerStall("(f) a record's and a ClientHello's header announcing 130,816 bytes",
                          std::string("\x16\x03\x01\x40\x00\x01\x01\xff\x00", 9));
    MeasureMemoryPerStall("(f) 4,000 bytes of a 4,096-byte ClientHello",
                          std::string("\x16\x03\x01\x10\x04\x01\x00\x10\x00", 9) + std::string(3991, 'h'));
    MeasureKeyUpdates();
    MeasurePatterns(ten);
    return Verdict();
}
