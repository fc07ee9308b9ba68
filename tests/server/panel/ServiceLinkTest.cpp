// The control panel's service link against a scripted service end: the
// handshake and its test hook, sending with its result, the listener check,
// a refused login and the retry interval, the lost link and the coalesced
// list re-reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>
#include <string>
#include <vector>

#include "GlobalsChecksum.h"
#include "ServiceLinkFixture.h"
#include "UtilIdentity.h"
#include "UtilPaths.h"
#include "support/FreePort.h"

namespace {
class ServiceLinkTest : public ServiceLinkFixture {};

// A login sends HELLO and then LOGIN without waiting for an answer, and counts as done only when
// LOGIN_OK comes back. LOGIN carries three values: the check value, the user and the path of the
// program logging in.
TEST_F(ServiceLinkTest, TheHandshakeGreetsAndLogsInWithTheMaskedCheckValue) {
    Open();
    ASSERT_EQ(m_service.received.size(), 2u);
    EXPECT_EQ(m_service.received[0].command, "HELLO");
    EXPECT_EQ(m_service.received[0].params, (std::vector<std::string>{"QAV", "UI", Util::AppVersion()}));
    const SentMessage& login = m_service.received[1];
    EXPECT_EQ(login.command, "LOGIN");
    const std::string user = Util::FullUsername();
    ASSERT_EQ(login.params.size(), 3u);
    // The check value covers the user, one NUL and the program path. The NUL is added as a char
    // because a "\0" literal would append nothing.
    EXPECT_EQ(login.params[0], Globals::GenerateQAVChecksum(user + '\0' + Util::Self()));
    EXPECT_EQ(login.params[1], user);
    EXPECT_EQ(login.params[2], Util::Self());
    // The bracket and the carriage return pin the end of the entry, so a longer line starting with
    // the same word does not match.
    EXPECT_TRUE(Logged("] Connected\r"));
    EXPECT_TRUE(Logged("********"));
    EXPECT_FALSE(Logged(login.params[0])) << "the check value must never be traced";
    // Connected but not logged in: the window was told, nothing more.
    EXPECT_GE(m_host.enabled, 1);
    EXPECT_GE(m_host.status, 1);
    EXPECT_FALSE(m_link->ServerConnected());

    // The path told here is the panel's own database path, which is why no warning may follow.
    Tell("LOGIN_OK", {GlobalsServer::DatabasePath()});
    EXPECT_TRUE(m_link->ServerConnected());
    EXPECT_FALSE(Logged("Warning: Reported database path"));
}

TEST_F(ServiceLinkTest, TheTestHookNamesAnotherExecutableWithAMatchingCheckValue) {
    // The path is set before the login goes out, and the check value must be computed from this
    // path too, not only sent beside it.
    ServiceLink::SetLoginExecutableForTests("/opt/elsewhere/QAVServer");
    Open();
    const SentMessage& login = m_service.received.at(1);
    EXPECT_EQ(login.params.at(2), "/opt/elsewhere/QAVServer");
    EXPECT_EQ(login.params.at(0), Globals::GenerateQAVChecksum(Util::FullUsername() + '\0' + "/opt/elsewhere/QAVServer"));
    // The setting is static and would outlast this test; an empty path puts the running program
    // back.
    ServiceLink::SetLoginExecutableForTests("");
    EXPECT_EQ(ServiceLink::LoginExecutable(), Util::Self());
}

// False comes back in two different states, each with its own log line: a link not yet started has
// no socket, and a started one may have a socket that is not connected.
TEST_F(ServiceLinkTest, SendDataTellsWhetherTheMessageLeft) {
    EXPECT_FALSE(m_link->SendData("", "FRONTEND_UPDATED", {"5"}));
    EXPECT_TRUE(Logged("Sending message while no socket"));

    Open();
    EXPECT_TRUE(m_link->SendData("", "FRONTEND_UPDATED", {"5"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_service.Count("FRONTEND_UPDATED") == 1; }, 10000));
    EXPECT_EQ(m_service.received.back().params, std::vector<std::string>{"5"});

    // Nothing listens on the port now.
    m_link.reset();
    ::setenv("TESSALY_SERVER_PORT", std::to_string(FreeTcpUdpPort()).c_str(), 1);
    // Made only after the port variable has changed, so that the new link cannot have taken the
    // scripted service's port.
    m_link = std::make_unique<ServiceLink>(m_host);
    m_link->Start();
    // No event loop turn lies between Start and this call, so the connection cannot have come up
    // in the meantime.
    EXPECT_FALSE(m_link->SendData("", "TO_CLIENT", {"3", "CLOSE_FRONTEND"}));
    EXPECT_TRUE(Logged("Sending message while disconnected"));
}

// Each LOGIN seen is answered by closing the link, and the times between them are measured. Five
// attempts give four gaps.
TEST_F(ServiceLinkTest, ARefusedLoginIsTriedAgainEveryRetryIntervalAndNeverLogsIn) {
    ::setenv("TESSALY_TIME_SCALE", "0.1", 1);  // 100 ms between attempts
    m_link = std::make_unique<ServiceLink>(m_host);
    std::vector<qint64> attempts;
    QElapsedTimer clock;
    clock.start();
    bool everConnected = false;
    // Looks at every status call, so even a login that lasted only a moment would be noticed.
    m_host.onStatus = [&] { everConnected = everConnected || m_link->ServerConnected(); };
    // The service closes the link on each "LOGIN", as it does on a refusal.
    m_link->Start();
    size_t logins = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The count already answered is remembered, so one LOGIN leads to one drop even though
            // this condition is polled many times.
            if (m_service.Count("LOGIN") > logins) {
                logins = m_service.Count("LOGIN");
                attempts.push_back(clock.elapsed());
                m_service.Drop();
            }
            return attempts.size() >= 5;
        },
        20000));
    // The interval is 100 ms here; 5 ms are allowed for timer inaccuracy.
    for (size_t i = 1; i < attempts.size(); ++i) EXPECT_GE(attempts[i] - attempts[i - 1], 95) << i;
    EXPECT_FALSE(everConnected);
    EXPECT_FALSE(m_link->ServerConnected());
    // Four and not five, because the wait ends right at the fifth drop, which the link may not
    // have read yet.
    EXPECT_GE(LoggedCount("Connection Lost"), 4u);
}

// Each status call is taken as one failed attempt, so a failure reported twice would show up as a
// gap below 95 ms.
TEST_F(ServiceLinkTest, AttemptsWithoutAServiceComeEveryRetryInterval) {
    ::setenv("TESSALY_TIME_SCALE", "0.1", 1);
    ::setenv("TESSALY_SERVER_PORT", std::to_string(FreeTcpUdpPort()).c_str(), 1);
    m_link = std::make_unique<ServiceLink>(m_host);
    std::vector<qint64> failures;
    QElapsedTimer clock;
    clock.start();
    m_host.onStatus = [&] { failures.push_back(clock.elapsed()); };
    m_link->Start();
    QTest::qWait(1000);
    // About ten in a second, never the hundreds of a 5 ms retry.
    EXPECT_GE(failures.size(), 4u);
    // At 100 ms an attempt, one second has room for about ten; twelve leaves a margin, and the
    // lower bound of four allows for a slow machine.
    EXPECT_LE(failures.size(), 12u);
    for (size_t i = 1; i < failures.size(); ++i) EXPECT_GE(failures[i] - failures[i - 1], 95) << i;
}

// The link does connect to the port, but checks the service's pid file before it says anything: a
// refused listener gets neither HELLO nor LOGIN.
TEST_F(ServiceLinkTest, OnlyAListenerOfTheServiceUidIsSpokenTo) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* logged;
    } cases[] = {
        {"pid file of another uid", [] { ASSERT_EQ(::chown(Svc::PidFilePath("QAVServer").c_str(), 65534, 65534), 0); },
         "the server service runs as uid 65534"},
        {"no pid file", [] { ::unlink(Svc::PidFilePath("QAVServer").c_str()); },
         "Refusing the service link: the server service's pid file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (::geteuid() != 0 && std::string(c.name) == "pid file of another uid") {
            std::printf("skipped: changing a file's owner needs root\n");
            continue;
        }
        // Claimed afresh in each round, since the case before has changed the file's owner or
        // removed it.
        ClaimServerServicePidFile();
        c.arrange();
        const int connections = m_service.connections;
        m_link = std::make_unique<ServiceLink>(m_host);
        m_link->Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Logged(c.logged); }, 10000)) << LogText();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_service.Connected(); }, 10000));
        // Shows that a connection was really made; without it the two zero counts below would also
        // hold for a link that never tried.
        EXPECT_GT(m_service.connections, connections);
        EXPECT_EQ(m_service.Count("HELLO"), 0u);
        EXPECT_EQ(m_service.Count("LOGIN"), 0u);
        // Ends the retries of this round, so that they do not count as connections of the next
        // one.
        m_link.reset();
    }
}

// The link tries again every retry interval; a listener it refuses is logged
// once per change of the refusal, not once per try.
TEST_F(ServiceLinkTest, ARefusedListenerIsLoggedOncePerChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    ::setenv("TESSALY_TIME_SCALE", "0.1", 1);  // 100 ms between attempts
    ClaimServerServicePidFile();
    ASSERT_EQ(::chown(Svc::PidFilePath("QAVServer").c_str(), 65534, 65534), 0);
    const int connections = m_service.connections;
    m_link = std::make_unique<ServiceLink>(m_host);
    m_link->Start();
    // Five more connections mean several refusals for the same reason, which must still leave a
    // single log entry.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_service.connections >= connections + 5; }, 20000));
    EXPECT_EQ(LoggedCount("Refusing the service link: "), 1u) << LogText();
    EXPECT_EQ(LoggedCount("] Connected\r"), 0u) << LogText();

    // Another reason is a change: logged once more, then quiet again.
    ::unlink(Svc::PidFilePath("QAVServer").c_str());
    const int later = m_service.connections;
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_service.connections >= later + 5; }, 20000));
    EXPECT_EQ(LoggedCount("Refusing the service link: the server service's pid file"), 1u) << LogText();
    // One entry for the foreign uid and one for the missing file.
    EXPECT_EQ(LoggedCount("Refusing the service link: "), 2u) << LogText();
    EXPECT_EQ(m_service.Count("LOGIN"), 0u);
}

TEST_F(ServiceLinkTest, ALostLinkEmptiesTheModelAndAsksForEveryListAgain) {
    LogIn();
    Tell("WORKSTATION_CONNECT", {"1", "10", "{U}", "PC", "DOM", "fixed"});
    Tell("HELPER_CONNECT", {"1", "1", "0", "11", "DOM\\a", "A"});
    Tell("FRONTEND_START", {"1", "1", "5", "51", "100", "0", "11", "a.mdb"});
    SettleRefreshes();
    // Clears what the login and the three messages recorded, so the counts below belong to the
    // loss alone.
    m_host.Forget();
    bool modelKeptAtStatus = false;
    m_host.onStatus = [&] {
        // Only the first status call matters: it comes at the loss, while the workstation must
        // still be in the model. The second comes after the lists are re-read.
        if (m_host.status == 1) modelKeptAtStatus = m_link->Model().Workstations().Count() > 0;
    };

    m_service.Drop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Logged("Connection Lost"); }, 10000));
    EXPECT_FALSE(m_link->ServerConnected());
    EXPECT_EQ(m_link->Model().Workstations().Count(), 0);
    EXPECT_EQ(m_link->StatusMessage(), "Not connected");
    EXPECT_EQ(m_host.enabled, 1);
    EXPECT_TRUE(modelKeptAtStatus) << "the strip is written before the model goes, as the window expects";
    m_host.onStatus = nullptr;
    SettleRefreshes();
    // One entry for each list: the loss asks for all three, and each is re-read once.
    EXPECT_EQ(m_host.order, (std::vector<std::string>{"frontends", "users", "workstations"}));
    EXPECT_EQ(m_host.status, 2) << "at the loss, and after the lists with the new counts";

    // And it logs in again by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_service.Count("LOGIN") == 2; }, 10000));
}

// Messages only mark lists as due; the re-read waits for a pause. So 300 messages cause three
// re-reads, not hundreds.
TEST_F(ServiceLinkTest, ABurstOfMessagesReReadsEachListOnce) {
    LogIn();
    // All written before the link reads any: the snapshot of 100
    // workstations with a helper and an instance each.
    const int expected = m_handled + 300;
    for (int ws = 1; ws <= 100; ++ws) {
        const std::string id = std::to_string(ws);
        m_service.Send("WORKSTATION_CONNECT", {id, id, "{U}", "PC" + id, "DOM", "fixed"});
        m_service.Send("HELPER_CONNECT", {id, "1", "0", id, "DOM\\u" + id, "U"});
        m_service.Send("FRONTEND_START", {id, "1", "5", "51", "100", "0", "11", "a.mdb"});
    }
    // Waits on the count of handled messages, 3 for each of the 100 workstations, and stops before
    // the pause that would start the re-reads.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_handled >= expected; }, 20000));
    EXPECT_NE(m_link->Refreshes().Pending(), 0u) << "re-read only once the messages pause";
    SettleRefreshes();
    EXPECT_EQ(m_host.order, (std::vector<std::string>{"frontends", "users", "workstations"}));
    EXPECT_EQ(m_link->StatusMessage(), "100 workstations, 100 users, 100 open frontends");
}

// Waiting for a pause alone would starve the lists under steady traffic, so a re-read is also
// forced after half a second.
TEST_F(ServiceLinkTest, MessagesThatKeepComingReReadTheListsAtLeastEveryHalfSecond) {
    LogIn();
    Tell("WORKSTATION_CONNECT", {"1", "10", "{U}", "PC", "DOM", "fixed"});
    QElapsedTimer clock;
    clock.start();
    qint64 firstRefresh = -1;
    int child = 0;
    // A message every 20 ms, never quiet for 50 ms, for 1.2 s.
    while (clock.elapsed() < 1200) {
        // The helper number goes up each time, so no message is a repeat of the one before.
        Tell("HELPER_CONNECT", {"1", std::to_string(++child), "0", "11", "DOM\\a", "A"});
        if (firstRefresh < 0 && m_host.users > 0) firstRefresh = clock.elapsed();
        QTest::qWait(20);
    }
    ASSERT_GE(firstRefresh, 0) << "no re-read while the messages kept coming";
    // Half a second, and 300 ms for a loaded machine.
    EXPECT_LE(firstRefresh, 800);
    // The 1.2 s hold two full half-second limits, hence at least two re-reads.
    EXPECT_GE(m_host.users, 2);
}

TEST_F(ServiceLinkTest, KeepAliveFramesAreNoMessages) {
    LogIn();
    // An empty frame is a keep-alive.
    m_service.SendRaw("");
    m_service.Send("WORKSTATION_CONNECT", {"1", "10", "{U}", "PC", "DOM", "fixed"});
    // Frames arrive in order, so once this workstation is in the model the empty frame has been
    // read too, and the missing log line below means something.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_link->Model().Workstation(1) != nullptr; }, 10000));
    EXPECT_FALSE(Logged("Unexpected command from server")) << LogText();
}
}  // namespace
