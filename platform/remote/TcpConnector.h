#pragma once
// Opens the TCP connection to a remote computer's ssh port. The name is
// resolved through a resolver the caller may replace (tests refuse names with
// it); each address is tried in turn, and the wait for an answer is bounded,
// since a computer that is off answers nothing at all.
//
// Codes: 11001 when the name resolves to nothing, 10061 when every address
// refused, 10060 when the time ran out, else the Winsock code of the error.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ResolvedAddress {
    sockaddr_storage Address{};
    socklen_t Length = 0;
};

// Fills addresses with those of name at port; false when there are none.
using HostResolver = std::function<bool(const std::string& name, int port, std::vector<ResolvedAddress>& addresses)>;

class TcpConnector {
public:
    explicit TcpConnector(HostResolver resolver = SystemResolver());
    // The system's resolver (getaddrinfo, IPv4 and IPv6).
    static HostResolver SystemResolver();

    // 0 and a connected, blocking socket in fd that the caller then owns;
    // else a code and fd -1. timeout bounds the whole attempt.
    int32_t Connect(const std::string& name, int port, std::chrono::milliseconds timeout, int& fd) const;

private:
    HostResolver m_resolver;
};
