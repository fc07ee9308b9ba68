// The socket side of a connection: names through the resolver, refusals,
// silence bounded by the time-out, and the first address that answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "RemoteErrors.h"
#include "TcpConnector.h"

namespace {
using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 at a port the kernel picks; closed with the object.
struct Listener {
    // The port stays 0 from the initialisation, which lets the kernel choose a free one;
    // getsockname then reads the choice back. The backlog can be set so that a test can make the
    // waiting queue tiny.
    explicit Listener(int backlog = 8) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(fd, backlog);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }
    int fd = -1;
    int port = 0;
};

// Builds by hand what a resolver would deliver: an IPv4 address with the port in network byte
// order, and the length that connect needs. The text has to be a numeric address.
ResolvedAddress Loopback(const char* text, int port) {
    ResolvedAddress resolved;
    auto* address = reinterpret_cast<sockaddr_in*>(&resolved.Address);
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, text, &address->sin_addr);
    resolved.Length = sizeof(sockaddr_in);
    return resolved;
}

// A resolver that knows exactly the given addresses for every name.
HostResolver Knows(std::vector<ResolvedAddress> known) {
    // The list is copied into the function, so the resolver stays valid after the call. An empty
    // list answers false, the sign for an unknown name.
    return [known](const std::string&, int, std::vector<ResolvedAddress>& addresses) {
        addresses = known;
        return !known.empty();
    };
}
}  // namespace

TEST(TcpConnectorTest, AnswersTheWinsockCodeOfEachOutcome) {
    Listener listener;
    struct Case {
        const char* Name;
        HostResolver Resolver;
        int32_t Code;
    };
    const Case cases[] = {
        {"a name the resolver refuses", Knows({}), RemoteErrors::HostNotFound},
        {"nothing listening", Knows({Loopback("127.0.0.9", listener.port)}), RemoteErrors::ConnectionRefused},
        {"listening", Knows({Loopback("127.0.0.1", listener.port)}), 0},
        {"refused first, then answered",
         Knows({Loopback("127.0.0.9", listener.port), Loopback("127.0.0.1", listener.port)}), 0},
    };
    for (const Case& c : cases) {
        int fd = -1;
        EXPECT_EQ(TcpConnector(c.Resolver).Connect("workstation", listener.port, 5s, fd), c.Code) << c.Name;
        // A descriptor is handed out exactly when the code is 0, and the caller then has to close
        // it.
        EXPECT_EQ(fd >= 0, c.Code == 0) << c.Name;
        if (fd >= 0) ::close(fd);
    }
}

TEST(TcpConnectorTest, TheSystemResolverFindsNumericAddressesAndRefusesUnknownNames) {
    std::vector<ResolvedAddress> addresses;
    EXPECT_TRUE(TcpConnector::SystemResolver()("127.0.0.1", 22, addresses));
    EXPECT_FALSE(addresses.empty());
    addresses.clear();
    // The ending .invalid is reserved and never given out, so the answer does not depend on the
    // network.
    EXPECT_FALSE(TcpConnector::SystemResolver()("no-such-host.invalid", 22, addresses));
}

TEST(TcpConnectorTest, ASilentAddressTimesOutAfterTheGivenTime) {
    // A listener whose queue is full drops further connection requests
    // without answer, as a computer that is switched off does.
    Listener silent(0);
    std::vector<int> queued;
    // With a backlog of 0 the queue is full after very few connections; four attempts fill it.
    // They are non-blocking, because those that get no answer would otherwise hold up the test
    // itself.
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const ResolvedAddress to = Loopback("127.0.0.1", silent.port);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to.Address), to.Length);
        queued.push_back(fd);
    }
    int fd = -1;
    const auto started = std::chrono::steady_clock::now();
    const int32_t code = TcpConnector(Knows({Loopback("127.0.0.1", silent.port)})).Connect("off", silent.port, 400ms, fd);
    const auto took = std::chrono::steady_clock::now() - started;
    for (const int q : queued) ::close(q);
    EXPECT_EQ(code, RemoteErrors::ConnectionTimedOut);
    EXPECT_EQ(fd, -1);
    // It must not give up before the 400 ms are over. The upper limit is wide to allow for a slow
    // machine, yet far below the time the system's own connect would take.
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 5s);
}
