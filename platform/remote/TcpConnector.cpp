/*
 * Turns a name and port into a connected socket. Connect asks the resolver for addresses and tries
 * them in order through ConnectOne, which waits on a non-blocking connect until a common deadline.
 * An errno from a failed attempt becomes a Winsock code, and the caller receives either a blocking
 * socket or -1.
 */
#include "TcpConnector.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "RemoteErrors.h"

namespace {
using Clock = std::chrono::steady_clock;

int32_t WinsockCodeOf(int error) {
    switch (error) {
        case ECONNREFUSED: return RemoteErrors::ConnectionRefused;
        case ETIMEDOUT: return RemoteErrors::ConnectionTimedOut;
        case ENETUNREACH: return 10051;
        case EHOSTUNREACH: return 10065;
        case ECONNRESET: return 10054;
        case EADDRNOTAVAIL: return 10049;
        case EAFNOSUPPORT: return 10047;
        case EACCES: return 10013;
        default: return RemoteErrors::ConnectionAborted;
    }
}

void SetBlocking(int fd, bool blocking) {
    // The other status flags are read first and kept, since F_SETFL replaces the whole set.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// One address: 0 and the socket, or the errno of the failure (ETIMEDOUT when
// the deadline passed first).
int ConnectOne(const ResolvedAddress& address, Clock::time_point deadline, int& fd) {
    // Non-blocking from the start, so that connect returns at once and poll can bound the wait.
    fd = ::socket(address.Address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno;
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.Address), address.Length) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            // Assumed until the socket reports its own outcome: leaving the loop early, as when
            // time runs out, keeps this value.
            error = ETIMEDOUT;
            for (;;) {
                // Rounded up, so that 0.4 ms left waits 1 ms instead of counting as expired. It is
                // computed anew on each turn, so a signal that interrupts poll doesn't extend the
                // deadline.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) break;
                pollfd watch{fd, POLLOUT, 0};
                const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
                if (ready < 0 && errno == EINTR) continue;
                if (ready <= 0) break;
                // A socket turns writable on failure as well as success; SO_ERROR tells them
                // apart, with 0 for connected.
                socklen_t length = sizeof error;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
                break;
            }
        }
    }
    if (error != 0) {
        ::close(fd);
        fd = -1;
        return error;
    }
    SetBlocking(fd, true);
    return 0;
}
}  // namespace

TcpConnector::TcpConnector(HostResolver resolver) : m_resolver(std::move(resolver)) {}

HostResolver TcpConnector::SystemResolver() {
    return [](const std::string& name, int port, std::vector<ResolvedAddress>& addresses) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type, getaddrinfo may list the same address once per type, and each
        // would be tried again.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        if (name.empty() || ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0) return false;
        for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
            if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
            ResolvedAddress address;
            std::memcpy(&address.Address, entry->ai_addr, entry->ai_addrlen);
            address.Length = entry->ai_addrlen;
            addresses.push_back(address);
        }
        ::freeaddrinfo(found);
        return !addresses.empty();
    };
}

int32_t TcpConnector::Connect(const std::string& name, int port, std::chrono::milliseconds timeout, int& fd) const {
    fd = -1;
    std::vector<ResolvedAddress> addresses;
    if (!m_resolver || !m_resolver(name, port, addresses) || addresses.empty()) return RemoteErrors::HostNotFound;
    // The clock starts after the name is resolved, and the addresses share it: of 15000 ms, a
    // first one that refuses after 4000 leaves 11000 for the rest.
    const auto deadline = Clock::now() + timeout;
    int32_t result = RemoteErrors::ConnectionRefused;
    // A later address may answer where an earlier one refused; a time-out is
    // final, since the whole attempt shares one deadline.
    for (const ResolvedAddress& address : addresses) {
        const int error = ConnectOne(address, deadline, fd);
        if (error == 0) return 0;
        // The last failure is the one reported: refused, then host unreachable, gives 10065.
        result = WinsockCodeOf(error);
        if (error == ETIMEDOUT) break;
    }
    return result;
}
