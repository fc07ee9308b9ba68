// The socket server's shares: a link over its peer's share in all is closed
// at accept, without a slot or an event; one past a bound on links that have
// not logged in takes an older one's place; both are logged per peer and
// cause once an interval, the interval's counts at its end; the deadline for
// a login.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "GlobalsLog.h"
#include "NetTestSupport.h"
#include "ScriptedSecureClient.h"
#include "SiteLinkKey.h"
#include "SocketServer.h"
#include "support/FileText.h"
#include "support/ScopedEnvironment.h"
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
        server.ClientConnected = [this](int32_t id) { connected.push_back(id); };
        server.ClientDisconnected = [this](int32_t id) {
            disconnected.push_back(id);
            closedFor.push_back(server.ClosedBeforeLoginFor(id));
        };
        server.SetShares(SocketServer::PeerIdentity::Address, {2, 3, 0});
        server.Init(0, "127.0.0.1");
        port = server.ListeningPort();
    }
    void TearDown() override {
        for (int fd : fds) ::close(fd);
        Globals::SetLogFilePath("");
    }
    // A new link (from the source address); true when the server kept it
    // (false: closed at accept).
    bool Kept(const std::string& source = "127.0.0.1") {
        const size_t before = connected.size();
        const int fd = RawConnect(port, source.c_str());
        fds.push_back(fd);
        WaitUntil([&] { return connected.size() > before || PeerClosed(fd); }, 10000);
        return connected.size() > before && !PeerClosed(fd);
    }
    std::string Log() const { return ReadFileText(m_dir / "test.log"); }
    // The link was closed by the server (within the time).
    bool ClosedByServer(size_t link) {
        return WaitUntil([&] { return PeerClosed(fds[link]); }, 10000);
    }

    TempDir m_dir;
    SocketServer server;
    std::vector<int32_t> connected, disconnected;
    std::vector<std::string> closedFor;  // why the server closed each disconnected link, as its owner is told
    std::vector<int> fds;
    int port = 0;
};
}  // namespace

TEST_F(SocketServerShares, ALinkPastItsPeersShareTakesTheOldestsPlaceAndTheShareInAllRefuses) {
    const ScopedEnvironment scale("TESSALY_TIME_SCALE", "0.01");  // the log's interval: 600 ms
    EXPECT_TRUE(Kept());
    EXPECT_TRUE(Kept());
    EXPECT_TRUE(Kept()) << "a third link that has not logged in takes the place of the first";
    EXPECT_TRUE(ClosedByServer(0));
    EXPECT_TRUE(WaitUntil([&] { return disconnected.size() == 1; })) << "closed as a peer's close is";
    EXPECT_EQ(disconnected.front(), connected[0]);
    EXPECT_EQ(closedFor.front(), "a link that had not logged in, for newer ones of its own (its share: 2 not logged in)")
        << "the owner learns why the server closed it";
    EXPECT_FALSE(PeerClosed(fds[1]));
    EXPECT_EQ(server.PeerOf(connected[1]), "127.0.0.1");
    server.SetLoggedIn(connected[1]);
    EXPECT_TRUE(server.LoggedIn(connected[1]));
    EXPECT_TRUE(Kept()) << "a login made room";
    EXPECT_FALSE(PeerClosed(fds[2]));
    EXPECT_FALSE(Kept()) << "three links in all: refused at accept";
    server.KillClient(connected[2]);
    EXPECT_TRUE(Kept()) << "a closed link made room";
    EXPECT_EQ(server.ConnectedClients(), 3);
    EXPECT_EQ(disconnected.size(), 1u) << "a refusal raises no event";
    ::shutdown(fds[1], SHUT_RDWR);
    EXPECT_TRUE(WaitUntil([&] { return disconnected.size() == 2; }));
    EXPECT_EQ(closedFor.back(), "") << "a peer's close is no close of the server's";
    // One line for each cause (the second of the interval at its end).
    EXPECT_EQ(Occurrences(Log(), "Closed 1 connections from 127.0.0.1 that had not logged in, for newer ones of its own "
                                 "(its share: 2 not logged in)"),
              1u)
        << Log();
    EXPECT_TRUE(WaitUntil([&] {
        return Occurrences(Log(), "Refused 1 connections from 127.0.0.1 over its share of 3 connections in all") == 1;
    })) << Log();
}

TEST_F(SocketServerShares, PastTheServersRoomTheLargestHoldersOldestLinkGoes) {
    server.SetShares(SocketServer::PeerIdentity::Address, {0, 0, 3});
    EXPECT_TRUE(Kept("127.0.0.2"));
    EXPECT_TRUE(Kept("127.0.0.3"));
    EXPECT_TRUE(Kept("127.0.0.2"));
    EXPECT_TRUE(Kept("127.0.0.4")) << "a newcomer gets in";
    EXPECT_TRUE(ClosedByServer(0)) << "the largest holder's oldest link made room";
    EXPECT_TRUE(WaitUntil([&] { return !closedFor.empty(); }));
    EXPECT_EQ(closedFor.front(), "a link that had not logged in, for newer ones (the service's room: 3 not logged in, "
                                 "the most of them from 127.0.0.0/24)");
    EXPECT_FALSE(PeerClosed(fds[1]));
    EXPECT_FALSE(PeerClosed(fds[2]));
    EXPECT_TRUE(WaitUntil([&] {
        return Occurrences(Log(), "Closed 1 connections from 127.0.0.2 that had not logged in, for newer ones "
                                  "(the service's room: 3 not logged in, the most of them from 127.0.0.0/24)") == 1;
    })) << Log();
}

// A crowd of addresses with one link each, churning past the service's room:
// the crowd's network gives its places up, the honest link from another
// network stays, and an evicted address that comes back while the room is
// full is refused at accept.
TEST_F(SocketServerShares, PastTheServersRoomACrowdOfOneLinkAddressesChurnsOnlyItsOwnPlaces) {
    const ScopedEnvironment scale("TESSALY_TIME_SCALE", "0.01");  // the log's interval: 600 ms
    server.SetShares(SocketServer::PeerIdentity::Address, {0, 0, 4});
    ASSERT_TRUE(Kept("127.0.6.1"));
    for (int i = 1; i <= 14; ++i) ASSERT_TRUE(Kept("127.0.5." + std::to_string(i))) << i;
    EXPECT_FALSE(PeerClosed(fds[0])) << "the honest link went for the crowd's";
    EXPECT_TRUE(WaitUntil([&] { return disconnected.size() == 11; })) << disconnected.size();
    EXPECT_EQ(server.ConnectedClients(), 4);
    // The crowd's oldest went first: the last to go, a moment ago, was 127.0.5.11.
    EXPECT_FALSE(Kept("127.0.5.11")) << "an evicted address rests while the room is full";
    EXPECT_TRUE(WaitUntil([&] {
        return Occurrences(Log(), "Refused 1 connections from 127.0.5.11 that had not logged in, resting after an "
                                  "eviction while the service's room is full (4 not logged in)") == 1;
    })) << Log();
}

// A crowd whose links come faster than the service's turns: each past the
// room takes an older one's place, whose close waits for its turn, and the
// slot table, full of such closes, still gives the next link a slot.
TEST_F(SocketServerShares, ATableFullOfClosesWaitingForTheirTurnsStillTakesTheNextLink) {
    server.SetMostSlots(8);
    server.SetShares(SocketServer::PeerIdentity::Address, {0, 0, 4});
    // All wait in the listener's queue, so that one pass accepts them before any turn.
    constexpr int kLinks = 24;
    for (int i = 1; i <= kLinks; ++i) fds.push_back(RawConnect(port, ("127.0.5." + std::to_string(i)).c_str()));
    EXPECT_TRUE(WaitUntil([&] { return connected.size() == kLinks && disconnected.size() == kLinks - 4; }, 10000))
        << connected.size() << " connected, " << disconnected.size() << " closed\n" << Log();
    EXPECT_EQ(server.ConnectedClients(), 4);
    for (int i = 0; i < kLinks; ++i) EXPECT_EQ(PeerClosed(fds[static_cast<size_t>(i)]), i < kLinks - 4) << i;
    EXPECT_EQ(Occurrences(Log(), "freeClientSlot"), 0u) << Log();
}

TEST(SocketServerRefusalLog, TheCountsOfAnIntervalReachTheLogAtItsEndWithoutAnotherRefusal) {
    const ScopedEnvironment scale("TESSALY_TIME_SCALE", "0.01");  // an interval of 600 ms
    TempDir dir;
    Globals::SetLogFilePath(dir / "test.log");
    {
        SocketServer server;
        server.SetShares(SocketServer::PeerIdentity::Address, {0, 1, 0});
        server.Init(0, "127.0.0.1");
        const int port = server.ListeningPort();
        std::vector<int> fds;
        const auto refused = [&](int count) {
            return Occurrences(ReadFileText(dir / "test.log"),
                               "Refused " + std::to_string(count) + " connections from 127.0.0.1 over its share");
        };
        for (int i = 0; i < 4; ++i) {
            fds.push_back(RawConnect(port));
            if (i == 0) EXPECT_TRUE(WaitUntil([&] { return server.ConnectedClients() == 1; }));
            else EXPECT_TRUE(WaitUntil([&] { return PeerClosed(fds.back()); }));
        }
        EXPECT_EQ(refused(1), 1u) << "the first refusal is told at once";
        EXPECT_TRUE(WaitUntil([&] { return refused(2) == 1; }, 3000)) << "the rest at the interval's end";
        for (int fd : fds) ::close(fd);
    }
    Globals::SetLogFilePath("");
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
    EXPECT_EQ(server.OverdueLogins(50), std::vector<int32_t>{connected[0]});
}

// A logon storm larger than the service's room for links not logged in,
// beside a few silent links that hold places: every honest link connects at
// once and sends its login (inside the secure link: its first flight, and
// its login once the handshake is done) at once. The silent links give their
// places up; no honest link does (each waits in the listener's queue until a
// login makes room), and every one logs in.
TEST_F(SocketServerShares, AStormOfPromptLoginsPastTheServersRoomLosesNoLinkAndOnlySilentOnesGo) {
    constexpr int kRoom = 16, kSilent = 4, kHonest = 96;
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "secure" : "plain");
        const auto key = std::make_shared<const SiteLinkKey>("SiteKeyA", "SiteKeyB");
        server.Init(0, "127.0.0.1");
        port = server.ListeningPort();
        for (int fd : fds) ::close(fd);
        fds.clear();
        connected.clear();
        disconnected.clear();
        server.LinkKey = [&]() -> std::shared_ptr<const SiteLinkKey> { return secure ? key : nullptr; };
        server.SetShares(SocketServer::PeerIdentity::Address, {0, 0, kRoom});
        std::vector<int32_t> loggedIn;
        server.MessageReceived = [&](int32_t id, std::string_view message) {
            if (message != "LOGIN") return;
            server.SetLoggedIn(id);
            loggedIn.push_back(id);
            server.SendData("LOGIN_OK", id);
        };
        for (int i = 1; i <= kSilent; ++i) ASSERT_TRUE(Kept("127.0.9." + std::to_string(i))) << i;
        // All connect before the service looks (their connections wait in the
        // listener's queue, their first bytes in their sockets), from one
        // network as a site's workstations do.
        std::vector<int> honest;
        std::vector<std::unique_ptr<ScriptedSecureClient>> sessions;
        for (int i = 0; i < kHonest; ++i) {
            const std::string source = "127.0.8." + std::to_string(1 + i / 8);
            if (secure) {
                sessions.push_back(std::make_unique<ScriptedSecureClient>(key, port, 0, source.c_str()));
                sessions.back()->SendFlight();
                honest.push_back(sessions.back()->fd);
            } else {
                honest.push_back(RawConnect(port, source.c_str()));
                WriteAll(honest.back(), Frame::Encode("LOGIN"));
            }
            ASSERT_GE(honest.back(), 0) << i;
        }
        // A secure link's last flight and its login go once the service's flight came.
        std::vector<bool> finished(sessions.size(), false);
        const auto allLoggedIn = [&] {
            for (size_t i = 0; i < sessions.size(); ++i) {
                if (finished[i] || !sessions[i]->Receive()) continue;
                sessions[i]->SendFlight();
                sessions[i]->SendFrame("LOGIN");
                finished[i] = true;
            }
            return loggedIn.size() == kHonest;
        };
        EXPECT_TRUE(WaitUntil(allLoggedIn, 20000))
            << loggedIn.size() << " logged in, " << disconnected.size() << " closed\n" << Log();
        for (size_t i = 0; i < honest.size(); ++i) EXPECT_FALSE(PeerClosed(honest[i])) << "honest link " << i;
        for (int i = 0; i < kSilent; ++i) EXPECT_TRUE(ClosedByServer(static_cast<size_t>(i))) << "silent link " << i;
        EXPECT_EQ(disconnected.size(), static_cast<size_t>(kSilent)) << Log();
        if (!secure)
            for (int fd : honest) ::close(fd);
    }
}
