#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "BroadcastUDP.h"
#include "NetTestSupport.h"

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
