#include "support/FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace {
sockaddr_in AnyAddress(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    return addr;
}
}  // namespace

int FreeTcpUdpPort() {
    // Below the kernel's ephemeral range (32768 and up on Linux): a port of
    // that range, free when it was picked, may be taken meanwhile as the
    // source port of any outgoing connection of the tests running beside.
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = AnyAddress(attempt < 90 ? 20000 + static_cast<int>(random() % 12000) : 0);
        socklen_t len = sizeof addr;
        if (::bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(tcp, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(tcp);
            continue;
        }
        const int port = ntohs(addr.sin_port);
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in uaddr = AnyAddress(port);
        const bool udpFree = ::bind(udp, reinterpret_cast<sockaddr*>(&uaddr), sizeof uaddr) == 0;
        ::close(udp);
        ::close(tcp);
        if (udpFree) return port;
    }
    return 0;
}
