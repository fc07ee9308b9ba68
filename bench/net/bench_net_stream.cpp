// One framed stream of 1 GiB over loopback: a SocketClient sends messages of
// 64 KiB (keeping a few MiB queued; the link holds them where they lie) to a
// SocketServer in another process; the
// receiver reports the throughput it saw. Before it, the same bytes go over a
// plain blocking socket (64 KiB writes and reads) as the baseline, and the
// ratio of the two is printed (target: at least 0.9). Then the same framed
// stream runs inside the secure link (a site's key on both ends) against a
// plain TLS pair of the same library (the same key and suites, blocking
// SSL_write and SSL_read of 64 KiB on the descriptors): its ratio is printed
// too (target: at least 0.85). The secure stream is also set against the
// cipher alone on one core: the same bytes sealed and opened in records of
// the size the link makes (AES-128-GCM, as the link's key names it), with
// no socket and no copy, timed by its CPU time; the stream moves at least half that (the sender
// seals and the receiver opens on cores of their own, and what is left is
// the kernel's copies and the link's own work). Each end also prints where
// its loop thread spent the transfer's wall time: on a processor, waiting
// for one, or asleep, which tells a run slowed by the host's other work or
// by the pipeline between the ends from one slowed by the ends' own code.
//
// Each side counts its heap blocks (this program's operator new, which every
// string and container takes its room from) while the stream runs, and
// prints them per MiB moved and per message (target: none per message; the
// figure stays below 0.1, which leaves room for the first fill of the send
// buffer's blocks, counted in), for both ends of both streams. The TLS
// library's own blocks are counted apart and printed per record: its record
// layer takes a few small ones for each record it seals or opens, whoever
// calls it, so they are the library's figure, not the link's (the link
// seals and opens its own records after the handshake: none there).
// Run on every dispatcher, it ends with whether each met the targets.
//   bench_net_stream [total MiB, default 1024] [message KiB, default 64] [--dispatcher=glib|poll|epoll]
//                    [--across-bridge]
// Without --dispatcher it runs three times on each dispatcher (both processes
// on the same one; the dispatchers in turn) and prints each figure's median
// side by side, with each trial's ratios. The sender's TCP segments per MiB
// are printed with the segment size (they show how the send path's
// messages were cut into segments), and for both streams the time the
// sender had bytes in flight and how much of it the receiver's window held
// it back (the rest of the transfer it had nothing to send). With --across-bridge (root) every stream, the
// baselines too, runs between two network namespaces joined by a bridge and
// a veth pair of MTU 1500, as on an Ethernet link, instead of over loopback.

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../ThreadSchedule.h"
#include "BenchSupport.h"
#include "HeapThresholds.h"
#include "e2e/NetworkNamespaces.h"
#include "SecureSession.h"
#include "SiteLinkKey.h"
#include "SocketClient.h"
#include "SocketServer.h"

namespace {
std::atomic<long long> g_heapBlocks{0};
std::atomic<long long> g_libraryBlocks{0};  // the TLS library's

// Where the streams run: the receiving ends in receiverNamespace (none: this
// process's) at receiverAddress, the sending ends in this process's
// namespace at senderAddress.
struct Route {
    std::string receiverNamespace;
    std::string receiverAddress = "127.0.0.1";
    std::string senderAddress = "127.0.0.1";
};
Route g_route;

// In a receiving child, before it makes a socket.
void EnterReceiverNamespace() {
    if (!g_route.receiverNamespace.empty() && !EnterNamespace(g_route.receiverNamespace)) ::_exit(1);
}
}  // namespace

void* operator new(std::size_t size) {
    g_heapBlocks.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {
// The TLS library's heap: a realloc is a block of its own.
void* CountedCryptoMalloc(size_t size, const char*, int) {
    g_libraryBlocks.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}
void* CountedCryptoRealloc(void* block, size_t size, const char*, int) {
    g_libraryBlocks.fetch_add(1, std::memory_order_relaxed);
    return std::realloc(block, size);
}
void CountedCryptoFree(void* block, const char*, int) { std::free(block); }

// The CPU time of the calling thread.
double ThreadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The cipher alone on this core: total bytes sealed in records of the most
// plaintext one record of the link carries (a nonce of their own and the
// record's header as additional data, as the link's records have), then
// opened as many times; GB/s of the slower direction, which no stream of
// it outruns. Timed by the thread's CPU clock: on a shared machine the wall
// clock also counted the time the process waited for a core (the same
// second's cipher measured 2.5 GB/s by the wall clock and 3.6 by its CPU
// time, and runs moved between 1.6 and 3.9 GB/s), which made the cipher
// look slower, and the stream's ratio to it larger, by chance.
double CipherAloneGbps(long long total) {
    const size_t record = SecureSession::kRecordPlaintext;
    std::vector<unsigned char> plain(record, 'c'), sealed(record), opened(record);
    unsigned char key[16] = {0x42}, nonce[12] = {}, tag[16] = {};
    const unsigned char header[5] = {0x17, 0x03, 0x03, 0x40, 0x11};
    EVP_CIPHER_CTX* seal = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* open = EVP_CIPHER_CTX_new();
    int n = 0;
    bool sound = seal && open && EVP_EncryptInit_ex(seal, EVP_aes_128_gcm(), nullptr, key, nonce) == 1 &&
                 EVP_DecryptInit_ex(open, EVP_aes_128_gcm(), nullptr, key, nonce) == 1;
    const long long records = total / static_cast<long long>(record);
    double start = ThreadCpuSeconds(), wallStart = NowSeconds();
    for (long long i = 0; sound && i < records; ++i) {
        std::memcpy(nonce + 4, &i, sizeof i);
        sound = EVP_EncryptInit_ex(seal, nullptr, nullptr, nullptr, nonce) == 1 &&
                EVP_EncryptUpdate(seal, nullptr, &n, header, sizeof header) == 1 &&
                EVP_EncryptUpdate(seal, sealed.data(), &n, plain.data(), static_cast<int>(record)) == 1 &&
                EVP_EncryptFinal_ex(seal, sealed.data() + n, &n) == 1 &&
                EVP_CIPHER_CTX_ctrl(seal, EVP_CTRL_GCM_GET_TAG, sizeof tag, tag) == 1;
    }
    const double sealSeconds = ThreadCpuSeconds() - start, sealWall = NowSeconds() - wallStart;
    // The last record sealed, opened again and again under its own nonce.
    start = ThreadCpuSeconds();
    wallStart = NowSeconds();
    for (long long i = 0; sound && i < records; ++i) {
        sound = EVP_DecryptInit_ex(open, nullptr, nullptr, nullptr, nonce) == 1 &&
                EVP_DecryptUpdate(open, nullptr, &n, header, sizeof header) == 1 &&
                EVP_DecryptUpdate(open, opened.data(), &n, sealed.data(), static_cast<int>(record)) == 1 &&
                EVP_CIPHER_CTX_ctrl(open, EVP_CTRL_GCM_SET_TAG, sizeof tag, tag) == 1 &&
                EVP_DecryptFinal_ex(open, opened.data() + n, &n) == 1;
    }
    const double openSeconds = ThreadCpuSeconds() - start, openWall = NowSeconds() - wallStart;
    EVP_CIPHER_CTX_free(seal);
    EVP_CIPHER_CTX_free(open);
    if (!sound || opened != plain) return 0;
    const double bytes = static_cast<double>(records) * static_cast<double>(record);
    std::printf("cipher alone on one core: seal %.2f GB/s, open %.2f GB/s of its CPU time (by the wall clock %.2f and %.2f)\n",
                bytes / sealSeconds / 1e9, bytes / openSeconds / 1e9, bytes / sealWall / 1e9, bytes / openWall / 1e9);
    return bytes / std::max(sealSeconds, openSeconds) / 1e9;
}
}  // namespace

namespace {
// The heap blocks taken so far: the program's and the TLS library's.
struct HeapCount {
    long long program = g_heapBlocks.load();
    long long library = g_libraryBlocks.load();
};

// Heap blocks taken since from, per MiB of bytes and per message of
// messageBytes; the library's per record of the secure link.
void PrintHeapBlocks(const std::string& side, const HeapCount& from, long long bytes, size_t messageBytes) {
    const HeapCount now;
    const double blocks = static_cast<double>(now.program - from.program);
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    const double messages = static_cast<double>(bytes) / static_cast<double>(messageBytes);
    std::printf("%s: %.0f heap blocks, %.2f per MiB, %.3f per message\n", side.c_str(), blocks, blocks / mib, blocks / messages);
    Figure((side + "_blocks_per_mib").c_str(), blocks / mib);
    Figure((side + "_blocks_per_message").c_str(), blocks / messages);
    const double library = static_cast<double>(now.library - from.library);
    if (library > 0) {
        const double records = static_cast<double>(bytes) / static_cast<double>(SecureSession::kRecordPlaintext);
        std::printf("%s: the TLS library's own %.0f heap blocks, %.2f per record\n", side.c_str(), library, library / records);
        Figure((side + "_library_blocks_per_record").c_str(), library / records);
    }
    std::fflush(stdout);
}

// The key both ends of the secure runs hold.
std::shared_ptr<const SiteLinkKey> BenchKey() {
    static const auto key = std::make_shared<const SiteLinkKey>("BenchKyA", "BenchKyB");
    return key;
}

// One end of a TLS session on a blocking descriptor with the bench's key (no
// session when key is none).
SSL* TlsEnd(int fd, const std::shared_ptr<const SiteLinkKey>& key, bool server) {
    if (!key) return nullptr;
    SSL* ssl = SSL_new(key->Context());
    SSL_set_fd(ssl, fd);
    if ((server ? SSL_accept(ssl) : SSL_connect(ssl)) != 1) {
        SSL_free(ssl);
        return nullptr;
    }
    return ssl;
}

void PrintSegments(const std::string& prefix, int fd, long long total);

// The same number of bytes through a plain blocking loopback socket, 64 KiB per
// write and read, to a child process: GB/s as the reader saw them. With a
// key, the bytes go through a TLS session on each end (the plain TLS pair).
double PlainCopyGbps(long long total, const std::shared_ptr<const SiteLinkKey>& key = nullptr) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, g_route.senderAddress.c_str(), &addr.sin_addr);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    int result[2];
    if (::pipe(result) != 0) return 0;
    const pid_t child = ::fork();
    if (child == 0) {
        EnterReceiverNamespace();
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
        SSL* tls = TlsEnd(fd, key, true);
        if (key && !tls) ::_exit(1);
        std::vector<char> buffer(64 * 1024);
        long long received = 0;
        double start = 0;
        while (received < total) {
            const ssize_t n = tls ? SSL_read(tls, buffer.data(), static_cast<int>(buffer.size()))
                                  : ::read(fd, buffer.data(), buffer.size());
            if (n <= 0) ::_exit(1);
            if (received == 0) start = NowSeconds();
            received += n;
        }
        const double gbps = static_cast<double>(received) / (NowSeconds() - start) / 1e9;
        if (::write(result[1], &gbps, sizeof gbps) != sizeof gbps) ::_exit(1);
        ::_exit(0);
    }
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    SSL* tls = TlsEnd(fd, key, false);
    const std::vector<char> block(64 * 1024, 'p');
    for (long long sent = 0; sent < total && (tls || !key);) {
        const ssize_t n = tls ? SSL_write(tls, block.data(), static_cast<int>(block.size()))
                              : ::write(fd, block.data(), block.size());
        if (n <= 0) break;
        sent += n;
    }
    if (tls) SSL_free(tls);
    double gbps = 0;
    if (::read(result[0], &gbps, sizeof gbps) != sizeof gbps) gbps = 0;
    ::waitpid(child, nullptr, 0);
    if (!key) PrintSegments("plain_", fd, total);
    for (int f : {fd, listener, result[0], result[1]}) ::close(f);
    return gbps;
}
// The TCP segments the sender's descriptor sent, per MiB of total, and its segment size.
void PrintSegments(const std::string& prefix, int fd, long long total) {
    tcp_info info{};
    socklen_t size = sizeof(info);
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return;
    const double perMiB = info.tcpi_data_segs_out / (static_cast<double>(total) / (1024.0 * 1024.0));
    std::printf("sender: %u segments of at most %u bytes, %.1f per MiB\n", info.tcpi_data_segs_out, info.tcpi_snd_mss, perMiB);
    Figure((prefix + "sender_segments_per_mib").c_str(), perMiB);
    Figure((prefix + "segment_bytes").c_str(), info.tcpi_snd_mss);
    // Where the stream waited, as the kernel timed it: the time it had bytes
    // in flight, and how much of it the receiver's window held it back. The
    // rest of the transfer's time the sender had nothing to send.
    std::printf("sender: bytes in flight %.0f ms, of it held by the receiver's window %.0f ms\n",
                info.tcpi_busy_time / 1e3, info.tcpi_rwnd_limited / 1e3);
    Figure((prefix + "busy_ms").c_str(), info.tcpi_busy_time / 1e3);
    Figure((prefix + "rwnd_limited_ms").c_str(), info.tcpi_rwnd_limited / 1e3);
}

// An end's CPU per byte moved, in times the cipher alone's (secure runs
// only): the stream reaches half the cipher's speed only while each end
// spends at most twice the cipher's CPU per byte, on a core of its own.
void PrintCipherTimes(const char* end, double cpuSeconds, long long bytes, double cipherGbps) {
    if (cipherGbps <= 0 || bytes <= 0) return;
    const double times = cpuSeconds * cipherGbps * 1e9 / static_cast<double>(bytes);
    std::printf("%s: CPU per byte %.2f times the cipher alone's\n", end, times);
    Figure((std::string("secure_") + end + "_cipher_times").c_str(), times);
}

// Where one end's loop thread spent a stretch of wall time: on a processor,
// waiting for one (the machine's other work), or asleep (nothing to do: its
// peer was behind, or the window full). The stream reaches the cipher's
// half only while the end that holds it runs all the time on a core of its
// own: a run with either end waiting for a processor measured the host's
// load, one with the slower end asleep measured the pipeline between them.
void PrintLoopTime(const std::string& prefix, const char* end, const Bench::ThreadSchedule& spent, double wallSeconds) {
    const double wallMs = wallSeconds * 1e3, ranMs = static_cast<double>(spent.runNs) / 1e6,
                 waitedMs = static_cast<double>(spent.waitNs) / 1e6;
    const double sleptMs = std::max(0.0, wallMs - ranMs - waitedMs);
    std::printf("%s: of %.0f ms its loop ran %.0f, waited for a processor %.0f, slept %.0f (%lld times put on a processor)\n",
                end, wallMs, ranMs, waitedMs, sleptMs, static_cast<long long>(spent.slices));
    Figure((prefix + end + "_waited_ms").c_str(), waitedMs);
    Figure((prefix + end + "_slept_ms").c_str(), sleptMs);
}

// The framed stream: the receiver (a SocketServer) and the sender (a
// SocketClient) each in a child process of its own, on the dispatcher; with
// secure, inside the secure link. The receiver prints the figures under
// prefix ("" or "secure_") and its ratio to baseline.
void FramedStream(int argc, char** argv, const std::string& dispatcher, long long total, size_t messageBytes,
                  bool secure, double baseline, double cipherGbps = 0) {
    const std::string prefix = secure ? "secure_" : "";
    const auto figure = [&](const char* key, double value) { Figure((prefix + key).c_str(), value); };
    const std::shared_ptr<const SiteLinkKey> key = secure ? BenchKey() : nullptr;
    int ready[2];
    if (::pipe(ready) != 0) return;
    const pid_t receiver = ::fork();
    if (receiver == 0) {
        EnterReceiverNamespace();
        SelectDispatcher(dispatcher);
        QCoreApplication app(argc, argv);
        SocketServer server;
        if (key) server.LinkKey = [key] { return key; };
        server.Init(0, g_route.receiverAddress);
        const int port = server.ListeningPort();
        if (::write(ready[1], &port, sizeof(port)) != sizeof(port)) ::_exit(1);
        long long received = 0;
        HeapCount blocksStart;
        double start = 0, cpuStart = 0, kernelStart = 0;
        Bench::ThreadSchedule scheduleStart;
        // Taken where it lies in the link's buffers, as a reader that parses it in place would.
        server.MessageReceived = [&](int32_t, std::string_view message) {
            if (received == 0) {
                scheduleStart = Bench::ThreadScheduleNow();
                start = NowSeconds();
                cpuStart = CpuSeconds();
                kernelStart = KernelCpuSeconds();
                blocksStart = HeapCount();
            }
            received += static_cast<long long>(message.size());
            if (received >= total) {
                const double seconds = NowSeconds() - start;
                std::printf("dispatcher %s%s: received %lld bytes in %.3f s = %.2f GB/s (%.2f GiB/s), receiver CPU %.2f s "
                            "(in the kernel %.2f s)\n",
                            DispatcherName().c_str(), secure ? ", secure link" : "", received, seconds,
                            received / seconds / 1e9, received / seconds / (1024.0 * 1024 * 1024),
                            CpuSeconds() - cpuStart, KernelCpuSeconds() - kernelStart);
                std::fflush(stdout);
                figure("gbps", received / seconds / 1e9);
                figure("ratio", received / seconds / 1e9 / baseline);
                if (cipherGbps > 0) figure("cipher_ratio", received / seconds / 1e9 / cipherGbps);
                PrintCipherTimes("receiver", CpuSeconds() - cpuStart, received, cipherGbps);
                figure("receiver_cpu", CpuSeconds() - cpuStart);
                figure("receiver_kernel_cpu", KernelCpuSeconds() - kernelStart);
                PrintHeapBlocks(prefix + "receiver", blocksStart, received, messageBytes);
                // After the blocks' count: reading the kernel's figures takes blocks of its own.
                PrintLoopTime(prefix, "receiver", Bench::ThreadScheduleNow() - scheduleStart, seconds);
                QCoreApplication::exit(0);
            }
        };
        ::_exit(QCoreApplication::exec());
    }
    int port = 0;
    if (::read(ready[0], &port, sizeof(port)) != sizeof(port)) return;
    // Told through a pipe when the receiver has all of it.
    int received[2];
    if (::pipe(received) != 0) return;
    const pid_t sender = ::fork();
    if (sender == 0) {
        SelectDispatcher(dispatcher);
        QCoreApplication app(argc, argv);
        SocketClient client;
        if (key) client.LinkKey = [key] { return key; };
        // A message the link may hold while it waits (SocketClient::SendData): no copy of it is made.
        const auto message = std::make_shared<const std::string>(messageBytes, 'm');
        long long queued = 0;
        std::optional<HeapCount> blocksStart;
        Bench::ThreadSchedule scheduleStart;
        double pumpStart = 0;
        const double cpuStart = CpuSeconds(), kernelStart = KernelCpuSeconds();
        QTimer pump;
        pump.setInterval(1);
        QObject::connect(&pump, &QTimer::timeout, [&] {
            const Socket* socket = client.CurrentSocket();
            if (!client.IsConnected() || !socket) return;
            if (!blocksStart) {
                scheduleStart = Bench::ThreadScheduleNow();
                pumpStart = NowSeconds();
                blocksStart = HeapCount();
            }
            while (queued < total && socket->QueuedBytes() < 16u * 1024 * 1024) {
                client.SendData(message);
                queued += static_cast<long long>(message->size());
            }
            if (queued >= total && socket->QueuedBytes() == 0) {
                pump.stop();
                const double seconds = NowSeconds() - pumpStart;
                PrintHeapBlocks(prefix + "sender", *blocksStart, queued, messageBytes);
                PrintLoopTime(prefix, "sender", Bench::ThreadScheduleNow() - scheduleStart, seconds);
            }
        });
        // Its own reference to the link's descriptor: the figures of the link are read after the peer has closed it.
        int linkFd = -1;
        client.ConnectionEstablished = [&] {
            if (const Socket* socket = client.CurrentSocket()) linkFd = ::dup(socket->Handle());
            pump.start();
        };
        client.Init(g_route.receiverAddress, port, 1000);
        QTimer done;
        done.setInterval(100);
        QObject::connect(&done, &QTimer::timeout, [&] {
            pollfd end{received[0], POLLIN, 0};
            if (::poll(&end, 1, 0) > 0) {
                std::printf("sender CPU %.2f s (in the kernel %.2f s)\n", CpuSeconds() - cpuStart, KernelCpuSeconds() - kernelStart);
                PrintCipherTimes("sender", CpuSeconds() - cpuStart, total, cipherGbps);
                figure("sender_cpu", CpuSeconds() - cpuStart);
                figure("sender_kernel_cpu", KernelCpuSeconds() - kernelStart);
                PrintSegments(prefix, linkFd, total);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            }
        });
        done.start();
        ::_exit(QCoreApplication::exec());
    }
    ::waitpid(receiver, nullptr, 0);
    const char byte = 1;
    if (::write(received[1], &byte, 1) != 1) ::kill(sender, SIGTERM);
    ::waitpid(sender, nullptr, 0);
    for (int f : {ready[0], ready[1], received[0], received[1]}) ::close(f);
}
// Each dispatcher runs this many times, in turn with the others; the table
// gives each figure's median (a ratio of two one-off transfers on a shared
// machine moved between 0.5 and 1.3 from one run to the next).
constexpr int StreamTrials = 3;

// The targets one dispatcher's run missed, named; empty when it met them all.
std::string MissedTargets(const std::map<std::string, double>& figures) {
    struct Target {
        const char* key;
        const char* text;
        bool atLeast;
        double bound;
    };
    const Target targets[] = {{"ratio", "framed / plain >= 0.9", true, 0.9},
                              {"secure_ratio", "secure framed / TLS pair >= 0.85", true, 0.85},
                              {"secure_cipher_ratio", "secure framed / cipher alone >= 0.5", true, 0.5},
                              {"sender_blocks_per_message", "sender heap blocks per message < 0.1", false, 0.1},
                              {"receiver_blocks_per_message", "receiver heap blocks per message < 0.1", false, 0.1},
                              {"secure_sender_blocks_per_message", "secure sender heap blocks per message < 0.1", false, 0.1},
                              {"secure_receiver_blocks_per_message", "secure receiver heap blocks per message < 0.1", false, 0.1}};
    std::string missed;
    for (const Target& target : targets) {
        const auto it = figures.find(target.key);
        const bool met = it != figures.end() && (target.atLeast ? it->second >= target.bound : it->second < target.bound);
        if (!met) missed += (missed.empty() ? "" : "; ") + std::string(target.text);
    }
    return missed;
}
}  // namespace

int main(int argc, char** argv) {
    // Before the library takes any block.
    if (CRYPTO_set_mem_functions(CountedCryptoMalloc, CountedCryptoRealloc, CountedCryptoFree) != 1)
        std::printf("the TLS library's heap blocks are not counted\n");
    const std::string dispatcher = TakeDispatcherOption(argc, argv);
    // Passed on to each dispatcher's run, which takes it.
    bool acrossBridge = false;
    for (int i = 1; i < argc; ++i) acrossBridge = acrossBridge || std::string(argv[i]) == "--across-bridge";
    if (dispatcher.empty())
        return RunEachDispatcher(argc, argv,
                                 {{"plain_gbps", "plain blocking copy (GB/s)", "%.2f"},
                                  {"gbps", "framed stream (GB/s)", "%.2f"},
                                  {"ratio", "framed / plain", "%.2f", true},
                                  {"receiver_cpu", "receiver CPU (s)", "%.2f"},
                                  {"sender_cpu", "sender CPU (s)", "%.2f"},
                                  {"sender_segments_per_mib", "sender TCP segments per MiB", "%.1f", true},
                                  {"plain_sender_segments_per_mib", "plain sender TCP segments per MiB", "%.1f"},
                                  {"busy_ms", "framed: bytes in flight (ms)", "%.0f"},
                                  {"rwnd_limited_ms", "framed: of it held by the window (ms)", "%.0f"},
                                  {"plain_busy_ms", "plain: bytes in flight (ms)", "%.0f"},
                                  {"plain_rwnd_limited_ms", "plain: of it held by the window (ms)", "%.0f"},
                                  {"segment_bytes", "TCP segment size (bytes)", "%.0f"},
                                  {"tls_gbps", "plain TLS pair, same key (GB/s)", "%.2f"},
                                  {"secure_gbps", "framed stream, secure link (GB/s)", "%.2f"},
                                  {"secure_ratio", "secure framed / TLS pair", "%.2f", true},
                                  {"cipher_gbps", "cipher alone, one core, by its CPU time (GB/s)", "%.2f"},
                                  {"secure_cipher_ratio", "secure framed / cipher alone", "%.2f", true},
                                  {"secure_receiver_cpu", "receiver CPU, secure (s)", "%.2f"},
                                  {"secure_sender_cpu", "sender CPU, secure (s)", "%.2f"},
                                  {"secure_receiver_cipher_times", "receiver CPU per byte / cipher alone's (<= 2 for 0.5)", "%.2f"},
                                  {"secure_sender_cipher_times", "sender CPU per byte / cipher alone's (<= 2 for 0.5)", "%.2f"},
                                  {"secure_receiver_kernel_cpu", "of it in the kernel, secure receiver (s)", "%.2f"},
                                  {"secure_sender_kernel_cpu", "of it in the kernel, secure sender (s)", "%.2f"},
                                  {"secure_receiver_waited_ms", "secure receiver's loop waited for a processor (ms)", "%.0f"},
                                  {"secure_receiver_slept_ms", "secure receiver's loop slept (ms)", "%.0f"},
                                  {"secure_sender_waited_ms", "secure sender's loop waited for a processor (ms)", "%.0f"},
                                  {"secure_sender_slept_ms", "secure sender's loop slept (ms)", "%.0f"},
                                  {"sender_blocks_per_mib", "sender heap blocks per MiB", "%.2f"},
                                  {"sender_blocks_per_message", "sender heap blocks per message", "%.3f"},
                                  {"receiver_blocks_per_mib", "receiver heap blocks per MiB", "%.2f"},
                                  {"receiver_blocks_per_message", "receiver heap blocks per message", "%.3f"},
                                  {"secure_sender_blocks_per_message", "sender heap blocks per message, secure", "%.3f"},
                                  {"secure_receiver_blocks_per_message", "receiver heap blocks per message, secure", "%.3f"},
                                  {"secure_sender_library_blocks_per_record", "the TLS library's blocks per record sealed", "%.2f"},
                                  {"secure_receiver_library_blocks_per_record", "the TLS library's blocks per record opened", "%.2f"}},
                                 MissedTargets, StreamTrials);
    std::vector<std::string> sizes;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--", 0) != 0) sizes.push_back(argv[i]);
    const long long totalMiB = sizes.size() > 0 ? std::atoll(sizes[0].c_str()) : 1024;
    const size_t messageBytes = (sizes.size() > 1 ? std::atoll(sizes[1].c_str()) : 64) * 1024;
    // Made before any other process of this run, and removed at its end.
    std::unique_ptr<BridgedNamespaces> bridge;
    if (acrossBridge) {
        std::string why;
        bridge = BridgedNamespaces::PairEntered("bs", why);
        if (!bridge) {
            std::printf("no bridge between namespaces: %s\n", why.c_str());
            return 1;
        }
        g_route = Route{bridge->Name(1), bridge->Address(1), bridge->Address(0)};
        std::printf("across a bridge of MTU 1500: %s -> %s\n", g_route.senderAddress.c_str(), g_route.receiverAddress.c_str());
    }
    const long long total = totalMiB * 1024 * 1024;
    HeapThresholds::Apply();  // as the programs' start-up sets them

    const double plainGbps = PlainCopyGbps(total);
    std::printf("plain blocking copy: %.2f GB/s\n", plainGbps);
    Figure("plain_gbps", plainGbps);
    std::fflush(stdout);
    FramedStream(argc, argv, dispatcher, total, messageBytes, false, plainGbps);

    const double tlsGbps = PlainCopyGbps(total, BenchKey());
    std::printf("plain TLS pair: %.2f GB/s\n", tlsGbps);
    Figure("tls_gbps", tlsGbps);
    std::fflush(stdout);
    const double cipherGbps = CipherAloneGbps(total);
    Figure("cipher_gbps", cipherGbps);
    FramedStream(argc, argv, dispatcher, total, messageBytes, true, tlsGbps, cipherGbps);
    return 0;
}
