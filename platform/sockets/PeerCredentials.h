#pragma once
// Who is at the other end of a TCP link on this machine, as the kernel knows
// it: the uid that owns a socket, found in the kernel's socket table by the
// socket's 4-tuple. Local links use it to prove who calls instead of trusting
// the name the caller sends; a process that connected to a local service can
// use it the other way round, to check who owns the service's end.
//
// The table is read through NETLINK_SOCK_DIAG (an exact look-up of one
// socket); where that is refused, /proc/net/tcp and /proc/net/tcp6 are
// searched. IPv4 endpoints also match IPv6 sockets that carry them as
// IPv4-mapped addresses. Only sockets of this machine (and of the caller's
// network namespace) are known, so the answer means something for loopback
// links only.
//
// Stateless; every call reads the table afresh.

#include <cstdint>
#include <optional>
#include <string>

namespace PeerCredentials {

// One end of a TCP connection: a numeric IPv4 or IPv6 address and a port.
struct TcpEndpoint {
    std::string Address;
    uint16_t Port = 0;
    bool operator==(const TcpEndpoint&) const = default;
};

// The uid that owns the TCP socket whose own end is `own` and whose remote
// end is `remote`; nothing when no such socket exists or an address is not
// numeric.
std::optional<uint32_t> TcpSocketOwner(const TcpEndpoint& own, const TcpEndpoint& remote);

// The uid behind the far end of a connection seen from this side: the owner of
// the socket whose own end is `remote` and whose remote end is `local`.
std::optional<uint32_t> TcpPeerUid(const TcpEndpoint& local, const TcpEndpoint& remote);
// The same for a connected TCP descriptor (its addresses from the kernel).
std::optional<uint32_t> TcpPeerUid(int fd);

// The two sources on their own, for tests and diagnostics.
std::optional<uint32_t> TcpSocketOwnerByNetlink(const TcpEndpoint& own, const TcpEndpoint& remote);
std::optional<uint32_t> TcpSocketOwnerByProcTable(const TcpEndpoint& own, const TcpEndpoint& remote);

}  // namespace PeerCredentials
