/*
 * Runs UDP endpoints against each other over loopback and checks how they follow the table of
 * network interfaces. Most tests replace the table reader with a lambda over local data, so
 * changing that data stands for an interface coming, going or being unreadable; the endpoint
 * notices at its next periodic check. Since messages and checks arrive later, the tests wait for a
 * condition and not for a fixed time, except where nothing is supposed to happen. The rate limiter
 * at the end takes the time as an argument and needs no waiting.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "BroadcastUDP.h"
#include "NetTestSupport.h"
#include "SourceRateLimit.h"

namespace {
IpAddrRow Row(const char* address, const char* mask, int32_t ifIndex) {
    IpAddrRow row;
    row.address = ::inet_addr(address);
    row.mask = ::inet_addr(mask);
    row.network = row.address & row.mask;
    row.broadcast = row.network | ~row.mask;
    row.ifIndex = ifIndex;
    return row;
}
}  // namespace

TEST(BroadcastUDP, InterfaceTableRowsCarryTheirDirectedBroadcast) {
    const auto rows = IpAddrTable::Read();
    ASSERT_FALSE(rows.empty());
    bool loopback = false;
    for (const auto& row : rows) {
        EXPECT_EQ(row.network, row.address & row.mask);
        EXPECT_EQ(row.broadcast, row.network | ~row.mask);
        loopback = loopback || row.address == ::inet_addr("127.0.0.1");
    }
    EXPECT_TRUE(loopback);
}

// Port 0 lets the system choose, so the real port has to be asked for with LocalPort after Init.
TEST(BroadcastUDP, OneSystemChosenPortAndRepliesThroughTheMatchingInterface) {
    BroadcastUDP server, client;
    std::vector<std::string> got;
    int32_t senderPort = 0;
    server.MessageReceived = [&](const std::string& ip, int32_t port, const std::string& data) {
        got.push_back(ip + " " + data);
        senderPort = port;
        server.Send(ip, port, "LOCATE_REPLY");
    };
    std::vector<std::string> replies;
    client.MessageReceived = [&](const std::string&, int32_t, const std::string& data) { replies.push_back(data); };
    ASSERT_TRUE(server.Init(0, 5000));
    ASSERT_TRUE(client.Init(0, 5000));
    EXPECT_GT(server.LocalPort(), 0);
    EXPECT_EQ(server.NewLocalIPCheckInterval(), 5000);

    client.Send("127.0.0.1", server.LocalPort(), "LOCATE");
    // The server records a message before it replies, so once a reply is here got has an entry and
    // got[0] can be read.
    ASSERT_TRUE(WaitUntil([&] { return !replies.empty(); }));
    EXPECT_EQ(got[0], "127.0.0.1 LOCATE");
    EXPECT_EQ(senderPort, client.LocalPort());
    EXPECT_EQ(replies[0], "LOCATE_REPLY");

    BroadcastUDP second;
    EXPECT_FALSE(second.Init(server.LocalPort(), 5000));  // the port is taken
}

TEST(BroadcastUDP, ChangedInterfaceTableRebuildsOnTheSamePort) {
    BroadcastUDP endpoint;
    std::vector<IpAddrRow> table{Row("127.0.0.1", "255.0.0.0", 1), Row("0.0.0.0", "0.0.0.0", 2)};
    // The reader captures the table by reference: editing the vector below is what the endpoint
    // sees at its next check, 50 ms apart.
    endpoint.SetTableReader([&] { return table; });
    ASSERT_TRUE(endpoint.Init(0, 50));
    const int32_t port = endpoint.LocalPort();
    EXPECT_EQ(endpoint.Interfaces().size(), 2u);
    table.push_back(Row("127.0.0.2", "255.255.255.0", 1));
    ASSERT_TRUE(WaitUntil([&] { return endpoint.Interfaces().size() == 3; }, 3000));
    EXPECT_EQ(endpoint.LocalPort(), port);

    // A message to an address whose network bits match no interface goes nowhere.
    BroadcastUDP listener;
    int received = 0;
    listener.MessageReceived = [&](const std::string&, int32_t, const std::string&) { ++received; };
    ASSERT_TRUE(listener.Init(0, 5000));
    table = {Row("10.0.0.7", "255.0.0.0", 1)};
    ASSERT_TRUE(WaitUntil([&] { return endpoint.Interfaces().size() == 1; }, 3000));
    endpoint.Send("127.0.0.1", listener.LocalPort(), "LOCATE");
    RunFor(100);
    EXPECT_EQ(received, 0);
}

// Two states that must not be confused: an empty list means the table could not be read and leaves
// the endpoint open, while a list without a usable address closes it.
TEST(BroadcastUDP, AFailedRebuildIsTriedAgainAndAnUnreadableTableChangesNothing) {
    BroadcastUDP endpoint;
    int received = 0;
    endpoint.MessageReceived = [&](const std::string&, int32_t, const std::string&) { ++received; };
    std::vector<IpAddrRow> table{Row("127.0.0.1", "255.0.0.0", 1)};
    bool unreadable = false;
    endpoint.SetTableReader([&] { return unreadable ? std::vector<IpAddrRow>{} : table; });
    ASSERT_TRUE(endpoint.Init(0, 50));
    const int32_t port = endpoint.LocalPort();
    // Asks through a plain socket, so the answer depends only on the endpoint receiving. The count
    // is taken before sending, so earlier messages do not pass for this one.
    auto ask = [&] {
        const int before = received;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = ::inet_addr("127.0.0.1");
        ::sendto(fd, "LOCATE", 6, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::close(fd);
        return WaitUntil([&] { return received > before; }, 2000);
    };

    // The table cannot be read for a while (out of descriptors): the endpoint keeps answering.
    unreadable = true;
    RunFor(300);
    EXPECT_TRUE(ask());
    unreadable = false;

    // A table with no usable interface cannot be opened: the checks go on and
    // rebuild the endpoint once the table is usable again.
    table = {Row("0.0.0.0", "0.0.0.0", 2)};
    // Port 0 marks the endpoint as closed. The port it had must be remembered all the same, since
    // the rebuild below has to return to it.
    ASSERT_TRUE(WaitUntil([&] { return endpoint.LocalPort() == 0; }, 3000));
    RunFor(300);
    EXPECT_EQ(endpoint.NewLocalIPCheckInterval(), 50);
    table = {Row("127.0.0.1", "255.0.0.0", 1)};
    ASSERT_TRUE(WaitUntil([&] { return endpoint.LocalPort() == port; }, 3000));
    EXPECT_TRUE(ask());
}

TEST(BroadcastUDP, ARepliesSourceIsSetButItsRouteIsTheKernels) {
    // An interface whose network bits every address contains, and which is
    // not the way to the requester (loopback): the reply must still arrive.
    IpAddrRow other;
    // The addresses are in network byte order, so on a little-endian machine the low byte is the
    // first octet, and 127 there means loopback. With several candidates the last one is used.
    for (const auto& row : IpAddrTable::Read())
        if (row.address != ::inet_addr("127.0.0.1") && (row.address & 0xFF) != 127) other = row;
    if (other.address == 0) GTEST_SKIP() << "needs an IPv4 interface besides loopback";
    // With mask and network 0, any address matches, because address & 0 is 0. The row is therefore
    // chosen for the loopback requester too.
    other.mask = 0;
    other.network = 0;
    BroadcastUDP server, requester;
    server.SetTableReader([&] { return std::vector<IpAddrRow>{other}; });
    ASSERT_TRUE(server.Init(0, 5000));
    std::vector<std::string> replies;
    requester.MessageReceived = [&](const std::string& ip, int32_t, const std::string& data) {
        replies.push_back(ip + " " + data);
    };
    ASSERT_TRUE(requester.Init(0, 5000));
    server.Send("127.0.0.1", requester.LocalPort(), "LOCATE_REPLY");
    ASSERT_TRUE(WaitUntil([&] { return !replies.empty(); }, 2000));
    EXPECT_EQ(replies[0], WinsockModule::AddressToText(other.address) + " LOCATE_REPLY");
}

// At 20 answers a second one comes back every 50 ms. After the 20 at time 1000, time 1010 is too
// early and 1050 allows one. By 3000 the pause would have earned 39, but the bucket holds no more
// than 20.
TEST(SourceRateLimit, AnswersEachSourceAtTheRateAndForgetsIdleOnes) {
    SourceRateLimit limit(20);
    int allowed = 0;
    for (int i = 0; i < 100; ++i) allowed += limit.Allow("10.0.0.1", 1000);
    EXPECT_EQ(allowed, 20);
    EXPECT_TRUE(limit.Allow("10.0.0.2", 1000));  // another source has its own bucket
    EXPECT_FALSE(limit.Allow("10.0.0.1", 1010));
    EXPECT_TRUE(limit.Allow("10.0.0.1", 1050));  // one answer per 50 ms comes back
    allowed = 0;
    for (int i = 0; i < 100; ++i) allowed += limit.Allow("10.0.0.1", 3000);
    EXPECT_EQ(allowed, 20);
    // Many senders: the table stays bounded and a sender that was quiet is answered.
    for (int i = 0; i < 10000; ++i) limit.Allow("s" + std::to_string(i), 5000 + i);
    EXPECT_TRUE(limit.Allow("10.0.0.3", 20000));
}
