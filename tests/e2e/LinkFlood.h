#pragma once
// A flood of links from one peer: a process of its own (of a uid of its own
// when one is given) opens count links to a port from one source address,
// sends an empty frame on each every KeepAliveMs as a keep-alive, and opens
// again every link the far end closes, until the object goes. It never logs
// in: it holds what a service gives a peer that has not logged in. Links
// are opened again at most ReopensPerRound a round of RoundMs, about the
// pace of a flood that re-opens what a service closes; closes are waited
// for with epoll, so a flood that the far end leaves alone costs little.
// With opening bytes, each link sends those once when it opens and nothing
// more (a TLS record's header, say, and then a stall). A crowd holds one
// link from each of its source addresses instead, and may open again
// faster.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A link to the loopback port from a source address of its own (127.0.0.x):
// a service's shares count per address, so a peer that must not be taken for
// a flood of 127.0.0.1 comes from another one. -1 on failure.
inline int ConnectFrom(const std::string& source, int port) {
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 || ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class LinkFlood {
public:
    static constexpr int KeepAliveMs = 1000;
    static constexpr int RoundMs = 200;
    static constexpr int ReopensPerRound = 100;

    LinkFlood(int port, int count, std::optional<uint32_t> uid = std::nullopt, const std::string& source = "127.0.0.1",
              const std::string& opening = {})
        : LinkFlood(port, std::vector<std::string>(static_cast<size_t>(count), source), uid, opening, ReopensPerRound) {}
    // A crowd: one link from each source address, reopensPerRound opened again a round at most.
    LinkFlood(int port, const std::vector<std::string>& sources, std::optional<uint32_t> uid, const std::string& opening,
              int reopensPerRound) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        std::vector<int> links(sources.size(), -1);
        std::vector<sockaddr_in> froms(sources.size());
        for (size_t i = 0; i < sources.size(); ++i) {
            froms[i].sin_family = AF_INET;
            froms[i].sin_addr.s_addr = ::inet_addr(sources[i].c_str());
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            if (uid && (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, *uid, *uid, *uid) != 0 ||
                        ::syscall(SYS_setresuid, *uid, *uid, *uid) != 0))
                ::_exit(1);
            // A flood outlives no test: not one killed by a timeout either.
            // (A change of uid clears the signal, so it is asked for after.)
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(1);
            Run(links, froms, to, ready[1], opening, reopensPerRound);
        }
        ::close(ready[1]);
        char opened = 0;
        m_started = m_pid > 0 && ::read(ready[0], &opened, 1) == 1 && opened == 1;
        ::close(ready[0]);
    }
    ~LinkFlood() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    LinkFlood(const LinkFlood&) = delete;
    LinkFlood& operator=(const LinkFlood&) = delete;

    // The first round of links was opened (the far end may have closed some since).
    bool Started() const { return m_started; }

private:
    static int Open(const sockaddr_in& from, const sockaddr_in& to, const std::string& opening) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        if (!opening.empty()) (void)!::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return fd;
    }
    // Whether the far end has closed the link (or reset it).
    static bool Ended(int fd) {
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    [[noreturn]] static void Run(std::vector<int>& links, const std::vector<sockaddr_in>& froms, const sockaddr_in& to,
                                 int ready, const std::string& opening, int reopensPerRound) {
        const int watch = ::epoll_create1(EPOLL_CLOEXEC);
        const auto watchLink = [&](size_t index) {
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.u64 = index;
            ::epoll_ctl(watch, EPOLL_CTL_ADD, links[index], &event);
        };
        for (size_t i = 0; i < links.size(); ++i)
            if ((links[i] = Open(froms[i], to, opening)) >= 0) watchLink(i);
        const char opened = 1;
        (void)!::write(ready, &opened, 1);
        ::close(ready);
        const char keepAlive[4] = {0, 0, 0, 0};
        std::vector<epoll_event> events(1024);
        using Clock = std::chrono::steady_clock;
        auto roundEnds = Clock::now() + std::chrono::milliseconds(RoundMs);
        auto keepAliveDue = Clock::now() + std::chrono::milliseconds(KeepAliveMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(roundEnds - Clock::now()).count();
            const int woken = ::epoll_wait(watch, events.data(), static_cast<int>(events.size()),
                                           static_cast<int>(std::max<int64_t>(0, left)));
            for (int e = 0; e < woken; ++e) {
                int& fd = links[events[static_cast<size_t>(e)].data.u64];
                if (fd >= 0 && Ended(fd)) {
                    ::close(fd);
                    fd = -1;
                }
            }
            if (Clock::now() < roundEnds) continue;
            roundEnds = Clock::now() + std::chrono::milliseconds(RoundMs);
            const bool keepAliveNow = opening.empty() && Clock::now() >= keepAliveDue;
            if (keepAliveNow) keepAliveDue = Clock::now() + std::chrono::milliseconds(KeepAliveMs);
            int reopens = 0;
            for (size_t i = 0; i < links.size(); ++i) {
                int& fd = links[i];
                if (fd >= 0 && keepAliveNow && ::send(fd, keepAlive, sizeof keepAlive, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                    ::close(fd);
                    fd = -1;
                }
                if (fd < 0 && reopens < reopensPerRound) {
                    ++reopens;
                    if ((fd = Open(froms[i], to, opening)) >= 0) watchLink(i);
                }
            }
        }
    }

    pid_t m_pid = -1;
    bool m_started = false;
};
