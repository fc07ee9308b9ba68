// The secure link of the real programs against peers without the site's key:
// a keyed server drops garbage, a plain workstation and a peer that never
// finishes the handshake; a keyed workstation drops a server that never
// answers it. Each says why, with the peer's address, within its deadline.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "ClientMachine.h"
#include "ServerMachine.h"
#include "SiteKeys.h"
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
    struct Case {
        const char* name;
        std::function<void(Probe::WorkstationPeer&)> send;
        const char* cause;  // null: the handshake's deadline ends it
    } cases[] = {
        {"a plain workstation", [](Probe::WorkstationPeer& peer) { peer.SendMessage("", "HELLO", {"QAV", "CLIENT", "1.0.0"}); },
         "not speaking the secure link"},
        {"garbage", [](Probe::WorkstationPeer& peer) { peer.SendRaw(std::string(300, '\x16') + "\x03\x03garbage"); },
         "not speaking the secure link"},
        {"a handshake that never comes", [](Probe::WorkstationPeer&) {}, nullptr},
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
                                    " refused: " + (c.cause ? c.cause : "");
        c.send(peer);
        EXPECT_TRUE(peer.WaitClosed(20000)) << server.Log();
        if (c.cause) {
            EXPECT_TRUE(server.WaitLog(refusal, 10s)) << server.Log();
            EXPECT_EQ(server.LogCount(refusal), 1u);
        } else {
            EXPECT_TRUE(WaitUntil([&] { return server.LogCount(deadline) == before + 1; }, 10s)) << server.Log();
        }
    }
    EXPECT_FALSE(server.LogHas("Workstation connected")) << server.Log();
}

TEST(SecureLinkPeers, AKeyedWorkstationDropsASilentServerAtItsDeadlineAndLooksAgain) {
    ClientMachine client;
    ASSERT_TRUE(SetSiteKeys(client.Machine().Root(), kSiteKeys));
    Probe::ServerPeer silent;
    ASSERT_TRUE(silent.Listen(client.Machine().ServerPort(), "127.0.0.1"));
    client.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1'"});
    ASSERT_TRUE(client.Start()) << client.Log();
    // It takes the link and says nothing: no handshake, no greeting.
    ASSERT_TRUE(silent.Accept(15000)) << client.Log();
    const std::string line = "Secure link with 127.0.0.1:" + std::to_string(client.Machine().ServerPort()) +
                             " refused: no handshake within 1500 ms";
    ASSERT_TRUE(client.WaitLog(line)) << client.Log();
    EXPECT_TRUE(silent.Link().WaitClosed(10000));
    EXPECT_EQ(client.Count(line), 1);
    EXPECT_FALSE(client.LogHas("Connected to server")) << client.Log();
    // The address is passed over for the pause, then tried again.
    EXPECT_TRUE(silent.Accept(20000)) << client.Log();
    EXPECT_TRUE(client.LogHas("Waiting before trying the server at 127.0.0.1 again")) << client.Log();
}
