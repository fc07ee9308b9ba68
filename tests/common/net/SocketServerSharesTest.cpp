// The socket server's shares: links over their peer's share are closed at
// accept, without a slot or an event, and logged once an interval; the
// deadline for a login.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "GlobalsLog.h"
#include "NetTestSupport.h"
#include "SocketServer.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace {
size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class SocketServerShares : public ::testing::Test {
protected:
    void SetUp() override {
        Globals::SetLogFilePath(m_dir / "test.log");
        server.ClientConnected = [this](int16_t id) { connected.push_back(id); };
        server.ClientDisconnected = [this](int16_t id) { disconnected.push_back(id); };
        server.SetShares(SocketServer::PeerIdentity::Address, {2, 3});
        server.Init(0, "127.0.0.1");
        port = server.ListeningPort();
    }
    void TearDown() override {
        for (int fd : fds) ::close(fd);
        Globals::SetLogFilePath("");
    }
    // A new link; true when the server kept it (false: closed at accept).
    bool Kept() {
        const size_t before = connected.size();
        const int fd = RawConnect(port);
        fds.push_back(fd);
        WaitUntil([&] { return connected.size() > before || PeerClosed(fd); }, 10000);
        return connected.size() > before && !PeerClosed(fd);
    }
    std::string Log() const { return ReadFileText(m_dir / "test.log"); }

    TempDir m_dir;
    SocketServer server;
    std::vector<int16_t> connected, disconnected;
    std::vector<int> fds;
    int port = 0;
};
}  // namespace

TEST_F(SocketServerShares, LinksOverTheSharesAreClosedAtAcceptAndLoggedOnce) {
    EXPECT_TRUE(Kept());
    EXPECT_TRUE(Kept());
    EXPECT_FALSE(Kept()) << "two links that have not logged in already";
    EXPECT_FALSE(Kept());
    EXPECT_EQ(server.PeerOf(connected[0]), "127.0.0.1");
    server.SetLoggedIn(connected[0]);
    EXPECT_TRUE(server.LoggedIn(connected[0]));
    EXPECT_TRUE(Kept()) << "a login made room";
    EXPECT_FALSE(Kept()) << "three links in all";
    server.KillClient(connected[1]);
    EXPECT_TRUE(Kept()) << "a closed link made room";
    EXPECT_EQ(server.ConnectedClients(), 3);
    EXPECT_TRUE(disconnected.empty()) << "a refusal raises no event";
    // One line for the refusals of the interval, with their count.
    EXPECT_EQ(Occurrences(Log(), "connections from 127.0.0.1 over its share"), 1u) << Log();
    EXPECT_EQ(Occurrences(Log(), "Refused 1 connections from 127.0.0.1 over its share"), 1u) << Log();
}

TEST_F(SocketServerShares, LinksThatHaveNotLoggedInAreOverdueAfterTheLimitWhateverTheySend) {
    ASSERT_TRUE(Kept());
    ASSERT_TRUE(Kept());
    server.SetLoggedIn(connected[1]);
    EXPECT_TRUE(server.OverdueLogins(60000).empty());
    // Keep-alives count as heard, not as a login.
    const std::string keepAlive(4, '\0');
    WriteAll(fds[0], keepAlive);
    RunFor(100);
    EXPECT_EQ(server.OverdueLogins(50), std::vector<int16_t>{connected[0]});
}
