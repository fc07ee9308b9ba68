/*
 * Finds the user id that owns a TCP socket on this machine, given the two ends of its connection.
 * For a connected descriptor, the two ends are read from the socket and swapped, because the
 * peer's socket has our remote end as its own. The lookup asks the kernel over netlink first and
 * reads the tables under /proc if that gives nothing. Both ways compare raw addresses and ports of
 * both ends, and an empty result means that no owner was found, which callers must keep apart from
 * user id 0.
 */
#include "PeerCredentials.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace PeerCredentials {
namespace {

// An endpoint as the kernel's table holds it: the address in network order
// as four 32-bit words (IPv4 in the first word, or IPv4-mapped IPv6).
struct RawEndpoint {
    int family = AF_INET;
    std::array<uint32_t, 4> words{};
    uint16_t port = 0;  // host order
};

// The IPv4-mapped IPv6 form (::ffff:a.b.c.d) of an IPv4 endpoint.
RawEndpoint Mapped(const RawEndpoint& v4) {
    RawEndpoint v6 = v4;
    v6.family = AF_INET6;
    v6.words = {0, 0, htonl(0xffff), v4.words[0]};
    return v6;
}

// Accepts numeric addresses only; a host name gives nothing. For IPv4 the three unused words stay
// zero, which SameEndpoint relies on when it compares all four.
std::optional<RawEndpoint> Parse(const TcpEndpoint& endpoint) {
    RawEndpoint raw;
    raw.port = endpoint.Port;
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, endpoint.Address.c_str(), &v4) == 1) {
        raw.family = AF_INET;
        raw.words[0] = v4.s_addr;
        return raw;
    }
    if (::inet_pton(AF_INET6, endpoint.Address.c_str(), &v6) == 1) {
        raw.family = AF_INET6;
        std::memcpy(raw.words.data(), &v6, sizeof v6);
        return raw;
    }
    return std::nullopt;
}

// The forms in which a socket with these two ends may be listed: as given,
// and for IPv4 also as an IPv6 socket with mapped addresses.
std::vector<std::pair<RawEndpoint, RawEndpoint>> Candidates(const TcpEndpoint& own, const TcpEndpoint& remote) {
    std::vector<std::pair<RawEndpoint, RawEndpoint>> result;
    auto a = Parse(own);
    auto b = Parse(remote);
    // An unreadable address, like a pair of mixed families below, yields an empty list, and so a
    // lookup without a result.
    if (!a || !b) return result;
    if (a->family == AF_INET && b->family == AF_INET) {
        result.emplace_back(*a, *b);
        result.emplace_back(Mapped(*a), Mapped(*b));
    } else if (a->family == AF_INET6 && b->family == AF_INET6) {
        result.emplace_back(*a, *b);
    }
    return result;
}

// ---------------------------------------------------------------- netlink

class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    // Closes the socket on each way out of NetlinkLookup. Copying is barred because two owners
    // would close the same descriptor twice.
    ~FdCloser() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int m_fd;
};

// Ports arrive in network order and are converted; addresses are compared as raw bytes, 4 for IPv4
// and 16 for IPv6.
bool SameSocket(const inet_diag_sockid& id, const RawEndpoint& own, const RawEndpoint& remote) {
    const size_t bytes = own.family == AF_INET ? 4 : 16;
    return ntohs(id.idiag_sport) == own.port && ntohs(id.idiag_dport) == remote.port &&
           std::memcmp(id.idiag_src, own.words.data(), bytes) == 0 &&
           std::memcmp(id.idiag_dst, remote.words.data(), bytes) == 0;
}

// Asks the kernel for this one socket. A refusal, a timeout or an unexpected reply gives no
// result, so that the caller can turn to the /proc table.
std::optional<uint32_t> NetlinkLookup(const RawEndpoint& own, const RawEndpoint& remote) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    FdCloser closer(fd);
    // Limits the wait for the answer to one second; without it recv could block for good.
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    // Netlink expects the request directly behind its header, so both are sent as one block. The
    // braces zero the fields not set below.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without a dump flag the request is for a single socket, not for the whole table.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = static_cast<uint8_t>(own.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // All bits set: the connection's state does not narrow the request.
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(own.port);
    message.request.id.idiag_dport = htons(remote.port);
    // Both sides are 16 bytes, so for IPv4 the zero words are copied along.
    std::memcpy(message.request.id.idiag_src, own.words.data(), sizeof message.request.id.idiag_src);
    std::memcpy(message.request.id.idiag_dst, remote.words.data(), sizeof message.request.id.idiag_dst);
    // Without a cookie the kernel looks the socket up by its 4-tuple alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    // The port id stays 0, which addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;

    // The buffer is read as nlmsghdr below and needs its alignment.
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
    if (received <= 0) return std::nullopt;
    int remaining = static_cast<int>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // NLMSG_ERROR: none such
        // The message must be long enough for the structure before its fields are read.
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // The answer is checked against both ends, so another socket, such as a listener on the
        // same port, is not taken for the one asked for.
        if (found->idiag_family == own.family && SameSocket(found->id, own, remote)) return found->idiag_uid;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- /proc/net/tcp

// "0100007F:1F90" (tcp) or 32 hexadecimal digits and a port (tcp6): each
// 32-bit word as the kernel holds it, printed in hexadecimal.
bool ParseProcEndpoint(const std::string& text, int family, RawEndpoint& out) {
    // The colon must follow exactly 8 or 32 digits, so an entry of the other family is turned
    // down.
    const size_t colon = text.find(':');
    const size_t digits = family == AF_INET ? 8 : 32;
    if (colon != digits) return false;
    out.family = family;
    out.words = {};
    for (size_t word = 0; word < digits / 8; ++word) {
        unsigned long value = 0;
        if (std::sscanf(text.substr(word * 8, 8).c_str(), "%lx", &value) != 1) return false;
        // The word is stored without swapping bytes, because the table prints it as the kernel
        // holds it. On a little-endian machine 0100007F becomes the bytes 7F 00 00 01, that is
        // 127.0.0.1. The port is printed in host order: 1F90 is 8080.
        out.words[word] = static_cast<uint32_t>(value);
    }
    unsigned long port = 0;
    if (std::sscanf(text.c_str() + colon + 1, "%lx", &port) != 1 || port > 0xffff) return false;
    out.port = static_cast<uint16_t>(port);
    return true;
}

bool SameEndpoint(const RawEndpoint& a, const RawEndpoint& b) {
    return a.family == b.family && a.port == b.port && a.words == b.words;
}

// The kernel lists IPv4 and IPv6 sockets in separate files, so the family picks the table. If it
// cannot be opened, the reads fail and the result is empty.
std::optional<uint32_t> ProcLookup(const RawEndpoint& own, const RawEndpoint& remote) {
    std::ifstream table(own.family == AF_INET ? "/proc/self/net/tcp" : "/proc/self/net/tcp6");
    std::string line;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
        // sl local rem st tx:rx tr:when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, local, rem, state, queues, timer, retransmits;
        uint32_t uid = 0;
        // The user id is the eighth field. Pairs such as tx:rx contain no blanks and count as one
        // field each; a line that does not fit is skipped.
        if (!(fields >> slot >> local >> rem >> state >> queues >> timer >> retransmits >> uid)) continue;
        RawEndpoint listedOwn, listedRemote;
        if (!ParseProcEndpoint(local, own.family, listedOwn) || !ParseProcEndpoint(rem, own.family, listedRemote))
            continue;
        // Both ends must match in this order: a connection within one machine has two rows, one
        // for each socket, with the ends exchanged.
        if (SameEndpoint(listedOwn, own) && SameEndpoint(listedRemote, remote)) return uid;
    }
    return std::nullopt;
}

// Gives the address as text and the port in host order, the form Parse takes. A family other than
// IPv4 and IPv6, such as a Unix socket, gives nothing.
std::optional<TcpEndpoint> EndpointOf(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        if (!::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) return std::nullopt;
        return TcpEndpoint{text, ntohs(v4.sin_port)};
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (!::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) return std::nullopt;
        return TcpEndpoint{text, ntohs(v6.sin6_port)};
    }
    return std::nullopt;
}

// Tries the forms from Candidates in order and stops at the first hit, so for IPv4 the plain form
// comes before the mapped one.
template <typename Lookup>
std::optional<uint32_t> FirstFound(const TcpEndpoint& own, const TcpEndpoint& remote, Lookup lookup) {
    for (const auto& [a, b] : Candidates(own, remote))
        if (auto uid = lookup(a, b)) return uid;
    return std::nullopt;
}
}  // namespace

std::optional<uint32_t> TcpSocketOwnerByNetlink(const TcpEndpoint& own, const TcpEndpoint& remote) {
    return FirstFound(own, remote, NetlinkLookup);
}

std::optional<uint32_t> TcpSocketOwnerByProcTable(const TcpEndpoint& own, const TcpEndpoint& remote) {
    return FirstFound(own, remote, ProcLookup);
}

std::optional<uint32_t> TcpSocketOwner(const TcpEndpoint& own, const TcpEndpoint& remote) {
    // The test is for a value being present, not for its size, so root's user id 0 counts as found
    // and does not lead to the second lookup.
    if (auto uid = TcpSocketOwnerByNetlink(own, remote)) return uid;
    return TcpSocketOwnerByProcTable(own, remote);
}

std::optional<uint32_t> TcpPeerUid(const TcpEndpoint& local, const TcpEndpoint& remote) {
    // The ends change places: for a server at port 80 and a client at port 5000, the client's
    // socket is listed with 5000 as its own port and 80 as the remote one.
    return TcpSocketOwner(remote, local);
}

// The socket must be connected; otherwise getpeername fails and the result is empty.
std::optional<uint32_t> TcpPeerUid(int fd) {
    sockaddr_storage local{}, remote{};
    socklen_t localLength = sizeof local, remoteLength = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return std::nullopt;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0) return std::nullopt;
    auto localEnd = EndpointOf(local);
    auto remoteEnd = EndpointOf(remote);
    if (!localEnd || !remoteEnd) return std::nullopt;
    return TcpPeerUid(*localEnd, *remoteEnd);
}

}  // namespace PeerCredentials
