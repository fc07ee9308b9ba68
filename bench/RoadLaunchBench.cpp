// Launch latency on the whole road (Xvfb, both services, the stand-in Access):
// from the exec of "QAVClient -start_frontend" (run from the desktop shortcut)
// to the stand-in's window with "FRONTEND_START" on its way to the server.
// The workstation's local link and its server link run through a relay in
// this process that notes when each message passes, so the launch is split
// into: process start to "HELLO", "LOGIN" to "FRONTEND_LIST_END",
// "START_FRONTEND" to "START_FRONTEND_DONE", and the helper's part (its order,
// or with no helper running its own start, to the window), and the window to
// the helper's "FRONTEND_START" (it reports what its next poll finds).
//
// Three cases, real intervals (time scale 1): the helper running; no helper
// running (the service answers the start with "START_HELPER" and its
// "temporarily unavailable" box, and the launcher starts the helper and waits
// its 2000 ms: exec to the box, to the new helper's "LOGIN" and to the
// launcher's end); the server down (a start from the workstation's cache).
// Prints median and p95 of each.
// Between the launches with the helper running, a minimal Qt program of the
// same build (road_minimal_qt) starts in the same session and sends one
// message to a listener of this program: its start to that message is the
// yardstick printed beside the launcher's start to "HELLO" (target at most
// 1.5x) and the whole launch (target at most 2x).
//   bench_road_launch [launches per case, default 20]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "DesktopWindows.h"
#include "e2e/road/WholeRoad.h"

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A relay of length-framed links: accepts on its own port, connects each
// link on to the real listener, and notes every message that passes (which
// link, which way, its command, when).
class FrameRelay {
public:
    struct Passed {
        int link = 0;
        bool upstream = false;  // from the connecting side to the listener
        std::string command, firstParam;
        Clock::time_point at;
    };

    explicit FrameRelay(int targetPort) : m_target(targetPort) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 64);
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~FrameRelay() {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
        for (auto& pair : m_pairs) {
            ::close(pair.fd[0]);
            ::close(pair.fd[1]);
        }
    }
    int Port() const { return m_port; }

    std::vector<Passed> Since(Clock::time_point start) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Passed> found;
        for (const auto& p : m_passed)
            if (p.at >= start) found.push_back(p);
        return found;
    }

private:
    struct Pair {
        int id = 0;
        int fd[2] = {-1, -1};  // 0: the connecting side, 1: the listener
        std::string buffer[2];
    };

    void Run() {
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            for (const auto& pair : m_pairs)
                for (int side : {0, 1}) fds.push_back({pair.fd[side], POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) Accept();
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const size_t index = (i - 1) / 2;
                if (index < m_pairs.size() && !Forward(m_pairs[index], static_cast<int>((i - 1) % 2))) {
                    ::close(m_pairs[index].fd[0]);
                    ::close(m_pairs[index].fd[1]);
                    m_pairs.erase(m_pairs.begin() + static_cast<long>(index));
                    break;  // the descriptor list is stale now
                }
            }
        }
    }

    void Accept() {
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(m_target));
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            ::close(upstream);
            return;
        }
        Pair pair;
        pair.id = ++m_links;
        pair.fd[0] = client;
        pair.fd[1] = upstream;
        m_pairs.push_back(pair);
    }

    bool Forward(Pair& pair, int from) {
        char data[65536];
        const ssize_t n = ::read(pair.fd[from], data, sizeof data);
        if (n <= 0) return false;
        const Clock::time_point now = Clock::now();
        for (ssize_t sent = 0; sent < n;) {
            const ssize_t w = ::write(pair.fd[1 - from], data + sent, static_cast<size_t>(n - sent));
            if (w <= 0) return false;
            sent += w;
        }
        std::string& buffer = pair.buffer[from];
        buffer.append(data, static_cast<size_t>(n));
        while (buffer.size() >= 4) {
            const uint32_t length = static_cast<uint8_t>(buffer[0]) | static_cast<uint8_t>(buffer[1]) << 8 |
                                    static_cast<uint8_t>(buffer[2]) << 16 |
                                    static_cast<uint32_t>(static_cast<uint8_t>(buffer[3])) << 24;
            if (buffer.size() < 4 + length) break;
            const std::string message = buffer.substr(4, length);
            buffer.erase(0, 4 + length);
            const size_t first = message.find('\0');
            if (first == std::string::npos) continue;
            const size_t second = message.find('\0', first + 1);
            Passed passed;
            passed.link = pair.id;
            passed.upstream = from == 0;
            passed.command = message.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
            if (second != std::string::npos) passed.firstParam = message.substr(second + 1, message.find('\0', second + 1) - second - 1);
            passed.at = now;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_passed.push_back(passed);
        }
        return true;
    }

    int m_target;
    int m_listen = -1;
    int m_port = 0;
    int m_links = 0;
    std::atomic<bool> m_stop{false};
    std::vector<Pair> m_pairs;
    mutable std::mutex m_mutex;
    std::vector<Passed> m_passed;
    std::thread m_thread;
};

// The first message of a command after a time, on a link (any link: 0) and way.
std::optional<FrameRelay::Passed> First(const std::vector<FrameRelay::Passed>& passed, const std::string& command,
                                        bool upstream, int link = 0, const std::string& firstParam = {}) {
    for (const auto& p : passed)
        if (p.command == command && p.upstream == upstream && (link == 0 || p.link == link) &&
            (firstParam.empty() || p.firstParam == firstParam))
            return p;
    return std::nullopt;
}

struct Launch {
    double total = -1, toHello = -1, loginToList = -1, startToDone = -1, helperToWindow = -1, windowToReport = -1;
};

// A launch that found no helper: from exec to the launcher's box (its
// "START_FRONTEND_DONE"), to the helper it started logging in, and to its end.
struct HelperlessLaunch {
    double toMessage = -1, toHelperLogin = -1, toEnd = -1;
};

std::set<Desktop::WindowHandle> AccessWindows() {
    std::set<Desktop::WindowHandle> windows;
    for (const auto& info : Desktop::TopLevelWindows())
        if (info.className == "OMain") windows.insert(info.window);
    return windows;
}

class Bench {
public:
    Bench() : m_road("1") {}

    bool Start() {
        if (!m_road.Display().Ok() || !m_road.StartServer()) return false;
        m_serverRelay = std::make_unique<FrameRelay>(m_road.Server().Port());
        m_localRelay = std::make_unique<FrameRelay>(m_road.Workstation().Machine().LocalPort());
        if (!m_road.StartWorkstation(m_serverRelay->Port())) return false;
        m_road.SessionOverrides()["TESSALY_LOCAL_PORT"] = std::to_string(m_localRelay->Port());
        if (!m_road.Server().WaitLog("Workstation connected", 30s) || !StartHelper()) return false;
        m_desktopFile.clear();
        WaitUntil([&] {
            m_desktopFile = m_road.Workstation().Single(
                "SELECT DesktopIconPath FROM DeployedFrontends WHERE length(Username) > 0");
            return m_desktopFile != "<none>" && std::filesystem::exists(m_desktopFile) &&
                   !RoadSetup::DesktopCommand(m_desktopFile).empty();
        }, 60s);
        // The deployments the helper's arrival brings are over.
        std::this_thread::sleep_for(2s);
        return !RoadSetup::DesktopCommand(m_desktopFile).empty();
    }

    bool StartHelper() {
        const Clock::time_point from = Clock::now();
        m_helper = m_road.RunDesktopEntry(m_road.AutostartEntry());
        return m_helper && WaitUntil([&] { return First(m_localRelay->Since(from), "LOGIN", true).has_value(); });
    }
    // Ends every helper of the workstation (the bench's own and those that
    // launchers started), and lets the service see them go.
    void EndHelpers() {
        m_helper.reset();
        const std::string bin = m_road.Workstation().Machine().BinDir() + "/";
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::error_code error;
            const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
            if (error || exe.string().rfind(bin, 0) != 0) continue;
            const std::string cmdline = ReadFileText(entry.path() / "cmdline");
            if (cmdline.find("-service_helper") != std::string::npos)
                ::kill(std::stoi(entry.path().filename().string()), SIGTERM);
        }
        const Clock::time_point from = Clock::now() - 1s;
        WaitUntil([&] { return First(m_serverRelay->Since(from), "DISCONNECT", true, 0, "HELPER").has_value(); }, 15s);
    }
    void StopServer() { m_road.Server().Stop(); }

    // The minimal Qt program's start to its first message, in the session's environment.
    std::optional<double> MinimalStart() {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        std::optional<double> start;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            const Clock::time_point t0 = Clock::now();
            TestProcess minimal(MINIMAL_QT_PATH, {std::to_string(ntohs(address.sin_port))}, m_road.SessionEnvironment());
            pollfd waiting{listener, POLLIN, 0};
            if (minimal.Started() && ::poll(&waiting, 1, 30000) == 1) {
                const int link = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                char first = 0;
                if (link >= 0 && ::recv(link, &first, 1, MSG_WAITALL) == 1) start = Ms(Clock::now() - t0);
                if (link >= 0) ::close(link);
            }
            minimal.WaitExit(30s);
        }
        ::close(listener);
        return start;
    }

    // One launch from the shortcut while no helper runs (see the top).
    std::optional<HelperlessLaunch> RunWithoutHelper() {
        const Clock::time_point t0 = Clock::now();
        auto launcher = m_road.RunDesktopEntry(m_desktopFile);
        if (!launcher || !launcher->WaitExit(30s)) return std::nullopt;
        HelperlessLaunch launch;
        launch.toEnd = Ms(Clock::now() - t0);
        const auto ask = First(m_localRelay->Since(t0), "START_FRONTEND", true);
        if (!ask) return std::nullopt;
        // The helper's link is the one that logs in besides the launcher's.
        const auto helperLogin = [&]() -> std::optional<FrameRelay::Passed> {
            for (const auto& passed : m_localRelay->Since(t0))
                if (passed.command == "LOGIN" && passed.upstream && passed.link != ask->link) return passed;
            return std::nullopt;
        };
        WaitUntil([&] { return helperLogin().has_value(); }, 15s);
        if (const auto done = First(m_localRelay->Since(t0), "START_FRONTEND_DONE", false, ask->link))
            launch.toMessage = Ms(done->at - t0);
        if (const auto login = helperLogin()) launch.toHelperLogin = Ms(login->at - t0);
        return launch;
    }

    // One launch from the shortcut; the stand-in closed again afterwards.
    std::optional<Launch> Run(bool serverUp) {
        const std::set<Desktop::WindowHandle> before = AccessWindows();
        const Clock::time_point t0 = Clock::now();
        auto launcher = m_road.RunDesktopEntry(m_desktopFile);
        if (!launcher) return std::nullopt;
        Desktop::WindowHandle window = 0;
        Clock::time_point windowAt{};
        const bool shown = WaitUntil([&] {
            for (const auto& w : AccessWindows())
                if (!before.count(w) && !window) {
                    window = w;
                    windowAt = Clock::now();
                }
            if (!window || !First(m_localRelay->Since(t0), "FRONTEND_START", true)) return false;
            return !serverUp || First(m_serverRelay->Since(t0), "FRONTEND_START", true).has_value();
        }, 30s);
        launcher->WaitExit(30s);
        if (!shown) return std::nullopt;
        const auto local = m_localRelay->Since(t0);
        Launch launch;
        const Clock::time_point reported = First(local, "FRONTEND_START", true)->at;
        launch.windowToReport = Ms(reported - windowAt);
        Clock::time_point end = std::max(windowAt, reported);
        if (serverUp) end = std::max(end, First(m_serverRelay->Since(t0), "FRONTEND_START", true)->at);
        launch.total = Ms(end - t0);
        // The launcher's link: the one that asks for the start.
        if (const auto ask = First(local, "START_FRONTEND", true)) {
            const int link = ask->link;
            const auto hello = First(local, "HELLO", true, link);
            const auto login = First(local, "LOGIN", true, link);
            const auto list = First(local, "FRONTEND_LIST_END", false, link);
            const auto done = First(local, "START_FRONTEND_DONE", false, link);
            if (hello) launch.toHello = Ms(hello->at - t0);
            if (login && list) launch.loginToList = Ms(list->at - login->at);
            if (done) launch.startToDone = Ms(done->at - ask->at);
        }
        // The helper's part: from its order, or from the greeting of a helper
        // that the launch started, to the window.
        if (const auto order = First(local, "START_FRONTEND", false)) {
            const auto hello = First(local, "HELLO", true, order->link);
            launch.helperToWindow = Ms(windowAt - (hello ? hello->at : order->at));
        }
        Desktop::RequestClose(window);
        WaitUntil([&] { return First(m_localRelay->Since(t0), "FRONTEND_END", true).has_value(); }, 15s);
        return launch;
    }

private:
    WholeRoad m_road;
    std::unique_ptr<FrameRelay> m_serverRelay, m_localRelay;
    std::unique_ptr<TestProcess> m_helper;
    std::string m_desktopFile;
};

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[index];
}

// One printed row: the median and p95 of the values measured.
void PrintRow(const char* label, const std::vector<double>& values) {
    std::printf("  %-44s median %8.1f ms   p95 %8.1f ms\n", label, Percentile(values, 0.5), Percentile(values, 0.95));
}

// The values of one field that were measured (-1: not measured).
template <typename Sample>
std::vector<double> Column(const std::vector<Sample>& samples, double Sample::*field) {
    std::vector<double> values;
    for (const Sample& sample : samples)
        if (sample.*field >= 0) values.push_back(sample.*field);
    return values;
}

template <typename Sample>
using Rows = std::initializer_list<std::pair<const char*, double Sample::*>>;

// A case's heading (its launches counted) and a row per field.
template <typename Sample>
void PrintCase(const char* name, const std::vector<Sample>& samples, const char* target, Rows<Sample> rows) {
    std::printf("%s (%zu launches; target %s)\n", name, samples.size(), target);
    for (const auto& [label, field] : rows) PrintRow(label, Column(samples, field));
}

void Print(const char* name, const std::vector<Launch>& launches, const char* target) {
    PrintCase(name, launches, target,
              {{"exec to window with FRONTEND_START", &Launch::total},
               {"  process start to HELLO", &Launch::toHello},
               {"  LOGIN to FRONTEND_LIST_END", &Launch::loginToList},
               {"  START_FRONTEND to START_FRONTEND_DONE", &Launch::startToDone},
               {"  helper start to window", &Launch::helperToWindow},
               {"  window to the helper's FRONTEND_START", &Launch::windowToReport}});
}
// The launcher's start and the whole launch beside the minimal Qt program's start.
void PrintBesideMinimal(const std::vector<Launch>& launches, const std::vector<double>& minimal) {
    const std::vector<double> hello = Column(launches, &Launch::toHello), total = Column(launches, &Launch::total);
    const double yardstick = Percentile(minimal, 0.5);
    PrintRow("minimal Qt program: start to its message", minimal);
    if (yardstick <= 0 || hello.empty() || total.empty()) return;
    const double helloRatio = Percentile(hello, 0.5) / yardstick, launchRatio = Percentile(total, 0.5) / yardstick;
    std::printf("  process start to HELLO: %.2fx the minimal program (target at most 1.5x); launch: %.2fx (target at "
                "most 2x); %s\n",
                helloRatio, launchRatio, helloRatio <= 1.5 && launchRatio <= 2 ? "targets met" : "targets NOT MET");
}

void PrintHelperless(const std::vector<HelperlessLaunch>& launches) {
    PrintCase("With no helper running", launches, "the launcher's end < 2.6 s",
              {{"exec to the box (START_FRONTEND_DONE)", &HelperlessLaunch::toMessage},
               {"exec to the started helper's LOGIN", &HelperlessLaunch::toHelperLogin},
               {"exec to the launcher's end", &HelperlessLaunch::toEnd}});
}
}  // namespace

int main(int argc, char** argv) {
    ::setenv("TESSALY_BIN_DIR", TESSALY_BENCH_BIN_DIR, 0);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    Bench bench;
    if (!bench.Start()) {
        std::fprintf(stderr, "bench_road_launch: the road could not be set up\n");
        return 1;
    }
    std::vector<Launch> running, cached;
    std::vector<HelperlessLaunch> helperless;
    std::vector<double> minimal;
    for (int i = 0; i < count; ++i) {
        if (auto l = bench.Run(true)) running.push_back(*l);
        if (auto m = bench.MinimalStart()) minimal.push_back(*m);
    }
    Print("With the helper running", running, "median < 400 ms, p95 < 1 s");
    PrintBesideMinimal(running, minimal);

    for (int i = 0; i < std::max(3, count / 4); ++i) {
        bench.EndHelpers();
        if (auto l = bench.RunWithoutHelper()) helperless.push_back(*l);
    }
    PrintHelperless(helperless);

    bench.StartHelper();
    bench.StopServer();
    std::this_thread::sleep_for(1s);
    for (int i = 0; i < count; ++i)
        if (auto l = bench.Run(false)) cached.push_back(*l);
    Print("With the server down (a start from the cache)", cached, "median < 400 ms, p95 < 1 s");
    return 0;
}
