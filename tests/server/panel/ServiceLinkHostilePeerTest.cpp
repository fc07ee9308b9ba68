// The control panel's service link against a service end that cannot be
// trusted: a listener of another uid that speaks first, messages before the
// login is answered, frames that can never be messages, a link reset in the
// middle of a frame, a flood of small messages, and a model pushed to sizes no
// site has (its walks must stay linear and its size bounded).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Frame.h"
#include "ServerMain_ConnUser.h"
#include "ServerMain_ConnWorkstation.h"
#include "ServiceLinkFixture.h"

namespace {
using Params = std::vector<std::string>;

Params Workstation(int clientID, int workstationID, const std::string& computer = "PC") {
    return {std::to_string(clientID), std::to_string(workstationID), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}",
            computer, "DOM", "fixed:10.0.0.1"};
}
Params Helper(int clientID, int childID, int userID, const std::string& username = "DOM\\alice",
              const std::string& fullName = "Alice") {
    return {std::to_string(clientID), std::to_string(childID), "0", std::to_string(userID), username, fullName};
}
Params Start(int clientID, int childID, int frontendID, int hWnd, const std::string& file = "/f/sales.mdb",
             const std::string& accessVersion = "11") {
    return {std::to_string(clientID), std::to_string(childID), std::to_string(frontendID), "51",
            std::to_string(hWnd), "0", accessVersion, file};
}

std::string FrameOf(const std::string& command, const Params& params) {
    return Frame::Encode(Util::BuildMessage("", command, Util::JoinParams(params)));
}

void SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;  // the panel gave the link up: what the case wants
        sent += static_cast<size_t>(n);
    }
}

// A service end that writes bytes as they are, frames or not, from a thread
// of its own: each connection it accepts is handed to the next script, which
// may leave it open (to be closed at the end) or reset it.
class RawServiceEnd {
public:
    using Script = std::function<void(int fd)>;

    explicit RawServiceEnd(std::vector<Script> scripts) : m_scripts(std::move(scripts)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 4) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~RawServiceEnd() {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        for (const int fd : m_open) ::close(fd);
        ::close(m_listener);
    }
    int Port() const { return m_port; }
    int Accepted() const { return m_accepted; }

    // Waits until the panel has written on the connection (it does once it
    // has seen the connection open).
    static void AwaitFirstWords(int fd) {
        char byte;
        while (::recv(fd, &byte, 1, MSG_PEEK) < 0 && errno == EINTR) {
        }
    }
    // Closes the connection with a reset instead of an orderly end.
    static void Reset(int fd) {
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd);
    }

private:
    void Serve() {
        for (const Script& script : m_scripts) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            ++m_accepted;
            m_open.push_back(fd);
            script(fd);
        }
    }

    std::vector<Script> m_scripts;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    std::vector<int> m_open;
    std::thread m_thread;
};

class ServiceLinkHostilePeerTest : public ServiceLinkFixture {
protected:
    const LiveConnectionModel& Model() const { return m_link->Model(); }
    // Sends every message at once and waits until the link has handled them
    // all, for as long as it goes on handling them: how long a flood of tens
    // of thousands takes is the machine's (a sanitized build on a loaded one
    // took minutes), a link that stops handling them is the link's.
    void Flood(const std::vector<std::pair<std::string, Params>>& messages) {
        constexpr int standstillMs = 30000;
        const int expected = m_handled + static_cast<int>(messages.size());
        for (const auto& [command, params] : messages) m_service.Send(command, params);
        while (m_handled < expected) {
            const int before = m_handled;
            if (!QTest::qWaitFor([&] { return m_handled > before; }, standstillMs)) break;
        }
        ASSERT_GE(m_handled, expected) << "handling stopped for " << standstillMs << " ms at " << m_handled << " of "
                                       << expected;
    }
};

TEST_F(ServiceLinkHostilePeerTest, AListenerOfAnotherUidThatSpeaksFirstNeitherLearnsNorSteers) {
    if (::geteuid() != 0) GTEST_SKIP() << "skipped: giving the pid file another owner needs root";
    // The service's pid file names uid 65534: the test's own listener is then
    // a stranger's, one that answers the login before it was asked.
    ASSERT_EQ(::chown(Svc::PidFilePath("QAVServer").c_str(), 65534, 65534), 0);
    m_service.onConnected = [this] {
        m_service.Send("LOGIN_OK", {GlobalsServer::DatabasePath()});
        m_service.Send("WORKSTATION_CONNECT", Workstation(1, 10));
        m_service.Send("HELPER_CONNECT", Helper(1, 2, 20));
    };
    bool everLoggedIn = false;
    m_host.onStatus = [&] { everLoggedIn = everLoggedIn || m_link->LoggedIn(); };
    ::setenv("TESSALY_TIME_SCALE", "0.1", 1);
    m_link = std::make_unique<ServiceLink>(m_host);
    m_link->Start();
    // By the third connection what the stranger sent on the first two has
    // long arrived (or gone with its refused link).
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_service.connections >= 3; }, 20000)) << LogText();
    EXPECT_TRUE(Logged("belongs to uid")) << LogText();
    EXPECT_FALSE(everLoggedIn);
    EXPECT_FALSE(m_link->LoggedIn());
    EXPECT_EQ(Model().Count().Workstations, 0);
    EXPECT_TRUE(m_service.received.empty()) << m_service.received.front().command;
}

TEST_F(ServiceLinkHostilePeerTest, ModelMessagesBeforeTheLoginIsAnsweredChangeNothing) {
    Open();
    const std::vector<std::pair<std::string, Params>> early = {
        {"WORKSTATION_CONNECT", Workstation(1, 10)},
        {"HELPER_CONNECT", Helper(1, 2, 20)},
        {"FRONTEND_START", Start(1, 2, 5, 300)},
    };
    for (const auto& [command, params] : early) {
        SCOPED_TRACE(command);
        Tell(command, params);
        EXPECT_EQ(Model().Count().Workstations, 0);
        EXPECT_TRUE(Logged("Unexpected command from server before the login was answered: " + command)) << LogText();
    }
    SettleRefreshes();
    m_host.Forget();
    Tell("LOGIN_OK", {GlobalsServer::DatabasePath()});
    Tell("WORKSTATION_CONNECT", Workstation(1, 10));
    EXPECT_NE(Model().Workstation(1), nullptr);
}

TEST_F(ServiceLinkHostilePeerTest, FramesThatCannotBeMessagesAndResetsMidFrameDropTheLinkAndItComesBackClean) {
    const std::string login = FrameOf("LOGIN_OK", {GlobalsServer::DatabasePath()});
    const std::string connect = FrameOf("WORKSTATION_CONNECT", Workstation(1, 10));
    const struct {
        const char* name;
        RawServiceEnd::Script script;
        const char* logged;
    } cases[] = {
        {"one endless frame",
         [&](int fd) {
             SendAll(fd, login + connect + Frame::LengthToBytes(0x7fffffff));
             SendAll(fd, std::string(Frame::MaxBuffered + 65536, 'x'));
         },
         "Input buffer too large, disconnecting"},
        {"a negative length", [&](int fd) { SendAll(fd, login + connect + Frame::LengthToBytes(-5) + "abcde"); },
         "Invalid frame length, disconnecting"},
        {"a reset in the middle of a frame",
         [&](int fd) {
             // A reset before the panel has seen its connect complete is a
             // connect that failed, not a lost link: its first words say it has.
             RawServiceEnd::AwaitFirstWords(fd);
             const std::string second = FrameOf("WORKSTATION_CONNECT", Workstation(2, 20));
             SendAll(fd, login + connect + second.substr(0, second.size() / 2));
             RawServiceEnd::Reset(fd);
         },
         "Connection Lost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = LoggedCount(c.logged);
        // The next connection is an honest service end.
        RawServiceEnd service({c.script, [&](int fd) { SendAll(fd, login + FrameOf("WORKSTATION_CONNECT", Workstation(3, 30))); }});
        ::setenv("TESSALY_SERVER_PORT", std::to_string(service.Port()).c_str(), 1);
        ::setenv("TESSALY_TIME_SCALE", "0.1", 1);
        m_link = std::make_unique<ServiceLink>(m_host);
        m_link->Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return LoggedCount(c.logged) > before; }, 20000)) << LogText();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Model().Workstation(3) != nullptr; }, 20000)) << LogText();
        EXPECT_TRUE(m_link->ServerConnected());
        EXPECT_EQ(Model().Count().Workstations, 1);
        EXPECT_EQ(Model().Workstation(2), nullptr);
        EXPECT_EQ(service.Accepted(), 2);
        m_link.reset();
    }
}

TEST_F(ServiceLinkHostilePeerTest, AFloodOfSmallMessagesLeavesTheWindowAnswering) {
    LogIn();
    // A timer of the window's loop: the longest gap between its ticks is how
    // long the window could not answer.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longestGap = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    tick.start(10);
    std::vector<std::pair<std::string, Params>> flood;
    for (int i = 0; i < 20000; ++i) flood.push_back({"FRONTEND_END", {"99", "1", "5", "51", std::to_string(i)}});
    for (int i = 0; i < 20000; ++i) flood.push_back({"NO_SUCH_COMMAND", {std::to_string(i)}});
    const int expected = m_handled + static_cast<int>(flood.size());
    for (const auto& [command, params] : flood) m_service.Send(command, params);
    // Queuing the flood held the loop too; only the link's own handling counts.
    const qint64 started = clock.elapsed();
    last = started, longestGap = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_handled >= expected; }, 60000)) << m_handled << " of " << expected;
    const qint64 took = clock.elapsed() - started;
    tick.stop();
    // Relative to the whole flood, so that a loaded machine does not decide:
    // a link that handled everything in one turn would stand still throughout.
    EXPECT_LT(longestGap, std::max<qint64>(took / 2, 100))
        << "the window stood still for " << longestGap << " ms of the flood's " << took << " ms";
    EXPECT_EQ(Model().Count().Workstations, 0);
}

TEST_F(ServiceLinkHostilePeerTest, AModelOfEveryClientTheServiceCanHoldIsWalkedInLinearTime) {
    LogIn();
    std::vector<std::pair<std::string, Params>> flood;
    const int workstations = LiveConnectionModel::MaxWorkstations;
    for (int i = 0; i < workstations; ++i) flood.push_back({"WORKSTATION_CONNECT", Workstation(i, 100000 + i)});
    for (int i = 0; i < workstations; ++i) flood.push_back({"HELPER_CONNECT", Helper(i, 1, 200000 + i)});
    for (int i = 0; i < workstations; ++i) flood.push_back({"FRONTEND_START", Start(i, 1, 5, 300)});
    Flood(flood);
    ASSERT_EQ(Model().Count().Workstations, workstations);
    // What one re-read of the lists asks of the model: a status line and a
    // lookup for each row on the screen, the last rows of the walk at that.
    QElapsedTimer clock;
    clock.start();
    for (int row = 0; row < 40; ++row) {
        const int last = workstations - 1 - row;
        ASSERT_NE(Model().GetWorkstationByWorkstationID(100000 + last), nullptr);
        ASSERT_NE(Model().GetUserByUserID(200000 + last), nullptr);
        EXPECT_EQ(Model().GetOpenFrontendInstances(5).Count(), workstations);
        EXPECT_EQ(Model().Count().OpenFrontends, workstations);
    }
#ifndef __SANITIZE_ADDRESS__
    // The sanitizer's checks slow every lookup several times over (25 s
    // for the forty rows on a loaded machine): its build checks the answers only.
    EXPECT_LT(clock.elapsed(), 10000) << "forty rows took " << clock.elapsed() << " ms";
#endif
}

TEST_F(ServiceLinkHostilePeerTest, TheModelRefusesWhatWouldGrowItBeyondItsBounds) {
    LogIn();
    const std::string longName(LiveConnectionModel::MaxNameLength + 1, 'n');
    const std::string longPath = "/" + std::string(LiveConnectionModel::MaxPathLength, 'p');
    Tell("WORKSTATION_CONNECT", Workstation(1, 10));
    Tell("HELPER_CONNECT", Helper(1, 2, 20));
    const struct {
        const char* name;
        const char* command;
        Params params;
    } cases[] = {
        {"a long computer name", "WORKSTATION_CONNECT", Workstation(5, 50, longName)},
        {"a long user name", "HELPER_CONNECT", Helper(1, 3, 21, longName)},
        {"a long full name", "HELPER_CONNECT", Helper(1, 3, 21, "DOM\\bob", longName)},
        {"a long Access version", "FRONTEND_START", Start(1, 2, 5, 301, "/f/sales.mdb", longName)},
        {"a long frontend path", "FRONTEND_START", Start(1, 2, 5, 301, longPath)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = LoggedCount("Consistency Error: ");
        Tell(c.command, c.params);
        EXPECT_EQ(LoggedCount("Consistency Error: "), before + 1) << LogText();
        EXPECT_EQ(Model().Count().Workstations, 1);
        EXPECT_EQ(Model().Count().Users, 1);
        EXPECT_EQ(Model().Count().OpenFrontends, 0);
    }

    // Counts: the service numbers its links with 16 bits, so more
    // workstations than that, or users and instances beyond the same number,
    // are lies.
    std::vector<std::pair<std::string, Params>> flood;
    for (int i = 2; i <= LiveConnectionModel::MaxWorkstations; ++i)
        flood.push_back({"WORKSTATION_CONNECT", Workstation(i, 10 + i)});
    for (int i = 3; i < LiveConnectionModel::MaxUsers + 2; ++i) flood.push_back({"HELPER_CONNECT", Helper(1, i, 20 + i)});
    for (int i = 0; i < LiveConnectionModel::MaxInstances; ++i)
        flood.push_back({"FRONTEND_START", Start(1, 2, 5, 1000 + i)});
    Flood(flood);
    EXPECT_EQ(Model().Count().Workstations, LiveConnectionModel::MaxWorkstations);
    EXPECT_EQ(Model().Count().Users, LiveConnectionModel::MaxUsers);
    EXPECT_EQ(Model().Count().OpenFrontends, LiveConnectionModel::MaxInstances);
    const struct {
        const char* command;
        Params params;
        const char* logged;
    } beyond[] = {
        {"WORKSTATION_CONNECT", Workstation(LiveConnectionModel::MaxWorkstations + 5, 9), "workstations already"},
        {"HELPER_CONNECT", Helper(2, 1, 9), "users already"},
        {"FRONTEND_START", Start(1, 2, 5, 7), "frontend instances already"},
    };
    for (const auto& c : beyond) {
        SCOPED_TRACE(c.command);
        Tell(c.command, c.params);
        EXPECT_TRUE(Logged(c.logged)) << c.logged;
    }
    EXPECT_EQ(Model().Count().Workstations, LiveConnectionModel::MaxWorkstations);
    EXPECT_EQ(Model().Count().Users, LiveConnectionModel::MaxUsers);
    EXPECT_EQ(Model().Count().OpenFrontends, LiveConnectionModel::MaxInstances);
    // A workstation already in the model may be announced again (it replaces
    // itself and its users), and one that leaves makes room.
    Tell("WORKSTATION_CONNECT", Workstation(7, 77));
    EXPECT_EQ(Model().Workstation(7)->WorkstationID, 77);
    Tell("WORKSTATION_DISCONNECT", {"7", "77", ""});
    Tell("WORKSTATION_CONNECT", Workstation(LiveConnectionModel::MaxWorkstations + 5, 9));
    EXPECT_NE(Model().Workstation(LiveConnectionModel::MaxWorkstations + 5), nullptr);
}
}  // namespace
