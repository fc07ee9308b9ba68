#pragma once
// A flood of links that hold the site's keys, from one source address, in a
// process of its own: each link finishes its handshake, then does what the
// flood's kind says, and every link the far end closes is opened again, a
// round at a time, until the object goes.
//   Silent                after its handshake it says nothing (no "HELLO");
//   CloseNotifyThenBytes  after its handshake it says close_notify, then
//                         sends bytes shaped like records, as fast as the
//                         far end takes them.
// Counts what it did in memory shared with the bench.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SecureSession.h"
#include "SiteLinkKey.h"
#include "e2e/LinkFlood.h"

class KeyedFlood {
public:
    enum class Kind { Silent, CloseNotifyThenBytes };
    static constexpr int RoundMs = 100;
    static constexpr int ReopensPerRound = 64;
    static constexpr int HandshakeLimitMs = 5000;

    KeyedFlood(int port, int count, const std::string& source, std::shared_ptr<const SiteLinkKey> key, Kind kind) {
        void* shared = ::mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return;
        m_counts = new (shared) Counts();
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(1);
            Run(port, count, source, key, kind, ready[1], *m_counts);
        }
        ::close(ready[1]);
        char opened = 0;
        m_started = m_pid > 0 && ::read(ready[0], &opened, 1) == 1;
        ::close(ready[0]);
    }
    ~KeyedFlood() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_counts) ::munmap(m_counts, sizeof(Counts));
    }
    KeyedFlood(const KeyedFlood&) = delete;
    KeyedFlood& operator=(const KeyedFlood&) = delete;

    bool Started() const { return m_started; }
    uint64_t Handshakes() const { return m_counts ? m_counts->handshakes.load() : 0; }
    uint64_t BytesAfterClose() const { return m_counts ? m_counts->bytesAfterClose.load() : 0; }

private:
    struct Counts {
        std::atomic<uint64_t> handshakes{0};
        std::atomic<uint64_t> bytesAfterClose{0};
    };

    // A link through its handshake (and its close_notify for that kind),
    // left non-blocking; -1 when the far end would not have it.
    static int Open(int port, const std::string& source, const std::shared_ptr<const SiteLinkKey>& key, Kind kind) {
        const int fd = ConnectFrom(source, port);
        if (fd < 0) return -1;
        SecureSession session(key, SecureSession::Role::Client);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HandshakeLimitMs);
        for (;;) {
            const SecureSession::Step step = session.Handshake();
            std::string out;
            session.TakeOutput(out);
            if (!out.empty() && !SendAll(fd, out)) break;
            if (step == SecureSession::Step::Failed) break;
            if (step == SecureSession::Step::Done) {
                if (kind == Kind::CloseNotifyThenBytes) {
                    session.CloseNotify();
                    out.clear();
                    session.TakeOutput(out);
                    if (!SendAll(fd, out)) break;
                }
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                return fd;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char bytes[16384];
            const ssize_t got = ::recv(fd, bytes, sizeof bytes, 0);
            if (got <= 0) break;
            session.Received(bytes, static_cast<size_t>(got));
        }
        ::close(fd);
        return -1;
    }
    static bool SendAll(int fd, const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    [[noreturn]] static void Run(int port, int count, const std::string& source,
                                 const std::shared_ptr<const SiteLinkKey>& key, Kind kind, int ready, Counts& counts) {
        std::string records;
        while (records.size() < (1u << 20)) records += std::string("\x17\x03\x03\x40\x00", 5) + std::string(0x4000, 'r');
        std::vector<int> links(static_cast<size_t>(count), -1);
        bool told = false;
        for (;;) {
            int reopens = 0;
            for (int& fd : links) {
                if (fd >= 0 || reopens >= ReopensPerRound) continue;
                ++reopens;
                if ((fd = Open(port, source, key, kind)) >= 0) ++counts.handshakes;
            }
            if (!told) {
                const char opened = 1;
                (void)!::write(ready, &opened, 1);
                ::close(ready);
                told = true;
            }
            std::vector<pollfd> watched;
            for (int fd : links)
                watched.push_back({fd, static_cast<short>(POLLIN | (kind == Kind::CloseNotifyThenBytes ? POLLOUT : 0)), 0});
            ::poll(watched.data(), watched.size(), RoundMs);
            for (size_t i = 0; i < links.size(); ++i) {
                int& fd = links[i];
                if (fd < 0) continue;
                if (watched[i].revents & POLLOUT) {
                    const ssize_t n = ::send(fd, records.data(), records.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n > 0) counts.bytesAfterClose += static_cast<uint64_t>(n);
                }
                char bytes[4096];
                const ssize_t got = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    ::close(fd);
                    fd = -1;
                }
            }
        }
    }

    pid_t m_pid = -1;
    bool m_started = false;
    Counts* m_counts = nullptr;
};
