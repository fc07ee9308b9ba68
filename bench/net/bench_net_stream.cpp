// One framed stream of 1 GiB over loopback: a SocketClient sends messages of
// 64 KiB (keeping a few MiB queued) to a SocketServer in another process; the
// receiver reports the throughput it saw.
//   bench_net_stream [total MiB, default 1024] [message KiB, default 64] [--dispatcher=glib|poll|epoll]
// Without --dispatcher it runs once on each dispatcher (both processes on the
// same one) and prints the figures side by side.

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchSupport.h"
#include "SocketClient.h"
#include "SocketServer.h"

int main(int argc, char** argv) {
    const std::string dispatcher = TakeDispatcherOption(argc, argv);
    if (dispatcher.empty())
        return RunEachDispatcher(argc, argv,
                                 {{"gbps", "framed stream over loopback (GB/s)", "%.2f"},
                                  {"receiver_cpu", "receiver CPU (s)", "%.2f"},
                                  {"sender_cpu", "sender CPU (s)", "%.2f"}});
    const long long totalMiB = argc > 1 ? std::atoll(argv[1]) : 1024;
    const size_t messageBytes = (argc > 2 ? std::atoll(argv[2]) : 64) * 1024;
    const long long total = totalMiB * 1024 * 1024;

    int ready[2];
    if (::pipe(ready) != 0) return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        // Receiver.
        SelectDispatcher(dispatcher);
        QCoreApplication app(argc, argv);
        SocketServer server;
        server.Init(0, "127.0.0.1");
        const int port = server.ListeningPort();
        if (::write(ready[1], &port, sizeof(port)) != sizeof(port)) return 1;
        long long received = 0;
        double start = 0, cpuStart = 0;
        server.MessageReceived = [&](int16_t, const std::string& message) {
            if (received == 0) {
                start = NowSeconds();
                cpuStart = CpuSeconds();
            }
            received += static_cast<long long>(message.size());
            if (received >= total) {
                const double seconds = NowSeconds() - start;
                std::printf("dispatcher %s: received %lld bytes in %.3f s = %.2f GB/s (%.2f GiB/s), receiver CPU %.2f s\n",
                            DispatcherName().c_str(), received, seconds, received / seconds / 1e9,
                            received / seconds / (1024.0 * 1024 * 1024), CpuSeconds() - cpuStart);
                std::fflush(stdout);
                Figure("gbps", received / seconds / 1e9);
                Figure("receiver_cpu", CpuSeconds() - cpuStart);
                QCoreApplication::exit(0);
            }
        };
        return QCoreApplication::exec();
    }

    // Sender.
    int port = 0;
    if (::read(ready[0], &port, sizeof(port)) != sizeof(port)) return 1;
    SelectDispatcher(dispatcher);
    QCoreApplication app(argc, argv);
    SocketClient client;
    const std::string message(messageBytes, 'm');
    long long queued = 0;
    const double cpuStart = CpuSeconds();
    QTimer pump;
    pump.setInterval(1);
    QObject::connect(&pump, &QTimer::timeout, [&] {
        const Socket* socket = client.CurrentSocket();
        if (!client.IsConnected() || !socket) return;
        while (queued < total && socket->QueuedBytes() < 16u * 1024 * 1024) {
            client.SendData(message);
            queued += static_cast<long long>(message.size());
        }
        if (queued >= total && socket->QueuedBytes() == 0) pump.stop();
    });
    client.ConnectionEstablished = [&] { pump.start(); };
    client.Init("127.0.0.1", port, 1000);
    QTimer done;
    done.setInterval(100);
    QObject::connect(&done, &QTimer::timeout, [&] {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            std::printf("sender CPU %.2f s\n", CpuSeconds() - cpuStart);
            Figure("sender_cpu", CpuSeconds() - cpuStart);
            QCoreApplication::exit(0);
        }
    });
    done.start();
    return QCoreApplication::exec();
}
