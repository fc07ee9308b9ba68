// A flood of 20,000 links from one peer that never logs in, keeps its links
// alive with empty frames and opens again each one the service closes, once
// against the client service's local port (the flood of one local uid) and
// once against the server service (the flood of one source address). Prints
// for each the time a real login takes meanwhile (a user's window of another
// uid: target <= 2 s; a workstation from another address: target <= 30 s)
// and the CPU of the service's loop thread during the flood.
//
//   bench_link_flood [links]   (default 20000)
//
// The services run as processes of their own on machine roots in temporary
// folders; the flood is a process of its own (of uid 65534 against the
// client service); this program and the flood raise their open-file limit.
#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "LocalLink.h"
#include "ProcessFigures.h"
#include "ServerPeer.h"
#include "UtilIdentity.h"
#include "WorkstationPeer.h"
#include "e2e/LinkFlood.h"
#include "support/ProgramRun.h"
#include "support/TestProcess.h"

using Clock = std::chrono::steady_clock;

namespace {
constexpr uint32_t FloodUid = 65534;
constexpr int FloodSeconds = 10;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// Waits until the service has a listener on the port.
bool Listening(int port) {
    Probe::WorkstationPeer probe;
    return probe.Connect("127.0.0.1", port, 30000);
}

// A window of this program's user logs in; the time until its frontend list
// has arrived, or a negative figure when it did not.
double WindowLogin(int port) {
    const auto start = Clock::now();
    Probe::WorkstationPeer peer;
    if (!peer.Connect("127.0.0.1", port, 30000)) return -1;
    const std::string user = Util::FullUsername();
    peer.SendRaw(LocalLink::HelloMessage("UI").Build());
    peer.SendRaw(LocalLink::UILogin(user, "", "/l/").Build());
    while (auto m = peer.Receive(30000))
        if (m->cmd == "FRONTEND_LIST_END") return Ms(start);
    return -1;
}

// A workstation from 127.0.0.2 logs in; the time until its "LOGIN_OK", or a
// negative figure when it did not come.
double WorkstationLogin(int port) {
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in from = Probe::Ipv4Address("127.0.0.2", 0);
    const sockaddr_in to = Probe::Ipv4Address("127.0.0.1", port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return -1;
    Probe::WorkstationPeer peer;
    peer.Adopt(fd);
    Probe::WorkstationInfo info;
    info.uuid = "{22222222-3333-4444-5555-666666666666}";
    info.computer = "ELSEWHERE";
    return peer.Login(info, 60000) ? Ms(start) : -1;
}

// Holds the flood for FloodSeconds around the login; prints the figures.
void Measure(const char* name, pid_t service, int port, int links, std::optional<uint32_t> uid,
             double (*login)(int), double target) {
    const double cpuBefore = Bench::MainThreadCpuSeconds(service);
    const auto floodStart = Clock::now();
    LinkFlood flood(port, links, uid);
    std::printf("%s: %d links opened in %.0f ms\n", name, links, Ms(floodStart));
    const double loginMs = login(port);
    while (Ms(floodStart) < FloodSeconds * 1000.0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double seconds = Ms(floodStart) / 1000.0;
    const double cpu = Bench::MainThreadCpuSeconds(service) - cpuBefore;
    if (loginMs < 0)
        std::printf("%s: the real login did not succeed (target <= %.0f ms)\n", name, target);
    else
        std::printf("%s: a real login during the flood took %.0f ms (target <= %.0f ms)\n", name, loginMs, target);
    std::printf("%s: the service's loop thread used %.2f s of CPU in %.1f s (%.0f%% of a core)\n", name, cpu, seconds,
                100.0 * cpu / seconds);
}
}  // namespace

int main(int argc, char** argv) {
    const int links = argc > 1 ? std::atoi(argv[1]) : 20000;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::setenv("TESSALY_BIN_DIR", TESSALY_BENCH_BIN_DIR, 0);
    if (::geteuid() != 0) {
        std::printf("needs root: the local flood runs as uid %u\n", FloodUid);
        return 1;
    }

    {
        ProgramMachine machine;
        const std::map<std::string, std::string> env = {{"TESSALY_TIME_SCALE", "1"}};
        auto service = machine.Start("QAVClient", {"-service_mode"}, env);
        // The user's helper first, so that a window's login is only its own.
        Probe::WorkstationPeer helper;
        if (Listening(machine.LocalPort()) && helper.Connect("127.0.0.1", machine.LocalPort(), 30000)) {
            helper.SendRaw(LocalLink::HelloMessage("HELPER").Build());
            helper.SendRaw(LocalLink::HelperLogin(Util::FullUsername(), "", "/l/", "/d/", "/s/").Build());
        }
        if (WindowLogin(machine.LocalPort()) < 0) {
            std::printf("the client service does not answer\n");
            return 1;
        }
        Measure("local flood of one uid", machine.ServicePid("QAVClient"), machine.LocalPort(), links, FloodUid,
                WindowLogin, 2000);
    }
    {
        ProgramMachine machine;
        const std::map<std::string, std::string> env = {{"TESSALY_TIME_SCALE", "1"}};
        auto service = machine.Start("QAVServer", {"-service_mode"}, env);
        if (!Listening(machine.ServerPort())) {
            std::printf("the server service does not answer\n");
            return 1;
        }
        Measure("server flood of one address", machine.ServicePid("QAVServer"), machine.ServerPort(), links,
                std::nullopt, WorkstationLogin, 30000);
    }
    return 0;
}
