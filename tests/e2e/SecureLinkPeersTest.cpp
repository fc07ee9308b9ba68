// The secure link of the real programs against peers without the site's key:
// a keyed server drops garbage, a plain workstation, other keys, this site's
// identity with another key, a ClientHello longer than any of ours, a peer's
// alert, a close in the middle of the handshake and a peer that never
// finishes it; a keyed workstation tries a server that drops it, alerts or
// never answers again as after any lost link, and passes over only one that
// proves other keys. Each says why, with the peer's address, one text per
// cause. A keyed peer that only re-keys after its handshake is dropped.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "ClientMachine.h"
#include "SecureSession.h"
#include "LinkFlood.h"
#include "ServerMachine.h"
#include "SiteKeys.h"
#include "TlsPeers.h"
#include "support/ScopedEnvironment.h"
#include "support/FreePort.h"

using namespace std::chrono_literals;

namespace {
const Globals::CheckKeys kSiteKeys{"SiteKeyS", "SiteKeyT"};

int LocalPortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}
}  // namespace

TEST(SecureLinkPeers, AKeyedServerDropsWhatIsNotItsSecureLinkAndSaysWhy) {
    // Scaled, the handshake's deadline is 3000 ms.
    ServerMachine server(std::map<std::string, std::string>{{"TESSALY_TIME_SCALE", "0.05"}});
    ASSERT_TRUE(SetSiteKeys(server.Machine().Root(), kSiteKeys));
    ASSERT_TRUE(server.Start()) << server.Log();
    const SiteLinkKey siteKey(kSiteKeys.first, kSiteKeys.second);
    struct Case {
        const char* name;
        std::function<void(Probe::WorkstationPeer&)> send;
        const char* cause;  // how the link ended and why; null: the handshake's deadline ends it
    } cases[] = {
        {"a plain workstation", [](Probe::WorkstationPeer& peer) { peer.SendMessage("", "HELLO", {"QAV", "CLIENT", "1.0.0"}); },
         "refused: not speaking the secure link"},
        {"garbage", [](Probe::WorkstationPeer& peer) { peer.SendRaw(std::string(300, '\x16') + "\x03\x03garbage"); },
         "refused: not speaking the secure link"},
        {"a handshake that never comes", [](Probe::WorkstationPeer&) {}, nullptr},
        {"another site's keys",
         [](Probe::WorkstationPeer& peer) { peer.Secure(std::make_shared<const SiteLinkKey>("OtherKyA", "OtherKyB"), false); },
         "refused: not this site's keys"},
        {"this site's identity with another key",
         [&](Probe::WorkstationPeer& peer) {
             peer.WriteBytes(TlsPeers::ClientHello(siteKey.Identity(), std::string(SiteLinkKey::kKeyBytes, 'k')));
         },
         "refused: not this site's keys"},
        {"a ClientHello header announcing 130,816 bytes",
         [](Probe::WorkstationPeer& peer) { peer.WriteBytes(std::string("\x16\x03\x01\x40\x00\x01\x01\xff\x00", 9)); },
         "refused: a ClientHello longer than 4096 bytes"},
        {"a close in the middle of the handshake",
         [](Probe::WorkstationPeer& peer) {
             peer.WriteBytes(std::string("\x16\x03\x01\x00\x80", 5));
             peer.Close();
         },
         "lost: closed during the handshake"},
        {"an alert of the peer's",
         [&](Probe::WorkstationPeer& peer) {
             // The server's flight comes back changed on the way: the
             // client's session alerts, protected with its keys.
             SecureSession client(std::make_shared<const SiteLinkKey>(kSiteKeys.first, kSiteKeys.second),
                                  SecureSession::Role::Client);
             client.Handshake();
             std::string out;
             client.TakeOutput(out);
             peer.WriteBytes(out);
             std::string flight = peer.ReadBytes(5000);
             if (flight.empty()) return;
             flight.back() = static_cast<char>(flight.back() ^ 1);
             client.Received(flight.data(), flight.size());
             client.Handshake();
             out.clear();
             client.TakeOutput(out);
             peer.WriteBytes(out);
         },
         "refused: the peer's alert: bad record mac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string deadline = "[127.0.0.1]: Closing connection: no handshake within 3000 ms";
        const size_t before = server.LogCount(deadline);
        // As root the test is an administrator of the machine, whose plain
        // link the server takes for a control panel's: the peer is nobody.
        Probe::WorkstationPeer peer;
        if (::geteuid() == 0) peer.Adopt(Probe::ConnectAsUid(65534, 65534, "127.0.0.1", server.Port()));
        else ASSERT_TRUE(peer.Connect("127.0.0.1", server.Port()));
        ASSERT_GE(peer.Fd(), 0);
        const std::string refusal = "Secure link with 127.0.0.1:" + std::to_string(LocalPortOf(peer.Fd())) +
                                    " " + (c.cause ? c.cause : "");
        c.send(peer);
        if (peer.Fd() >= 0) {
            EXPECT_TRUE(peer.WaitClosed(20000)) << server.Log();
        }
        if (c.cause) {
            EXPECT_TRUE(server.WaitLog(refusal, 10s)) << server.Log();
            EXPECT_EQ(server.LogCount(refusal), 1u);
        } else {
            EXPECT_TRUE(WaitUntil([&] { return server.LogCount(deadline) == before + 1; }, 10s)) << server.Log();
        }
    }
    EXPECT_FALSE(server.LogHas("Workstation connected")) << server.Log();
}

// A server that takes the link and drops it at once (as one over a share
// does), one that alerts for another reason than the keys, and one that never
// answers: the workstation says why and tries the same server again soon, as
// after any lost link; it passes over only a server that proves other keys.
TEST(SecureLinkPeers, AKeyedWorkstationTriesAgainAServerThatDropsItAlertsOrStaysSilent) {
    ClientMachine client;
    ASSERT_TRUE(SetSiteKeys(client.Machine().Root(), kSiteKeys));
    Probe::ServerPeer server;
    ASSERT_TRUE(server.Listen(client.Machine().ServerPort(), "127.0.0.1"));
    client.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1'"});
    ASSERT_TRUE(client.Start()) << client.Log();
    const std::string prefix = "Secure link with 127.0.0.1:" + std::to_string(client.Machine().ServerPort()) + " ";
    struct Case {
        const char* name;
        std::function<void(Probe::WorkstationPeer&)> answer;
        const char* cause;
    } cases[] = {
        {"a drop at once", [](Probe::WorkstationPeer& link) { link.Close(); }, "lost: closed during the handshake"},
        {"an alert of its own",
         [](Probe::WorkstationPeer& link) {
             link.ReadBytes(5000);
             link.WriteBytes(std::string("\x15\x03\x03\x00\x02\x02\x50", 7));  // fatal internal_error
         },
         "refused: the peer's alert: internal error"},
        {"silence", [](Probe::WorkstationPeer&) {}, "timed out: no handshake within 1500 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken as it comes (the scripted server has no keys of its own).
        ASSERT_TRUE(server.Accept(15000)) << client.Log();
        c.answer(server.Link());
        ASSERT_TRUE(client.WaitLog(prefix + c.cause)) << client.Log();
        // The next try comes within the first waits of the back-off (1 s, 2 s, ... scaled).
        ASSERT_TRUE(server.Accept(5000)) << client.Log();
        server.Link().Close();
    }
    EXPECT_FALSE(client.LogHas("Waiting before trying the server at 127.0.0.1 again")) << client.Log();
    EXPECT_FALSE(client.LogHas("not this site's keys"));
}

// A peer with the site's keys that says nothing after its handshake but
// KeyUpdate after KeyUpdate (each asking the server to re-key as well) keeps
// the service's thread busy unless it is dropped: it is, within a second,
// and the log says why. Where the link seals and opens its own records (its
// first suite) the first KeyUpdate ends it; where the library's record layer
// goes on (the other suite), the rate of them does.
TEST(SecureLinkPeers, AKeyedServerDropsAPeerThatReKeys) {
    ServerMachine server;
    ASSERT_TRUE(SetSiteKeys(server.Machine().Root(), kSiteKeys));
    ASSERT_TRUE(server.Start()) << server.Log();
    struct Case {
        const char* suites;
        const char* cause;
    } cases[] = {{"TLS_AES_128_GCM_SHA256", SecureSession::HandshakeAfterItsEnd},
                 {"TLS_CHACHA20_POLY1305_SHA256", SecureSession::TooManyPostHandshake}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suites);
        const int fd = ConnectFrom("127.0.0.1", server.Port());
        ASSERT_GE(fd, 0);
        const int localPort = LocalPortOf(fd);
        TlsPeers::ReKeyingClient peer(fd, std::make_shared<const SiteLinkKey>(kSiteKeys.first, kSiteKeys.second), c.suites);
        ASSERT_TRUE(peer.Connected()) << server.Log();
        const auto start = std::chrono::steady_clock::now();
        const int sent = peer.ReKey(100000);
        EXPECT_TRUE(peer.WaitClosed(5000));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_LT(sent, 100000) << "the link stayed up";
        const std::string line = "Secure link with 127.0.0.1:" + std::to_string(localPort) + " refused: " + c.cause;
        EXPECT_TRUE(server.WaitLog(line, 10s)) << server.Log();
    }
}

// A deliberate close of an established secure link says so (close_notify);
// an end without it is logged as a lost link.
TEST(SecureLinkPeers, ADeliberateCloseSaysSoAndAnEndWithoutItIsALostLink) {
    ServerMachine server(std::map<std::string, std::string>{{"TESSALY_TIME_SCALE", "0.05"}});
    ASSERT_TRUE(SetSiteKeys(server.Machine().Root(), kSiteKeys));
    ASSERT_TRUE(server.Start()) << server.Log();
    const auto key = std::make_shared<const SiteLinkKey>(kSiteKeys.first, kSiteKeys.second);
    Probe::WorkstationInfo info;
    info.uuid = "{11111111-2222-3333-4444-555555555555}";
    info.computer = "CUT";
    Probe::WorkstationPeer cut;
    ASSERT_TRUE(cut.Connect("127.0.0.1", server.Port()));
    const int cutPort = LocalPortOf(cut.Fd());
    ASSERT_TRUE(cut.Secure(key, false));
    {
        const ScopedEnvironment siteKeys("TESSALY_ROOT", server.Machine().Root());  // the login's check value
        ASSERT_TRUE(cut.Login(info)) << server.Log();
    }
    cut.Close();  // no close_notify
    EXPECT_TRUE(server.WaitLog("Secure link with 127.0.0.1:" + std::to_string(cutPort) + " lost: ended without close_notify"))
        << server.Log();

    Probe::WorkstationPeer dropped;
    ASSERT_TRUE(dropped.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(dropped.Secure(key, false));
    // A login that the server refuses: it closes the link on purpose.
    ASSERT_TRUE(dropped.Hello().has_value());
    dropped.SendMessage("", "LOGIN", {"not a token"});
    EXPECT_TRUE(dropped.WaitClosed(10000)) << server.Log();
    EXPECT_TRUE(dropped.PeerSaidCloseNotify());
}

// A change of the site's keys ends the links made with the keys before it,
// on the server and on the workstation, within 2 s of the service reading
// the change (it reads the keys at most once a second), with one line each.
TEST(SecureLinkPeers, LinksMadeWithKeysThatAreNoLongerTheSitesEnd) {
    const Globals::CheckKeys newKeys{"NewKeysA", "NewKeysB"};
    const std::string line = "Closing 1 links made with keys that are no longer this site's";
    {
        ServerMachine server;
        ASSERT_TRUE(SetSiteKeys(server.Machine().Root(), kSiteKeys));
        ASSERT_TRUE(server.Start()) << server.Log();
        Probe::WorkstationPeer workstation;
        ASSERT_TRUE(workstation.Connect("127.0.0.1", server.Port()));
        ASSERT_TRUE(workstation.Secure(std::make_shared<const SiteLinkKey>(kSiteKeys.first, kSiteKeys.second), false));
        {
            const ScopedEnvironment siteKeys("TESSALY_ROOT", server.Machine().Root());
            ASSERT_TRUE(workstation.Login(Probe::WorkstationInfo{})) << server.Log();
        }
        ASSERT_TRUE(SetSiteKeys(server.Machine().Root(), newKeys));
        const auto changed = std::chrono::steady_clock::now();
        EXPECT_TRUE(workstation.WaitClosed(5000)) << server.Log();
        EXPECT_LT(std::chrono::steady_clock::now() - changed, 3s);
        EXPECT_TRUE(server.WaitLog(line, 5s)) << server.Log();
        EXPECT_EQ(server.LogCount(line), 1u);
    }
    {
        ClientMachine client;
        ASSERT_TRUE(SetSiteKeys(client.Machine().Root(), kSiteKeys));
        Probe::ServerPeer server;
        server.SetKeys(kSiteKeys);
        ASSERT_TRUE(server.Listen(client.Machine().ServerPort(), "127.0.0.1"));
        client.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1'"});
        ASSERT_TRUE(client.Start()) << client.Log();
        ASSERT_TRUE(server.Accept(15000)) << client.Log();
        ASSERT_TRUE(server.Login().has_value()) << client.Log();
        ASSERT_TRUE(client.WaitLog("Server is connected")) << client.Log();
        ASSERT_TRUE(SetSiteKeys(client.Machine().Root(), newKeys));
        const auto changed = std::chrono::steady_clock::now();
        EXPECT_TRUE(server.Link().WaitClosed(5000)) << client.Log();
        EXPECT_LT(std::chrono::steady_clock::now() - changed, 3s);
        EXPECT_TRUE(client.WaitLog(line, 5s)) << client.Log();
        EXPECT_EQ(client.Count(line), 1);
    }
}

// An exception thrown inside a handshake step (an allocation of the
// session's output, inside the library's call) fails that link with its
// cause; the service goes on, and the next workstation logs in.
TEST(SecureLinkPeers, AHandshakeStepThatThrowsFailsItsLinkNotTheService) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the fault library replaces operator new, which the sanitizer's runtime must own";
#endif
    ServerMachine server(
        std::map<std::string, std::string>{{"LD_PRELOAD", HANDSHAKE_FAULT_PATH}, {"TESSALY_HANDSHAKE_FAULT_AT", "1"}});
    ASSERT_TRUE(SetSiteKeys(server.Machine().Root(), kSiteKeys));
    ASSERT_TRUE(server.Start()) << server.Log();
    const auto key = std::make_shared<const SiteLinkKey>(kSiteKeys.first, kSiteKeys.second);
    Probe::WorkstationPeer first;
    ASSERT_TRUE(first.Connect("127.0.0.1", server.Port()));
    const int firstPort = LocalPortOf(first.Fd());
    EXPECT_FALSE(first.Secure(key, false, 10000));
    EXPECT_TRUE(server.WaitLog("Secure link with 127.0.0.1:" + std::to_string(firstPort) + " refused: an internal error"))
        << server.Log();
    Probe::WorkstationPeer second;
    ASSERT_TRUE(second.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(second.Secure(key, false, 10000)) << server.Log();
    const ScopedEnvironment siteKeys("TESSALY_ROOT", server.Machine().Root());
    EXPECT_TRUE(second.Login(Probe::WorkstationInfo{})) << server.Log();
}
