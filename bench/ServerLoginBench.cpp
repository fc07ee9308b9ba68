// 5,000 workstations log in to one server service at once over loopback, all
// for the first time; then they all drop their links and the same workstations
// (the same UUIDs) log in again to the same running service, as after a
// restart of the site's network. Prints, for each storm, the time until every
// one has its "LOGIN_OK", the service's CPU time (in total and for each
// thousand logins in order, so that a cost growing with the number connected
// shows), and its resident memory per connection. Then the site sets keys of
// its own (the service reads them afresh) and the same workstations log in
// once more, each inside the secure link: the ratios of that storm to the
// reconnect storm with the built-in keys are printed, and what the secure
// link adds to each login. They are the cost of the handshake beside a bare
// login (a HELLO and a LOGIN, a fraction of a millisecond of the service's
// CPU), not a target: the logon storm with the site's keys against the same
// storm with the built-in keys, where each workstation also reports what it
// holds and its users, is bench_distribution's storm (d).
//
//   bench_server_login [workstations]   (default 5000)
//
// TESSALY_BENCH_BIN_DIR in the environment runs the programs of another build.
//
// The service runs as its own process (QAVServer -service_mode) on a machine
// root in a temporary folder, on free ports, with the open-file limit raised
// for this program and, through inheritance, for the service.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ProcessFigures.h"
#include "SecureSession.h"
#include "SiteKeys.h"
#include "SiteLinkKey.h"
#include "UtilMessage.h"
#include "WorkstationPeer.h"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
struct Conn {
    int fd = -1;
    std::string in;
    std::string out;
    bool connected = false;
    bool done = false;
    bool closed = false;
    // The secure link, under keys of the site's own, and the plaintext that
    // waits for its handshake.
    std::unique_ptr<SecureSession> tls;
    std::string waiting;
};

// Queues plaintext for the link: as it is, or protected once the secure
// link is up.
void Queue(Conn& c, const std::string& bytes) {
    if (!c.tls) {
        c.out += bytes;
        return;
    }
    c.waiting += bytes;
    if (!c.tls->Established()) return;
    iovec piece{c.waiting.data(), c.waiting.size()};
    c.tls->Write(&piece, 1);
    c.waiting.clear();
    c.tls->TakeOutput(c.out);
}

// What came from the server, as plaintext appended to c.in (the handshake
// taken on first): false when the secure link failed.
bool Take(Conn& c, const char* data, size_t size) {
    if (!c.tls) {
        c.in.append(data, size);
        return true;
    }
    c.tls->Received(data, size);
    if (!c.tls->Established()) {
        const SecureSession::Step step = c.tls->Handshake();
        c.tls->TakeOutput(c.out);
        if (step == SecureSession::Step::Failed) return false;
        if (step == SecureSession::Step::Pending) return true;
        Queue(c, "");
    }
    char plain[16384];
    long got;
    while ((got = c.tls->Read(plain, sizeof plain)) > 0) c.in.append(plain, static_cast<size_t>(got));
    return got == 0;
}

std::string Frame(const std::string& message) {
    const uint32_t n = static_cast<uint32_t>(message.size());
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return frame + message;
}

std::string Uuid(int i) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012X}", 0xBE5C0000u, static_cast<unsigned>(i));
    return text;
}
struct Storm {
    int done = 0;
    double seconds = 0;
    double cpu = 0;
    std::vector<int> fds;  // the links, still open
};

// count workstations connect at once and log in (inside the secure link of
// key, when there is one); prints the figures.
Storm RunStorm(const char* title, int port, pid_t pid, int count, std::shared_ptr<const SiteLinkKey> key = nullptr) {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    std::vector<Conn> conns(static_cast<size_t>(count));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    const std::string hello = Frame(Util::BuildMessage("", "HELLO", Util::JoinParams({"QAV", "CLIENT", "1.0.0"})));

    const double cpuBefore = Bench::ProcessCpuSeconds(pid);
    const long rssBefore = Bench::ProcessRssKiB(pid);
    const long faultsBefore = Bench::ProcessMinorFaults(pid);
    std::vector<double> cpuAtThousands{cpuBefore};
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        Conn& c = conns[static_cast<size_t>(i)];
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A site's workstations have addresses of their own: 200 per
        // loopback address here, within what one address may hold before
        // its login.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(i / 200));
        bind(c.fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (key) {
            c.tls = std::make_unique<SecureSession>(key, SecureSession::Role::Client);
            c.tls->Handshake();
            c.tls->TakeOutput(c.out);
        }
        Queue(c, hello);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
    }

    int done = 0;
    int failed = 0;
    std::vector<epoll_event> events(1024);
    const auto deadline = start + std::chrono::seconds(600);
    while (done + failed < count && Clock::now() < deadline) {
        const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 1000);
        for (int k = 0; k < n; ++k) {
            Conn& c = conns[events[static_cast<size_t>(k)].data.u32];
            const int index = static_cast<int>(events[static_cast<size_t>(k)].data.u32);
            if (c.closed) continue;
            if ((events[static_cast<size_t>(k)].events & EPOLLOUT) && !c.out.empty()) {
                const ssize_t w = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
                if (w > 0) c.out.erase(0, static_cast<size_t>(w));
            }
            if (events[static_cast<size_t>(k)].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                char buffer[8192];
                const ssize_t r = recv(c.fd, buffer, sizeof buffer, 0);
                if (r == 0 || (r < 0 && errno != EAGAIN) || (r > 0 && !Take(c, buffer, static_cast<size_t>(r)))) {
                    c.closed = true;
                    if (!c.done) ++failed;
                    epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                    continue;
                }
                while (c.in.size() >= 4) {
                    uint32_t len = 0;
                    for (int b = 0; b < 4; ++b) len |= static_cast<uint32_t>(static_cast<uint8_t>(c.in[static_cast<size_t>(b)])) << (8 * b);
                    if (c.in.size() < 4 + len) break;
                    const std::string message = c.in.substr(4, len);
                    c.in.erase(0, 4 + len);
                    std::string context, cmd, params;
                    Util::SplitMessage(message, context, cmd, params);
                    if (cmd == "HELLO") {
                        Probe::WorkstationInfo info;
                        info.uuid = Uuid(index);
                        info.computer = "BENCH" + std::to_string(index);
                        Queue(c, Frame(Util::BuildMessage("", "LOGIN", Util::JoinParams(Probe::LoginFields(info, params)))));
                        const ssize_t w = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
                        if (w > 0) c.out.erase(0, static_cast<size_t>(w));
                    } else if (cmd == "LOGIN_OK" && !c.done) {
                        c.done = true;
                        ++done;
                        if (done % 1000 == 0) cpuAtThousands.push_back(Bench::ProcessCpuSeconds(pid));
                    }
                }
            }
            epoll_event ev{};
            ev.events = EPOLLIN | (c.out.empty() ? 0u : static_cast<uint32_t>(EPOLLOUT));
            ev.data.u32 = static_cast<uint32_t>(index);
            epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = Bench::ProcessCpuSeconds(pid) - cpuBefore;
    const long rss = Bench::ProcessRssKiB(pid);
    const long faults = Bench::ProcessMinorFaults(pid) - faultsBefore;

    std::printf("== %s\n", title);
    std::printf("workstations:                 %d\n", count);
    std::printf("LOGIN_OK received:            %d (refused or dropped: %d)\n", done, failed);
    std::printf("time until all LOGIN_OK:      %.3f s\n", seconds);
    std::printf("service CPU time (burst):     %.3f s (%.3f ms per login)\n", cpu, done ? cpu * 1000.0 / done : 0.0);
    std::printf("service resident memory:      %ld KiB before, %ld KiB with all connected\n", rssBefore, rss);
    std::printf("resident memory per link:     %.2f KiB\n", done ? static_cast<double>(rss - rssBefore) / done : 0.0);
    // A page touched for the first time costs the service a fault (far more
    // inside some virtual machines than on the bare machine).
    std::printf("service page faults per login: %.2f\n", done ? static_cast<double>(faults) / done : 0.0);
    std::printf("service CPU per login, by thousand in order (ms):");
    for (size_t i = 1; i < cpuAtThousands.size(); ++i) std::printf(" %.3f", cpuAtThousands[i] - cpuAtThousands[i - 1]);
    std::printf("\n");
    Storm result;
    result.done = done;
    result.seconds = seconds;
    result.cpu = cpu;
    for (const auto& c : conns)
        if (c.fd >= 0) result.fds.push_back(c.fd);
    close(ep);
    return result;

}

// Waits until the service has had nothing to do for a while.
void WaitQuiet(pid_t pid) {
    double last = Bench::ProcessCpuSeconds(pid);
    for (int i = 0; i < 600; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double now = Bench::ProcessCpuSeconds(pid);
        if (now - last < 0.01) return;
        last = now;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::stoi(argv[1]) : 5000;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < static_cast<rlim_t>(count) + 100) {
        std::cerr << "the open-file limit (" << limit.rlim_cur << ") is too low for " << count << " connections\n";
        return 1;
    }

    // A machine of its own for the service.
    char pattern[] = "/tmp/tessaly-bench.XXXXXX";
    const std::string root = mkdtemp(pattern);
    fs::create_directories(root + "/bin");
    for (const char* sub : {"home/.config", "home/.local/share", "home/.local/state", "run"})
        fs::create_directories(root + "/" + sub);
    const char* binOverride = std::getenv("TESSALY_BENCH_BIN_DIR");
    const std::string binDir = binOverride && *binOverride ? binOverride : TESSALY_BENCH_BIN_DIR;
    for (const auto& entry : fs::directory_iterator(binDir)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".log") continue;
        std::error_code ec;
        fs::create_hard_link(entry.path(), root + "/bin/" + entry.path().filename().string(), ec);
        if (ec) fs::copy_file(entry.path(), root + "/bin/" + entry.path().filename().string());
    }
    const int port = Probe::FreePort();
    const std::map<std::string, std::string> vars = {
        {"TESSALY_ROOT", root},
        {"HOME", root + "/home"},
        {"XDG_CONFIG_HOME", root + "/home/.config"},
        {"XDG_DATA_HOME", root + "/home/.local/share"},
        {"XDG_STATE_HOME", root + "/home/.local/state"},
        {"XDG_RUNTIME_DIR", root + "/run"},
        {"TESSALY_SERVER_PORT", std::to_string(port)},
        {"TESSALY_LOCAL_PORT", std::to_string(Probe::FreePort())},
        {"TESSALY_AUTO_ANSWER", "1"},
        {"QT_QPA_PLATFORM", "offscreen"},
    };
    for (const auto& [name, value] : vars) setenv(name.c_str(), value.c_str(), 1);

    const std::string program = root + "/bin/QAVServer";
    std::vector<std::string> args = {program, "-service_mode"};
    std::vector<char*> argvChild;
    for (auto& a : args) argvChild.push_back(a.data());
    argvChild.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argvChild.data(), environ) != 0) {
        std::cerr << "cannot start " << program << "\n";
        return 1;
    }
    {
        Probe::WorkstationPeer probe;
        if (!probe.Connect("127.0.0.1", port, 30000)) {
            std::cerr << "the service does not listen on port " << port << "\n";
            kill(pid, SIGKILL);
            return 1;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const Storm first = RunStorm("first logins", port, pid, count);
    // Every link drops; the service closes them (and writes their logouts).
    for (int fd : first.fds) close(fd);
    WaitQuiet(pid);
    const Storm again = RunStorm("reconnect", port, pid, count);
    for (int fd : again.fds) close(fd);
    WaitQuiet(pid);

    // The site's own keys: the service takes them for its next links.
    Bench::UseOwnSiteKeys();
    const Storm secure = RunStorm("reconnect, secure link (site keys)", port, pid, count, SiteLinkKey::ForThisSite());
    for (int fd : secure.fds) close(fd);
    std::printf("== site keys / built-in keys (reconnect storms): the handshake beside a bare login\n");
    std::printf("time until all LOGIN_OK:      %.2fx\n", again.seconds > 0 ? secure.seconds / again.seconds : 0.0);
    std::printf("service CPU time:             %.2fx\n", again.cpu > 0 ? secure.cpu / again.cpu : 0.0);
    std::printf("service CPU the secure link adds per login: %.3f ms\n",
                secure.done && again.done ? secure.cpu * 1000.0 / secure.done - again.cpu * 1000.0 / again.done : 0.0);
    std::printf("(no target here: the logon storm with the site's keys, at most 1.15x the same storm with the "
                "built-in keys, is measured by bench_distribution, its storm (d))\n");

    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    fs::remove_all(root);
    return first.done == count && again.done == count && secure.done == count ? 0 : 1;
}
