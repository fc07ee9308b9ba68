/*
 * Listens on a loopback TCP port and relays each accepted connection to the X server's local
 * socket. The constructor picks the port and starts one thread, which runs a single poll loop over
 * the listener, a stop pipe and all connections. Each connection is a pair of directions, and each
 * direction holds at most one read's worth of bytes until the other side takes them. The
 * destructor writes to the stop pipe, joins the thread and only then closes the descriptors the
 * loop was using.
 */
#include "ForwardedDisplay.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {
constexpr int FirstX11Port = 6000;

// One direction of a forwarded connection: what was read from one side and
// is not yet written to the other.
struct Direction {
    int from = -1;
    int to = -1;
    std::string pending;
};

// Returns a connected descriptor that the caller must close, or -1 with nothing left open. The
// address starts zeroed and the copy stops one byte short, so the path stays terminated.
int ConnectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}
}  // namespace

ForwardedDisplay::ForwardedDisplay(const std::string& display) {
    // ":7" gives "/tmp/.X11-unix/X7".
    m_socketPath = "/tmp/.X11-unix/X" + display.substr(display.find(':') + 1);
    // The first display number whose port is free on loopback.
    for (int number = 1; number < 64 && m_listener < 0; ++number) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(FirstX11Port + number));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd, 16) == 0) {
            m_listener = fd;
            m_display = "127.0.0.1:" + std::to_string(number);
        } else {
            ::close(fd);
        }
    }
    if (m_listener < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0) {
        m_error = "no display port of 6001 to 6063 is free on loopback";
        m_display.clear();
        return;
    }
    // Started last, since the thread reads the socket path, listener and stop pipe set above.
    // After a failure there is no thread, and the destructor goes straight to closing.
    m_thread = std::thread([this] { Forward(); });
}

ForwardedDisplay::~ForwardedDisplay() {
    if (m_thread.joinable()) {
        const char stop = 0;
        (void)::write(m_stop[1], &stop, 1);
        // The join must come before the closing below, as the loop still polls these descriptors
        // until it ends.
        m_thread.join();
    }
    for (const int fd : {m_listener, m_stop[0], m_stop[1]})
        if (fd >= 0) ::close(fd);
}

void ForwardedDisplay::Forward() {
    // Two directions per connection, side by side: 2k client to server, 2k + 1 back.
    std::vector<Direction> directions;
    char buffer[65536];
    for (;;) {
        // Rebuilt every round: slots 0 and 1 are the stop pipe and the listener, then direction i
        // has its reading side at 2 + 2i and its writing side at 3 + 2i.
        std::vector<pollfd> polled{{m_stop[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const Direction& d : directions) {
            // A direction waits either to read or to write, never both. While bytes are pending
            // nothing more is read, so a slow receiver holds back its sender instead of growing
            // the buffer.
            polled.push_back({d.from, static_cast<short>(d.pending.empty() ? POLLIN : 0), 0});
            polled.push_back({d.to, static_cast<short>(d.pending.empty() ? 0 : POLLOUT), 0});
        }
        if (::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) return;
        if (polled[0].revents != 0) break;
        if (polled[1].revents & POLLIN) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            const int server = client < 0 ? -1 : ConnectTo(m_socketPath);
            if (server >= 0) {
                ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
                // Both entries name the same two descriptors, so the pair is added, closed and
                // erased together; the loop relies on a connection starting at an even index.
                directions.push_back({client, server, {}});
                directions.push_back({server, client, {}});
            } else if (client >= 0) {
                ::close(client);
            }
        }
        bool closed = false;
        for (size_t i = 0; i < directions.size(); ++i) {
            Direction& d = directions[i];
            const pollfd& in = polled[2 + 2 * i];
            const pollfd& out = polled[3 + 2 * i];
            if (d.pending.empty() && (in.revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::read(d.from, buffer, sizeof(buffer));
                if (n > 0) d.pending.assign(buffer, static_cast<size_t>(n));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR)) closed = true;
            }
            // Bytes read just above are tried at once, without another poll. The sockets do not
            // block, so a full receiver only leaves them pending.
            if (!d.pending.empty() && (out.revents & POLLOUT || in.revents & POLLIN)) {
                // MSG_NOSIGNAL turns a vanished peer into an error return; SIGPIPE would by
                // default end the whole test program. A partial send removes just what was taken.
                const ssize_t n = ::send(d.to, d.pending.data(), d.pending.size(), MSG_NOSIGNAL);
                if (n > 0) d.pending.erase(0, static_cast<size_t>(n));
                else if (n < 0 && errno != EAGAIN && errno != EINTR) closed = true;
            }
            if (closed) {
                // The whole connection goes: both its directions.
                const size_t first = i - i % 2;
                ::close(directions[first].from);
                ::close(directions[first].to);
                // The erase shifts later directions away from their poll slots, so the round ends
                // here and the next one builds the slots anew.
                directions.erase(directions.begin() + static_cast<long>(first),
                                 directions.begin() + static_cast<long>(first) + 2);
                break;
            }
        }
    }
    // Steps by two because the even entry already names both of a connection's descriptors;
    // visiting each entry would close them twice.
    for (size_t i = 0; i < directions.size(); i += 2) {
        ::close(directions[i].from);
        ::close(directions[i].to);
    }
}
