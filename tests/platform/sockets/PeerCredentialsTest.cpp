// The owner of a loopback TCP socket from the kernel's table, by netlink and
// by /proc/net/tcp{,6}: both sources agree, each end of a link is told apart,
// a socket of another uid is reported with that uid, and unknown or
// malformed endpoints give nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "PeerCredentials.h"

using PeerCredentials::TcpEndpoint;

namespace {
// A connected pair on loopback: the listener's accepted end and the
// connecting end, with their endpoints as each side sees them.
struct LoopbackLink {
    // -1 marks an end that was not opened, which lets the destructor clean up after a MakeLink
    // that stopped halfway.
    int accepted = -1;
    int connecting = -1;
    TcpEndpoint serverEnd, clientEnd;

    // The link owns both descriptors. Pass it by reference, as MakeLink takes it, because a copy
    // would close them a second time.
    ~LoopbackLink() {
        if (accepted >= 0) ::close(accepted);
        if (connecting >= 0) ::close(connecting);
    }
};

TcpEndpoint EndpointOf(int fd, bool peer) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (peer) ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
    else ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return {text, ntohs(v6.sin6_port)};
    }
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return {text, ntohs(v4.sin_port)};
}

// The port stays 0, so the kernel picks a free one and ConnectTo has to ask the listener for it.
// The caller closes the returned descriptor; -1 means that one of the steps failed.
int Listener(int family) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof v4;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        length = sizeof v6;
    }
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// The family must be the listener's, since the listener's address is used as it stands.
int ConnectTo(int listener, int family) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool MakeLink(int family, LoopbackLink& link) {
    const int listener = Listener(family);
    if (listener < 0) return false;
    link.connecting = ConnectTo(listener, family);
    // Connecting comes first because the kernel completes the connection in the listener's backlog
    // without an accept. In the opposite order this single thread would wait here for ever.
    link.accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (link.connecting < 0 || link.accepted < 0) return false;
    // Both calls ask for a socket's own end, so serverEnd carries the listener's port and
    // clientEnd the one the kernel chose for the connecting socket.
    link.serverEnd = EndpointOf(link.accepted, false);
    link.clientEnd = EndpointOf(link.connecting, false);
    return true;
}

using Source = std::function<std::optional<uint32_t>(const TcpEndpoint&, const TcpEndpoint&)>;
// Both sources take the wanted socket's own end first and its far end second, and return an empty
// optional when no socket has that pair.
const Source kNetlink = PeerCredentials::TcpSocketOwnerByNetlink;
const Source kProcTable = PeerCredentials::TcpSocketOwnerByProcTable;
}  // namespace

TEST(PeerCredentials, BothSourcesFindEachEndOfAnIpv4AndAnIpv6Link) {
    for (int family : {AF_INET, AF_INET6}) {
        LoopbackLink link;
        if (!MakeLink(family, link)) {
            // Only IPv6 may be absent; a failed IPv4 link fails the test.
            EXPECT_EQ(family, AF_INET6) << "no IPv4 loopback";
            continue;  // a machine without IPv6 loopback
        }
        for (const Source& source : {kNetlink, kProcTable}) {
            // An empty optional is unequal to every uid, so this also checks that a socket was
            // found.
            EXPECT_EQ(source(link.clientEnd, link.serverEnd), ::geteuid()) << link.clientEnd.Address;
            EXPECT_EQ(source(link.serverEnd, link.clientEnd), ::geteuid());
            // The ends swapped in one of them, or a port off by one: no socket.
            TcpEndpoint otherPort = link.clientEnd;
            // The sum is an int, and the cast brings it back to 16 bits: 40000 becomes 40001, and
            // 65535 wraps to 0.
            otherPort.Port = static_cast<uint16_t>(otherPort.Port + 1);
            EXPECT_FALSE(source(otherPort, link.serverEnd));
            // The first end does match the connecting socket here, so only a comparison of the far
            // end can reject the pair.
            EXPECT_FALSE(source(link.clientEnd, link.clientEnd));
        }
        // Both ends belong to this process, so these checks cannot tell whose uid came back. The
        // test with another uid separates the two ends.
        EXPECT_EQ(PeerCredentials::TcpPeerUid(link.accepted), ::geteuid());
        EXPECT_EQ(PeerCredentials::TcpPeerUid(link.connecting), ::geteuid());
        EXPECT_EQ(PeerCredentials::TcpPeerUid(link.serverEnd, link.clientEnd), ::geteuid());
    }
}

TEST(PeerCredentials, AnIpv4EndpointMatchesAnIpv6SocketThatCarriesItMapped) {
    // An IPv6 socket connected to an IPv4 listener through ::ffff:127.0.0.1.
    const int listener = Listener(AF_INET);
    ASSERT_GE(listener, 0);
    sockaddr_in v4{};
    socklen_t length = sizeof v4;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&v4), &length);
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    // The port is copied in network byte order, so it needs no conversion.
    mapped.sin6_port = v4.sin_port;
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr);
    const int connecting = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(connecting, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped) != 0) {
        ::close(connecting);
        ::close(listener);
        GTEST_SKIP() << "IPv4-mapped connections are refused on this machine";
    }
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    ASSERT_GE(accepted, 0);
    // The accepting side sees plain IPv4 endpoints.
    const TcpEndpoint local = EndpointOf(accepted, false), remote = EndpointOf(accepted, true);
    EXPECT_EQ(remote.Address, "127.0.0.1");
    // The remote end is the connecting socket, which the kernel keeps as IPv6 with a mapped
    // address. A search among IPv4 sockets alone would miss it.
    for (const Source& source : {kNetlink, kProcTable}) EXPECT_EQ(source(remote, local), ::geteuid());
    ::close(accepted);
    ::close(connecting);
}

TEST(PeerCredentials, ASocketOfAnotherUidIsReportedWithThatUid) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to open a socket as another uid";
    const int listener = Listener(AF_INET);
    ASSERT_GE(listener, 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    // The group is changed before the user, because a process that has given up root may no longer
    // change its group. Each failing step has its own exit code, and _exit keeps the child from
    // running the test program's exit handlers.
    if (child == 0) {
        // Opens its socket as nobody and holds the link until the parent hangs up.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
        // The socket is opened after the change of user, since the kernel records the owner when a
        // socket is created.
        const int fd = ConnectTo(listener, AF_INET);
        if (fd < 0) ::_exit(4);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(5);
        ::read(fd, &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    // Waits for the child's byte, which is sent once its connection stands.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    const TcpEndpoint local = EndpointOf(accepted, false), remote = EndpointOf(accepted, true);
    // The remote end is passed first, so the answer is the child's uid and not root's.
    EXPECT_EQ(kNetlink(remote, local), 65534u);
    EXPECT_EQ(kProcTable(remote, local), 65534u);
    EXPECT_EQ(PeerCredentials::TcpPeerUid(accepted), 65534u);
    // The accepted end belongs to the listener's owner.
    EXPECT_EQ(PeerCredentials::TcpSocketOwner(local, remote), 0u);
    ::close(accepted);
    ::close(listener);
    // The accepted end has to be closed before this wait. The child sits in read until that end
    // hangs up, so waiting first would leave both processes stuck.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(PeerCredentials, EndpointsThatAreNoAddressesGiveNothing) {
    const TcpEndpoint good{"127.0.0.1", 1};
    // In turn: empty, a host name that must not be resolved, an address with a port attached, a
    // doubled "::" and a number above 255. Each is tried at either end.
    for (const char* bad : {"", "localhost", "127.0.0.1:80", "::1::1", "256.0.0.1"}) {
        EXPECT_FALSE(PeerCredentials::TcpSocketOwner({bad, 1}, good)) << bad;
        EXPECT_FALSE(PeerCredentials::TcpSocketOwner(good, {bad, 1})) << bad;
    }
    // One end IPv4, the other IPv6: no socket has such ends.
    EXPECT_FALSE(PeerCredentials::TcpSocketOwner(good, {"::1", 1}));
    EXPECT_FALSE(PeerCredentials::TcpPeerUid(-1));
}
