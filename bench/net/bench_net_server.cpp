// A SocketServer holding many client connections that send keep-alive frames.
// A child process opens all the SocketClients at once; the server process
// prints how long the connections took, its resident memory per connection
// and its CPU use per second while the keep-alives flow.
//   bench_net_server [clients, default 10000] [keep-alive ms, default 1000] [measure s, default 10]
//                    [--dispatcher=glib|poll|epoll]
// Without --dispatcher it runs once on each dispatcher (both processes on the
// same one) and prints the figures side by side.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "SocketClient.h"
#include "SocketServer.h"

// Without a dispatcher name, main only reruns itself through RunEachDispatcher; with one, it forks
// into a client process and a server process. Two pipes order the start: the server sends its
// listening port once it has one, and the child answers with the time at which it begins
// connecting. From then on a timer in the server's event loop drives the run through two phases,
// connecting and then measuring, and ends the loop with the exit code. The child runs until the
// server process kills it.
int main(int argc, char** argv) {
    const std::string dispatcher = TakeDispatcherOption(argc, argv);
    if (dispatcher.empty())
        return RunEachDispatcher(argc, argv,
                                 {{"connect_s", "time for all clients to connect (s)", "%.3f"},
                                  {"rss_per_conn", "server RSS per connection (bytes)", "%.0f"},
                                  {"rss_mib", "server RSS with all connected (MiB)", "%.1f"},
                                  {"cpu_pct", "server CPU, keep-alives only (% of a core)", "%.2f"},
                                  {"dropped", "connections dropped while measured", "%.0f"}});
    // The dispatcher option is already out of argv here, so the positions hold wherever it was
    // given.
    const int clients = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int keepAliveMs = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int measureSeconds = argc > 3 ? std::atoi(argv[3]) : 10;
    // Done before the fork, so the child inherits the raised limit: each process holds its own end
    // of every connection.
    const long files = RaiseFileLimit(clients + 1000);
    if (files < clients + 100) std::printf("warning: descriptor limit %ld is below %d clients\n", files, clients);

    int toChild[2], toServer[2];
    if (::pipe(toChild) != 0 || ::pipe(toServer) != 0) return 1;
    const pid_t child = ::fork();
    // The fork comes before any QCoreApplication exists, so each process builds its own
    // application and dispatcher.
    if (child == 0) {
        int port = 0;
        // Blocks until the server has a port to connect to.
        if (::read(toChild[0], &port, sizeof(port)) != sizeof(port)) return 1;
        SelectDispatcher(dispatcher);
        QCoreApplication app(argc, argv);
        std::vector<std::unique_ptr<SocketClient>> links;
        links.reserve(static_cast<size_t>(clients));
        // Taken before the first client is made, so the connect time includes creating the
        // clients. The steady clock is common to both processes, which lets the server subtract
        // this value from its own.
        const double start = NowSeconds();
        if (::write(toServer[1], &start, sizeof(start)) != sizeof(start)) return 1;
        for (int i = 0; i < clients; ++i) {
            auto link = std::make_unique<SocketClient>();
            link->SetKeepAliveInterval(keepAliveMs);
            link->Init("127.0.0.1", port, 1000);
            links.push_back(std::move(link));
        }
        return QCoreApplication::exec();
    }

    SelectDispatcher(dispatcher);
    QCoreApplication app(argc, argv);
    SocketServer server;
    server.Init(0, "127.0.0.1");
    const int port = server.ListeningPort();
    // Read after the application and listener are set up, so their memory stays out of the
    // per-connection figure.
    const long rssBefore = ResidentBytes();
    int connected = 0;
    server.ClientConnected = [&](int32_t) { ++connected; };
    int disconnected = 0;
    server.ClientDisconnected = [&](int32_t) { ++disconnected; };
    if (::write(toChild[1], &port, sizeof(port)) != sizeof(port)) return 1;
    double start = 0;
    if (::read(toServer[0], &start, sizeof(start)) != sizeof(start)) return 1;

    // A connectedAt of 0 also means that the connecting phase is still going on.
    double connectedAt = 0, cpuStart = 0, windowStart = 0;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const double now = NowSeconds();
        if (connectedAt == 0 && server.ConnectedClients() >= clients) {
            connectedAt = now;
            const long rss = ResidentBytes();
            std::printf("dispatcher %s: %d clients connected in %.3f s; server RSS %.1f MiB, %.0f bytes per connection\n",
                        DispatcherName().c_str(), clients, connectedAt - start, rss / 1048576.0,
                        double(rss - rssBefore) / clients);
            std::fflush(stdout);
            Figure("connect_s", connectedAt - start);
            Figure("rss_per_conn", double(rss - rssBefore) / clients);
            Figure("rss_mib", rss / 1048576.0);
            // Read after the report is printed, so neither connecting nor reporting counts as
            // keep-alive CPU.
            cpuStart = CpuSeconds();
            windowStart = now;
        }
        if (connectedAt == 0 && now - start > 120) {
            std::printf("only %d of %d clients connected after 120 s\n", server.ConnectedClients(), clients);
            QCoreApplication::exit(1);
        }
        // The CPU time is divided by the time really elapsed, as a tick can come late: 0.5 s over
        // a 10 s window gives 5% of a core. The frame rate is computed, not counted: 10000 clients
        // at 1000 ms give 10000 frames/s.
        if (connectedAt != 0 && now - windowStart >= measureSeconds) {
            const double cpu = CpuSeconds() - cpuStart;
            std::printf("dispatcher %s: %d connections, keep-alive every %d ms (%.0f frames/s): server CPU %.4f s per s"
                        " (%.2f%% of a core), %d dropped\n",
                        DispatcherName().c_str(), server.ConnectedClients(), keepAliveMs,
                        clients * 1000.0 / keepAliveMs, cpu / (now - windowStart), 100 * cpu / (now - windowStart),
                        disconnected);
            Figure("cpu_pct", 100 * cpu / (now - windowStart));
            Figure("dropped", disconnected);
            QCoreApplication::exit(0);
        }
    });
    poll.start();
    const int rc = QCoreApplication::exec();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return rc;
}
