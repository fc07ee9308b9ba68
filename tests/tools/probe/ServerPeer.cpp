/*
 * Plays the server's part in tests: ServerPeer takes a workstation's TCP link and answers its
 * login, LocatorPeer receives UDP datagrams and replies to their senders. A test calls Listen,
 * Accept and then Login, or Greet when it wants to answer by itself. Accept hands the socket to
 * m_link, which does the framing and, under a site's own keys, the encryption. Greet stores the
 * challenge that Login's token check and Proof use afterwards, so it has to run before them.
 */
#include "ServerPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "GlobalsChecksum.h"
#include "SiteLinkKey.h"
#include "UtilMessage.h"

namespace Probe {
namespace {
// An interrupted poll is repeated with the full timeoutMs. Time-out and error both give false.
bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}
}  // namespace

std::optional<Message> ServerPeer::ReceiveAnsweringPings(const std::string& cmd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole loop, so pings and other messages in between do not extend the
    // wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The cast cuts off fractions: with less than a millisecond left the time counts as up.
        if (left <= 0) return std::nullopt;
        auto message = m_link.Receive(static_cast<int>(left));
        if (!message) return std::nullopt;
        if (message->cmd == cmd) return message;
        // The answer carries the ping's own context back. Messages with other commands are dropped
        // here.
        if (message->cmd == "PING") m_link.SendMessage(message->context, "PONG", {});
    }
}

// Closes the listening socket only; the accepted one belongs to m_link, whose destructor closes
// it.
ServerPeer::~ServerPeer() {
    if (m_listenFd >= 0) ::close(m_listenFd);
}

bool ServerPeer::Listen(int port, const std::string& address) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) return false;
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = Ipv4Address(address, port);
    socklen_t len = sizeof addr;
    // getsockname comes after bind because port 0 lets the kernel choose: addr then holds the port
    // really taken, which Port() reports.
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listenFd, 8) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return false;
    m_port = ntohs(addr.sin_port);
    return true;
}

bool ServerPeer::Accept(int timeoutMs) {
    if (m_listenFd < 0 || !WaitReadable(m_listenFd, timeoutMs)) return false;
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // m_link owns the socket from here on and closes one it held before, so the failures below
    // need no close.
    m_link.Adopt(fd);
    // No link keys, or the built-in ones, mean a plain link. Otherwise the handshake runs with a
    // timeoutMs of its own, after the wait for the connection.
    if (!m_linkKeys || *m_linkKeys == Globals::BuiltInCheckValueKeys()) return true;
    return m_link.Secure(std::make_shared<const SiteLinkKey>(m_linkKeys->first, m_linkKeys->second), true, timeoutMs);
}

std::optional<std::vector<std::string>> ServerPeer::Greet(const std::string& challenge, int timeoutMs) {
    const auto hello = m_link.ReceiveCommand("HELLO", timeoutMs);
    if (!hello || hello->Fields().size() < 3 || hello->Fields()[0] != "QAV" || hello->Fields()[1] != "CLIENT")
        return std::nullopt;
    // Kept before it is sent, so that Proof and LastChallenge have it even if no "LOGIN" follows.
    m_challenge = challenge;
    if (!m_link.SendMessage("", "HELLO", {challenge})) return std::nullopt;
    const auto login = m_link.ReceiveCommand("LOGIN", timeoutMs);
    if (!login) return std::nullopt;
    return login->Fields();
}

std::optional<std::vector<std::string>> ServerPeer::Login(int timeoutMs) {
    auto fields = Greet("Ch4llengeCh4llen", timeoutMs);
    const Globals::CheckKeys keys = m_keys.value_or(Globals::CheckValueKeys());
    // A refused token sends nothing and leaves the link open, so the test can still answer through
    // Link().
    if (!fields || !TokenValid(*fields, m_challenge, keys)) return std::nullopt;
    std::vector<std::string> ok = {Proof(*fields)};
    if (!transfers.empty()) ok.push_back(transfers);
    if (!m_link.SendMessage("", "LOGIN_OK", ok)) return std::nullopt;
    return fields;
}

std::string ServerPeer::Proof(const std::vector<std::string>& login) const {
    // An empty login is proved over an empty token instead of reading a field that is not there.
    return Globals::ServerLoginProof(m_challenge, login.empty() ? std::string() : login[0],
                                     m_keys.value_or(Globals::CheckValueKeys()));
}

bool ServerPeer::TokenValid(const std::vector<std::string>& login, const std::string& challenge) {
    return TokenValid(login, challenge, Globals::CheckValueKeys());
}

bool ServerPeer::TokenValid(const std::vector<std::string>& login, const std::string& challenge,
                            const Globals::CheckKeys& keys) {
    // LoginFields makes at least 11 fields, and its token is 32 characters: the check value in 0
    // to 15, the salt in 16 to 31.
    if (login.size() < 11 || login[0].size() != 32) return false;
    const std::string salt = login[0].substr(16);
    // Order and separators must match LoginFields exactly. The zero bytes keep neighbours apart:
    // "ab", "c" and "a", "bc" would otherwise give the same text.
    const std::string check = Globals::GenerateQAVChecksum(
        login[1] + '\0' + login[2] + '\0' + login[3] + '\0' + challenge + '\0' + salt, keys);
    return check == login[0].substr(0, 16);
}

LocatorPeer::~LocatorPeer() {
    if (m_fd >= 0) ::close(m_fd);
}

bool LocatorPeer::Bind(int port, const std::string& address) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in addr = Ipv4Address(address, port);
    return ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

std::optional<Datagram> LocatorPeer::Receive(int timeoutMs) {
    if (m_fd < 0 || !WaitReadable(m_fd, timeoutMs)) return std::nullopt;
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut off.
    char buffer[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t got = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (got < 0) return std::nullopt;
    Datagram datagram;
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    datagram.ip = ip;
    datagram.port = ntohs(from.sin_port);
    // A datagram is one whole message, without the length prefix that frames have on TCP.
    Util::SplitMessage(std::string(buffer, static_cast<size_t>(got)), datagram.message.context, datagram.message.cmd,
                       datagram.message.params);
    return datagram;
}

bool LocatorPeer::Reply(const Datagram& to, const std::string& cmd, const std::vector<std::string>& params) {
    // Sent from the bound socket, so the asker sees the reply come from the port it wrote to.
    const std::string data = Util::BuildMessage("", cmd, Util::JoinParams(params));
    sockaddr_in addr = Ipv4Address(to.ip, to.port);
    return ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ==
           static_cast<ssize_t>(data.size());
}
}  // namespace Probe
