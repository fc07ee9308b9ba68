// The service link on the real road: the real QAVServer service on a machine
// root and ports of its own (started through the service manager), a scripted
// workstation logged in with one helper running one instance, and the link in
// this process logging in as the control panel of that machine.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "ProgramHooks.h"
#include "ServerMachine.h"
#include "ServerMain_ConnWorkstation.h"
#include "ServiceLink.h"
#include "ServiceLinkFixture.h"
#include "UtilMessage.h"

namespace {
using Probe::WorkstationInfo;
using Probe::WorkstationPeer;
// The message layout's separator as the log writes it.
constexpr const char* NUL = "\\x00";

class ServiceLinkRoadTest : public LogFixture {
protected:
    explicit ServiceLinkRoadTest(std::map<std::string, std::string> serviceEnvironment = {})
        : m_server(std::move(serviceEnvironment)) {}
    void SetUp() override {
        LogFixture::SetUp();
        ASSERT_TRUE(m_server.Start()) << m_server.Log();
        // The panel runs on the same machine root and speaks to its port.
        for (const char* name : {"TESSALY_ROOT", "TESSALY_SERVER_PORT"})
            if (const char* value = std::getenv(name)) m_saved.emplace_back(name, value);
        ::setenv("TESSALY_ROOT", m_server.Machine().Root().c_str(), 1);
        ::setenv("TESSALY_SERVER_PORT", std::to_string(m_server.Port()).c_str(), 1);
        Globals::Hooks().NameProgram("Server");
        ServiceLink::SetLoginExecutableForTests(m_server.Machine().BinDir() + "/QAVServer");
    }
    void TearDown() override {
        m_link.reset();
        ServiceLink::SetLoginExecutableForTests("");
        ::unsetenv("TESSALY_ROOT");
        ::unsetenv("TESSALY_SERVER_PORT");
        for (const auto& [name, value] : m_saved) ::setenv(name.c_str(), value.c_str(), 1);
        LogFixture::TearDown();
    }

    // A workstation whose user runs one instance of frontend 7.
    void ConnectWorkstation() {
        ASSERT_TRUE(m_ws.Connect("127.0.0.1", m_server.Port()));
        WorkstationInfo info;
        info.computer = "WS-ROAD";
        ASSERT_TRUE(m_ws.Login(info));
        ASSERT_TRUE(m_ws.SendMessage("", "CONNECT", {"HELPER", "3", "1000", "WG\\alice", "Alice", "/home/alice"}));
        ASSERT_TRUE(m_ws.SendMessage("", "FRONTEND_START", {"3", "7", "101", "2500", "11", "/x/sales.mdb", "0"}));
        Sync();
    }
    // A PING whose PONG shows that the service has handled what came before.
    void Sync() {
        ASSERT_TRUE(m_ws.SendMessage("sync", "PING", {"x"}));
        ASSERT_TRUE(m_ws.ReceiveCommand("PONG", 10000));
    }
    bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }
    bool WaitFor(const std::function<bool()>& condition, int ms = 15000) { return QTest::qWaitFor(condition, ms); }

    ServerMachine m_server;
    WorkstationPeer m_ws;
    RecordingHost m_host;
    std::unique_ptr<ServiceLink> m_link;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(ServiceLinkRoadTest, LogsInFollowsTheModelAndComesBackAfterTheServiceRestarts) {
    ConnectWorkstation();
    m_link = std::make_unique<ServiceLink>(m_host);
    m_link->Start();
    ASSERT_TRUE(WaitFor([&] { return m_link->StatusMessage() == "1 workstation, 1 user, 1 open frontend"; }))
        << m_link->StatusMessage() << "\n" << LogText() << m_server.Log();
    EXPECT_TRUE(m_server.WaitLog("UI connected"));
    const std::string log = LogText();
    EXPECT_NE(log.find(std::string("--> ") + NUL + "HELLO" + NUL + "QAV" + NUL + "UI"), std::string::npos);
    EXPECT_NE(log.find(std::string("--> ") + NUL + "LOGIN" + NUL + "********" + NUL), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("<-- ") + NUL + "LOGIN_OK" + NUL), std::string::npos);
    for (const char* snapshot : {"WORKSTATION_CONNECT", "HELPER_CONNECT", "FRONTEND_START"})
        EXPECT_NE(log.find(std::string("<-- ") + NUL + snapshot + NUL), std::string::npos) << snapshot;
    EXPECT_FALSE(Logged("Warning: Reported database path")) << log;
    EXPECT_FALSE(Logged("Consistency Error")) << log;
    const auto workstation = m_link->Model().GetWorkstationByWorkstationID(
        std::stoi(m_server.Query("SELECT WorkstationID FROM Workstations")[0]));
    ASSERT_TRUE(workstation);
    EXPECT_EQ(workstation->ComputerName, "WS-ROAD");

    // The instance ends.
    ASSERT_TRUE(m_ws.SendMessage("", "FRONTEND_END", {"3", "7", "101"}));
    ASSERT_TRUE(WaitFor([&] { return m_link->StatusMessage() == "1 workstation, 1 user, 0 open frontends"; }))
        << LogText();
    EXPECT_NE(LogText().find(std::string("<-- ") + NUL + "FRONTEND_END" + NUL), std::string::npos);

    // The service stopped: the link is down and says so.
    ASSERT_TRUE(m_server.Stop());
    ASSERT_TRUE(WaitFor([&] { return !m_link->ServerConnected(); }, 5000));
    EXPECT_EQ(m_link->StatusMessage(), "Not connected");
    EXPECT_EQ(m_link->Model().Workstations().Count(), 0);

    // Started again: logged in within two retry intervals of the port answering.
    ASSERT_EQ(m_server.Machine().Run("QAVServer", {"-start"}).ExitCode, 0);
    ASSERT_TRUE(WorkstationPeer().Connect("127.0.0.1", m_server.Port(), 15000));
    QElapsedTimer clock;
    clock.start();
    // Two intervals, and a margin for a loaded machine.
    ASSERT_TRUE(WaitFor([&] { return m_link->ServerConnected(); }, 2 * ServiceLink::RetryInterval + 1000)) << LogText();
    EXPECT_LE(clock.elapsed(), 2 * ServiceLink::RetryInterval + 1000);
    EXPECT_EQ(m_link->StatusMessage(), "0 workstations, 0 users, 0 open frontends");
}

TEST_F(ServiceLinkRoadTest, ALoginTheServiceRefusesIsRetriedAndNeverSucceeds) {
    ServiceLink::SetLoginExecutableForTests(m_server.Machine().BinDir() + "/NotQAVServer");
    m_link = std::make_unique<ServiceLink>(m_host);
    bool everConnected = false;
    m_host.onStatus = [&] { everConnected = everConnected || m_link->ServerConnected(); };
    m_link->Start();
    ASSERT_TRUE(WaitFor([&] { return m_server.LogCount("Invalid login") >= 3; }, 20000)) << m_server.Log();
    EXPECT_FALSE(everConnected);
    EXPECT_FALSE(m_link->ServerConnected());
    EXPECT_FALSE(m_server.LogHas("UI connected"));
    EXPECT_TRUE(Logged("Connection Lost"));
}

// The service at a twentieth of its time: it closes a panel's link that says
// nothing for 3 s (the link here sends its keep-alives at the unscaled 30 s).
class ServiceLinkNoticeRoadTest : public ServiceLinkRoadTest {
protected:
    ServiceLinkNoticeRoadTest() : ServiceLinkRoadTest({{"TESSALY_TIME_SCALE", "0.05"}}) {}
};

// The service evaluates the workstations logged in only when a panel's notice
// names a change: a notice the link could not carry reaches it after the
// link's next login, whether it was made while the link was down or went into
// a link that the service had closed for silence before the panel read the
// close (the panel's thread busy meanwhile).
TEST_F(ServiceLinkNoticeRoadTest, ANoticeTheLinkCouldNotCarryReachesTheServiceAfterTheNextLogin) {
    ConnectWorkstation();
    m_link = std::make_unique<ServiceLink>(m_host);
    m_link->Start();
    // The workstation's link has the same 3 s: it pings every half second.
    QElapsedTimer sincePing;
    sincePing.start();
    const auto keepWorkstationLinked = [&] {
        if (sincePing.elapsed() < 500) return;
        sincePing.restart();
        EXPECT_TRUE(m_ws.SendMessage("", "PING", {"x"}));
    };
    struct Case {
        const char* name;
        bool readTheCloseFirst;
    };
    for (const Case& c : {Case{"sent into a link the service had closed", false},
                          Case{"made while the link was down", true}}) {
        SCOPED_TRACE(c.name);
        Sync();  // the workstation's own link stays alive, and nothing is on its way to it
        ASSERT_TRUE(WaitFor([&] { return m_link->ServerConnected(); })) << LogText() << m_server.Log();
        // The panel's thread busy: the service closes the link for silence meanwhile.
        const size_t closes = m_server.LogCount("Idle timeout for connection, closing.");
        ASSERT_TRUE(WaitUntil([&] {
            keepWorkstationLinked();
            return m_server.LogCount("Idle timeout for connection, closing.") > closes;
        })) << m_server.Log();
        if (c.readTheCloseFirst) {
            ASSERT_TRUE(WaitFor([&] { return !m_link->ServerConnected(); }, 5000));
        }

        m_link->AnnounceFrontendUpdate(7);
        std::optional<Probe::Message> round;
        ASSERT_TRUE(WaitFor([&] {
            keepWorkstationLinked();
            return (round = m_ws.ReceiveCommand("FRONTEND_UPDATED", 0)).has_value();
        }))
            << "no round reached the workstation\n" << LogText() << m_server.Log();
        EXPECT_FALSE(m_link->KeptNotice());
        EXPECT_TRUE(Logged("Sending the notice of a change that the link could not carry before"));
    }
}
}  // namespace
