#pragma once
// Event-loop waits with deadlines and raw peers for the networking tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <functional>
#include <string>

#include "support/FreePort.h"

// Runs the event loop until pred() holds or timeoutMs pass; returns pred().
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Runs the event loop for ms milliseconds (for "nothing happens" checks).
inline void RunFor(int ms) {
    WaitUntil([] { return false; }, ms);
}

// A raw listening TCP socket on 127.0.0.1 and a system-chosen port (or the one given).
struct RawListener {
    int fd = -1;
    int port = 0;
    explicit RawListener(int wanted = 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(wanted));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        ::listen(fd, 16);
        socklen_t len = sizeof(sa);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    ~RawListener() { ::close(fd); }
    // Accepts without blocking the event loop for long.
    int AcceptOne(int timeoutMs = 5000) {
        int peer = -1;
        WaitUntil([&] {
            peer = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            return peer >= 0;
        }, timeoutMs);
        return peer;
    }
};

// A raw TCP client connected to 127.0.0.1:port, from the loopback address
// source when one is given (127.0.0.x: a peer of its own for the shares),
// with a receive buffer of receiveRoom bytes when one is given (set before
// the connect, so that the window the peer sees is that small).
inline int RawConnect(int port, const char* source = nullptr, int receiveRoom = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveRoom > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveRoom, sizeof receiveRoom);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (source && (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
                   ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0)) {
        ::close(fd);
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EAGAIN) {
                QCoreApplication::processEvents();
                continue;
            }
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// A TCP port on 127.0.0.1 with nothing listening on it, below the ephemeral
// range: one of that range may become the source port of any connection of
// the tests beside before this test listens on it.
inline int UnusedPort() { return FreeTcpUdpPort(); }

// True once the peer has closed (reads end of stream or an error).
inline bool PeerClosed(int fd) {
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN);
}

// Bytes the kernel holds for fd that nobody has read yet.
inline size_t Unread(int fd) {
    int n = 0;
    ::ioctl(fd, FIONREAD, &n);
    return static_cast<size_t>(n);
}
