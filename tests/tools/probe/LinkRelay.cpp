#include "LinkRelay.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "ServerPeer.h"
#include "WorkstationPeer.h"

namespace Probe {
namespace {
constexpr const char* kReplay = "replay";

// One relayed link: the workstation's end and the relay's own link to the server.
struct Pair {
    int workstation = -1;
    int server = -1;
    std::string fromServer;  // bytes from the server not yet cut into whole records
    std::string lastRecord;  // the last whole record the server sent
};

bool SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int ConnectTo(const std::string& host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Ipv4Address(host, port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

int ListenOn(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    const sockaddr_in address = Ipv4Address("0.0.0.0", port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 8) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// Cuts the server's stream into records (5 bytes of header, the length in
// the last two), keeping the last whole one.
void NoteRecords(Pair& pair) {
    while (pair.fromServer.size() >= 5) {
        const size_t length = (static_cast<uint8_t>(pair.fromServer[3]) << 8) | static_cast<uint8_t>(pair.fromServer[4]);
        if (pair.fromServer.size() < 5 + length) return;
        pair.lastRecord = pair.fromServer.substr(0, 5 + length);
        pair.fromServer.erase(0, 5 + length);
    }
}

void Close(Pair& pair) {
    for (int* fd : {&pair.workstation, &pair.server}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

std::string FileContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

int LinkRelay::Run() {
    LocatorPeer locator;
    const int listener = ListenOn(m_options.listenPort);
    std::ofstream capture(m_options.capturePath, std::ios::binary | std::ios::app);
    if (listener < 0 || !locator.Bind(m_options.listenPort) || !capture) {
        std::cout << "cannot listen on port " << m_options.listenPort << std::endl;
        if (listener >= 0) ::close(listener);
        return 1;
    }
    std::cout << "relaying" << std::endl;
    std::vector<Pair> pairs;
    bool injected = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(m_options.seconds);
    while (std::chrono::steady_clock::now() < end) {
        // The locator answers every workstation that asks, as a server does.
        if (auto locate = locator.Receive(0); locate && locate->message.cmd == "LOCATE")
            locator.Reply(*locate, "LOCATE_REPLY", {"RELAY", "DOMAIN", "1.0.0"});
        std::vector<pollfd> watched{{listener, POLLIN, 0}};
        for (const Pair& pair : pairs) {
            watched.push_back({pair.workstation, POLLIN, 0});
            watched.push_back({pair.server, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), 50) < 0) continue;
        // The links polled; one taken now waits for the next poll.
        const size_t polled = pairs.size();
        if (watched[0].revents & POLLIN) {
            const int workstation = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = workstation >= 0 ? ConnectTo(m_options.serverHost, m_options.serverPort) : -1;
            if (server >= 0) pairs.push_back({workstation, server, {}, {}});
            else if (workstation >= 0) ::close(workstation);
        }
        for (size_t i = 0; i < polled; ++i) {
            Pair& pair = pairs[i];
            for (const bool upstream : {true, false}) {
                const pollfd& seen = watched[1 + 2 * i + (upstream ? 0 : 1)];
                if (!(seen.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buffer[65536];
                const ssize_t got = ::recv(seen.fd, buffer, sizeof(buffer), 0);
                const int to = upstream ? pair.server : pair.workstation;
                if (got <= 0 || !SendAll(to, std::string(buffer, static_cast<size_t>(got)))) {
                    Close(pair);
                    break;
                }
                capture.write(buffer, got);
                capture.flush();
                if (!upstream) {
                    pair.fromServer.append(buffer, static_cast<size_t>(got));
                    NoteRecords(pair);
                }
            }
        }
        std::erase_if(pairs, [](const Pair& pair) { return pair.workstation < 0; });
        if (!injected && !pairs.empty() && ::access(m_options.triggerPath.c_str(), R_OK) == 0) {
            injected = true;
            const std::string content = FileContent(m_options.triggerPath);
            for (Pair& pair : pairs) {
                const std::string bytes = content == kReplay ? pair.lastRecord : content;
                SendAll(pair.workstation, bytes);
                std::cout << "injected " << bytes.size() << " bytes" << std::endl;
            }
        }
    }
    for (Pair& pair : pairs) Close(pair);
    ::close(listener);
    return 0;
}

}  // namespace Probe
