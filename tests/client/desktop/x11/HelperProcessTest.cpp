// QAVClient -service_helper as a process on a machine of its own, against a
// scripted local service and the stand-in Access program on Xvfb.
#include <gtest/gtest.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sys/stat.h>

#include "GlobalsChecksum.h"
#include "LocalLink.h"
#include "UtilIdentity.h"
#include "support/DesktopTestSupport.h"
#include "support/OpenDescriptors.h"
#include "support/LocalServicePeer.h"
#include "support/ProgramRun.h"

namespace {

using namespace std::chrono_literals;
using Params = std::vector<std::string>;

// Each test gets a display, a machine, a folder and a service peer of its own. The helper is a
// local of the test body, so it is gone before these members are destroyed, and they go in reverse
// order: the peer first, the display last.
class HelperProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test goes on without its
        // display.
        ASSERT_TRUE(m_xvfb.Ok()) << m_xvfb.Error();
        ClaimClientServicePidFile(m_machine.Root());
        WriteFileText(Database(), "");
    }

    std::unique_ptr<TestProcess> StartHelper(std::map<std::string, std::string> env = {}, int port = 0) {
        // emplace leaves an existing key alone, so whatever a test passes in env wins over these
        // defaults. Port 0 stands for the scripted peer's own port.
        env.emplace("TESSALY_LOCAL_PORT", std::to_string(port ? port : m_peer.Port()));
        env.emplace("TESSALY_TIME_SCALE", "0.05");
        env.emplace("TESSALY_STANDIN_LOG", m_dir / "access.log");
        return m_machine.Start("QAVClient", {"-service_helper"}, env);
    }
    std::string Database() const { return m_dir / "Sales.mdb"; }
    std::string Log() const { return m_machine.Log("QAVClient"); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
    bool WaitLog(const std::string& text, std::chrono::milliseconds timeout = 15s) const {
        return WaitUntil([&] { return LogHas(text); }, timeout);
    }
    bool WaitCommands(const std::string& command, size_t count, std::chrono::milliseconds timeout = 15s) {
        // The peer's record grows over the whole test, across dropped links and restarted helpers.
        // The count is therefore a running total: after one login and one reconnect a test waits
        // for 2, not for 1 again.
        return WaitUntil([&] { return m_peer.Commands(command).size() >= count; }, timeout);
    }
    std::string AccessRecords() const { return ReadFileText(m_dir / "access.log"); }
    static size_t Count(const std::string& text, const std::string& part) {
        size_t n = 0;
        // The search moves on by one character, not by the length of part, so overlapping matches
        // count too: "aa" is found twice in "aaa".
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    // The Access main window of the stand-in that the helper started.
    static Desktop::WindowHandle AccessWindow() {
        for (const auto& window : Desktop::TopLevelWindows())
            if (window.className == "OMain") return window.window;
        return 0;
    }

    XvfbServer m_xvfb;
    ProgramMachine m_machine;
    TempDir m_dir;
    LocalServicePeer m_peer;
};

TEST_F(HelperProcessTest, LogsInWithItsFoldersAndReportsAgainAfterADropAndAReset) {
    // This instance runs before the helper does, so the helper has to discover it by itself; no
    // START_FRONTEND is sent in this test.
    StandIn access(m_dir, "own", {"/data/own.mdb"});
    const Desktop::WindowHandle window = access.WaitMainWindow();
    ASSERT_NE(window, 0u);
    auto helper = StartHelper();
    ASSERT_TRUE(WaitCommands("FRONTEND_START", 1)) << Log();

    const auto messages = m_peer.Messages();
    // HELLO and LOGIN have to be the first two messages, which puts the report third at the
    // earliest. The checks below index into the list, hence the fatal assertion.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0].Command, "HELLO");
    EXPECT_EQ(messages[0].Params, (Params{"QAV", "HELPER", Util::AppVersion()}));
    EXPECT_EQ(messages[1].Command, "LOGIN");
    const Params& login = messages[1].Params;
    ASSERT_EQ(login.size(), 6u);
    EXPECT_EQ(login[1], Util::FullUsername());
    // The checksum in field 0 is made from the user name in field 1, so it is recomputed here from
    // the name that was actually sent.
    EXPECT_EQ(login[0], Globals::GenerateQAVChecksum(login[1]));
    for (size_t i = 3; i < 6; ++i) {
        // rfind with position 0 can match only at the start, which makes this a prefix test: the
        // folders must lie inside the test machine, not in the real home of whoever runs the test.
        EXPECT_EQ(login[i].rfind(m_machine.Root(), 0), 0u) << login[i];
        EXPECT_EQ(login[i].back(), '/') << login[i];
    }
    EXPECT_NE(login[4].find("Desktop"), std::string::npos);
    EXPECT_NE(login[5].find("applications"), std::string::npos);
    for (const auto& message : messages) EXPECT_EQ(message.Context, "");
    // An instance the helper did not start has 0 in the first, third and last fields. One started
    // on request carries the request's "7" and "3" in the first and last, as the next test shows.
    const Params report{"0", std::to_string(window), "0", "11.0.8166", "/data/own.mdb", "0"};
    EXPECT_EQ(m_peer.Commands("FRONTEND_START")[0].Params, report);

    // The link drops and comes back: the instance is reported on the new one.
    m_peer.DropLink();
    ASSERT_TRUE(WaitCommands("FRONTEND_START", 2)) << Log();
    // The repeated report must have arrived over the second connection; a count of two alone would
    // not tell it from a repeat on the old one.
    EXPECT_EQ(m_peer.Commands("FRONTEND_START")[1].Link, 2);
    EXPECT_EQ(m_peer.Commands("LOGIN").size(), 2u);
    EXPECT_TRUE(LogHas("Connection Lost"));

    // The server link logged in again: every instance once more.
    ASSERT_TRUE(m_peer.Send("", "RESET_ACTIVE_FRONTENDS_STATUS", {}));
    ASSERT_TRUE(WaitCommands("FRONTEND_START", 3)) << Log();
    EXPECT_EQ(m_peer.Commands("FRONTEND_START")[2].Params, report);
    EXPECT_TRUE(helper->Running());
}

TEST_F(HelperProcessTest, StartsAFrontendOnceReportsItAndItsEnd) {
    auto helper = StartHelper();
    ASSERT_TRUE(WaitCommands("LOGIN", 1)) << Log();
    // Taken before the request goes out, so the limit below covers the whole way: the request, the
    // start of the program, the discovery of its window and the report.
    const auto sent = std::chrono::steady_clock::now();
    // Eight parameters are needed. The first two, "7" and "3", come back as the first and last
    // fields of FRONTEND_START, and the "7" again in FRONTEND_END.
    ASSERT_TRUE(m_peer.Send("", "START_FRONTEND", {"7", "3", "Sales", STANDIN_ACCESS_PATH, Database(), "", "", ""}));
    ASSERT_TRUE(WaitCommands("FRONTEND_START", 1)) << Log();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s);
    Desktop::WindowHandle window = 0;
    // The predicate stores the handle as it tests it, so window holds the value that ended the
    // wait.
    ASSERT_TRUE(WaitUntil([&] { return (window = AccessWindow()) != 0; }));
    const Params started = m_peer.Commands("FRONTEND_START")[0].Params;
    ASSERT_EQ(started.size(), 6u);
    EXPECT_EQ(started[0], "7");
    EXPECT_EQ(started[1], std::to_string(window));
    EXPECT_GE(std::stoll(started[2]), 0);
    EXPECT_LT(std::stoll(started[2]), 10000);
    EXPECT_EQ(started[3], "11.0.8166");
    EXPECT_EQ(started[4], Database());
    EXPECT_EQ(started[5], "3");

    // The same file in other letter case: brought to the front, not started again.
    std::string upper = Database();
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 have where char is signed.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(m_peer.Send("", "START_FRONTEND", {"7", "3", "Sales", STANDIN_ACCESS_PATH, upper, "", "", ""}));
    ASSERT_TRUE(WaitLog("Instance already running, we'll just foreground it")) << Log();
    // One empty parameter fewer than above, seven instead of eight, is enough for the request to
    // be rejected.
    ASSERT_TRUE(m_peer.Send("", "START_FRONTEND", {"7", "3", "Sales", STANDIN_ACCESS_PATH, Database(), "", ""}));
    ASSERT_TRUE(WaitLog("Invalid parameters on START_FRONTEND")) << Log();
    // Waiting for the rejection first means all three requests have been dealt with by now, so a
    // second start caused by either of the later two would have had its chance to show.
    EXPECT_EQ(Count(AccessRecords(), "start "), 1u) << AccessRecords();

    ASSERT_TRUE(Desktop::RequestClose(window));
    ASSERT_TRUE(WaitCommands("FRONTEND_END", 1)) << Log();
    EXPECT_EQ(m_peer.Commands("FRONTEND_END")[0].Params, (Params{"7", std::to_string(window)}));
    // Still one report: bringing the running instance to the front did not announce it a second
    // time.
    EXPECT_EQ(m_peer.Commands("FRONTEND_START").size(), 1u);
}

// A long-lived helper starts many frontends: once they have ended, however
// they ended, and once its link has dropped and come back, it holds no more
// descriptors than it did before the first.
TEST_F(HelperProcessTest, HoldsNoMoreDescriptorsAfterItsFrontendsEnded) {
    auto helper = StartHelper();
    ASSERT_TRUE(WaitCommands("LOGIN", 1)) << Log();
    const auto descriptors = [&] { return OpenDescriptors(helper->Pid()); };
    // One frontend started and ended first: what the helper opens once and
    // keeps (its display connection, the tools module) is open by then.
    size_t ends = 0;
    // Each round adds one start and one end, so with ends rounds finished the next start is number
    // ends + 1. The counter goes up only when the end is awaited: the first round waits for start
    // 1, then for end 1.
    const auto startAndEnd = [&](bool kill) {
        ASSERT_TRUE(m_peer.Send("", "START_FRONTEND", {"7", "3", "Sales", STANDIN_ACCESS_PATH, Database(), "", "", ""}));
        ASSERT_TRUE(WaitCommands("FRONTEND_START", ends + 1)) << Log();
        Desktop::WindowHandle window = 0;
        ASSERT_TRUE(WaitUntil([&] { return (window = AccessWindow()) != 0; }));
        if (kill) {
            // A killed program never gets to close its window itself, so the helper has to notice
            // this end without any cooperation from it.
            ASSERT_EQ(::kill(Desktop::WindowProcessId(window), SIGKILL), 0);
        } else {
            ASSERT_TRUE(Desktop::RequestClose(window));
        }
        ASSERT_TRUE(WaitCommands("FRONTEND_END", ++ends)) << Log();
    };
    const auto holdsAProgram = [&] {
        const std::vector<OpenDescriptor> held = descriptors();
        // On Linux the link of a process descriptor reads "anon_inode:[pidfd]", so this tells
        // whether the helper still holds one for a program it started.
        return std::any_of(held.begin(), held.end(), [](const OpenDescriptor& d) { return d.target.ends_with("[pidfd]"); });
    };
    startAndEnd(false);
    // The baseline must wait for this. Taken while the first program's descriptor was still open,
    // it would be one too high and would hide a leak of one.
    ASSERT_TRUE(WaitUntil([&] { return !holdsAProgram(); })) << DescribeDescriptors(descriptors());
    const std::vector<OpenDescriptor> before = descriptors();

    // Six rounds after the baseline, with both kinds of end: a descriptor lost in each round would
    // leave six too many, and one lost only on a kill would leave two.
    for (const bool kill : {false, false, false, true, true, false}) {
        startAndEnd(kill);
        // An ASSERT inside startAndEnd leaves only the lambda, so the loop has to check for itself
        // whether to stop.
        if (HasFatalFailure()) return;
    }
    m_peer.DropLink();
    // The second login shows that the new link is up, so the count that follows includes its
    // socket.
    ASSERT_TRUE(WaitCommands("LOGIN", 2)) << Log();
    // A finished child's descriptor is closed when the helper next turns to its events.
    EXPECT_TRUE(WaitUntil([&] { return descriptors().size() <= before.size(); }, 5s))
        << "before:\n" << DescribeDescriptors(before) << "after:\n" << DescribeDescriptors(descriptors());
}

TEST_F(HelperProcessTest, UpdatedBinaryHandsOverToTheNewExecutable) {
    const std::string script = m_dir / "NewClient";
    // Stands in for the new executable: printf repeats its format for every argument, so the file
    // lists the arguments one per line, in the order received.
    WriteFileText(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (m_dir / "handover.txt") + "\"\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    auto helper = StartHelper();
    ASSERT_TRUE(WaitCommands("LOGIN", 1)) << Log();
    // An unreadable path comes first, because the helper must survive it and still accept the
    // valid update sent afterwards.
    ASSERT_TRUE(m_peer.Send("", "UPDATED_BINARY", {m_dir / "missing"}));
    ASSERT_TRUE(WaitLog("Cannot read \"" + (m_dir / "missing") + "\", not updating")) << Log();
    EXPECT_TRUE(helper->Running());

    ASSERT_TRUE(m_peer.Send("", "UPDATED_BINARY", {script}));
    const auto code = helper->WaitExit(15s);
    ASSERT_TRUE(code.has_value()) << Log();
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(LogHas("Switching to wait mode until update complete"));
    EXPECT_TRUE(LogHas("Client Helper exiting (Unloaded)"));
    // The script is a process of its own and may still be writing after the helper has exited. The
    // shell creates the file empty before printf fills it, so the wait is for content, not for
    // existence.
    ASSERT_TRUE(WaitUntil([&] { return !ReadFileText(m_dir / "handover.txt").empty(); }));
    // The new executable is told which installed program to replace and is given the helper's own
    // argument, so that it can be passed on.
    EXPECT_EQ(ReadFileText(m_dir / "handover.txt"),
              "-update-mode\n" + m_machine.BinDir() + "/QAVClient\n-service_helper\n");
}

TEST_F(HelperProcessTest, TerminateEndsTheHelper) {
    auto helper = StartHelper();
    ASSERT_TRUE(WaitCommands("LOGIN", 1)) << Log();
    // The command to run travels as the first parameter of PASS_THROUGH, and its own data follows
    // it.
    ASSERT_TRUE(m_peer.Send("", "PASS_THROUGH", {"TERMINATE", "Duplicate helper username"}));
    const auto code = helper->WaitExit(15s);
    ASSERT_TRUE(code.has_value()) << Log();
    EXPECT_EQ(*code, 0);
    const std::string log = Log();
    const size_t request = log.find("Terminating on request of service");
    ASSERT_NE(request, std::string::npos) << log;
    // Searching from the position of the request also proves the order: an exit line logged before
    // it would not count.
    EXPECT_NE(log.find("Client Helper exiting (Unloaded)", request), std::string::npos) << log;
}

TEST_F(HelperProcessTest, TheEndOfTheSessionUnloadsTheHelper) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        auto helper = StartHelper();
        // Both rounds share one peer and one log, so the second helper's login is number 2, and
        // its exit line below likewise brings the count to 2.
        ASSERT_TRUE(WaitCommands("LOGIN", signal == SIGTERM ? 1 : 2)) << Log();
        ASSERT_EQ(::kill(helper->Pid(), signal), 0);
        const auto code = helper->WaitExit(15s);
        ASSERT_TRUE(code.has_value()) << Log();
        EXPECT_EQ(*code, 0);
        EXPECT_EQ(Count(Log(), "Client Helper exiting (Session Ending)"), signal == SIGTERM ? 1u : 2u) << Log();
    }
}

TEST_F(HelperProcessTest, WithoutADisplayTheHelperKeepsItsLink) {
    auto helper = StartHelper({{"DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
    ASSERT_TRUE(WaitCommands("LOGIN", 1)) << Log();
    EXPECT_EQ(Count(Log(), "No usable display"), 1u) << Log();
    ASSERT_TRUE(m_peer.Send("", "MSGBOX", {"Hello there"}));
    // With no display to show a box on, the message goes to the log and is answered with OK, so
    // the helper does not hang on it.
    ASSERT_TRUE(WaitLog("[GUI] MsgBox: \"Hello there\": OK")) << Log();
    ASSERT_TRUE(m_peer.Send("", "RESET_ACTIVE_FRONTENDS_STATUS", {}));
    std::this_thread::sleep_for(500ms);  // several polls (50 ms apart) without a display
    EXPECT_TRUE(helper->Running());
    EXPECT_TRUE(m_peer.LinkOpen());
    EXPECT_EQ(m_peer.Links(), 1);
    // Counted again after the pause: the missing display is reported once, not on every poll.
    EXPECT_EQ(Count(Log(), "No usable display"), 1u) << Log();
    EXPECT_EQ(Log().find("Error"), std::string::npos) << Log();
}

// Without the tools module every poll that finds an Access window fails: the
// error is logged once (no dialog holds the helper), its repeats are summed up
// when the polls succeed again.
TEST_F(HelperProcessTest, ARepeatingPollErrorIsLoggedOnceAndSummedUp) {
    std::filesystem::remove(m_machine.BinDir() + "/libTessalyTools.so");
    StandIn access(m_dir, "own", {"/data/own.mdb"});
    ASSERT_NE(access.WaitMainWindow(), 0u);
    auto helper = StartHelper({{"TESSALY_AUTO_ANSWER", ""}});
    ASSERT_TRUE(WaitLog("from frmClientHelper.CheckForAccessWindows")) << Log();
    // If each poll logged its failure, about twelve entries would stand in the log by the count
    // below, not one.
    std::this_thread::sleep_for(600ms);  // a dozen polls, 50 ms apart
    // An unknown command serves as a probe: its log line shows that the helper still handles
    // messages while its polls keep failing.
    ASSERT_TRUE(m_peer.Send("", "WHATEVER", {}));
    ASSERT_TRUE(WaitLog("Unknown server message: WHATEVER")) << Log();
    EXPECT_EQ(Count(Log(), "Error 0x0000005B from frmClientHelper.CheckForAccessWindows"), 1u) << Log();

    // With the window gone the polls have nothing left to fail on, and the first success writes
    // the summary of the repeats.
    ASSERT_TRUE(Desktop::RequestClose(access.WaitMainWindow()));
    ASSERT_TRUE(WaitLog("The last poll error came again ")) << Log();
    EXPECT_EQ(Count(Log(), "Error 0x0000005B from frmClientHelper.CheckForAccessWindows"), 1u) << Log();
    EXPECT_TRUE(helper->Running());
}

// A listener of another user on the local port: it is refused before the
// helper sends anything, and the helper tries again later.
TEST_F(HelperProcessTest, AListenerOfAnotherUidReceivesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another uid";
    int report[2];
    // The child reports through this pipe in int32_t values: first the port it listens on, then
    // for each connection the number of bytes it received.
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit or the final SIGKILL, so it never runs the destructors
    // of the fixture it shares a copy of.
    if (child == 0) {
        ::close(report[0]);
        const gid_t nobody = 65534;
        // The order matters: groups first, then the group id, and the user id last, since giving
        // up root also gives up the right to change the other two. The socket is opened afterwards
        // and so belongs to uid 65534.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(3);
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, which lets the kernel choose a free one; getsockname then reads
        // back which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ::_exit(4);
        const int32_t port = ntohs(address.sin_port);
        if (::write(report[1], &port, sizeof port) != sizeof port) ::_exit(5);
        for (;;) {
            const int conn = ::accept(listener, nullptr, nullptr);
            if (conn < 0) ::_exit(6);
            int32_t received = 0;
            char buffer[4096];
            // read returns 0 once the helper has closed its side, so received is the total for the
            // whole connection.
            for (ssize_t n; (n = ::read(conn, buffer, sizeof buffer)) > 0;) received += static_cast<int32_t>(n);
            ::close(conn);
            if (::write(report[1], &received, sizeof received) != sizeof received) ::_exit(7);
        }
    }
    ::close(report[1]);
    int32_t port = 0;
    // The parent has closed its writing end, so if the child dies during its setup this read
    // returns 0 and the assertion fails, where it would otherwise block for good.
    ASSERT_EQ(::read(report[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    auto helper = StartHelper({}, port);
    // Two attempts, each refused; every one of them ends without a byte.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The poll limits the wait for each attempt to 15 seconds; the plain read after it would
        // block without end if the helper never connected.
        pollfd p{report[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 15000), 1) << Log();
        int32_t received = -1;
        ASSERT_EQ(::read(report[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
        EXPECT_EQ(received, 0);
    }
    EXPECT_TRUE(LogHas("Refusing the local link: the listener on port " + std::to_string(port) +
                       " belongs to uid 65534, the client service runs as uid 0"))
        << Log();
    EXPECT_TRUE(helper->Running());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(report[0]);
}

}  // namespace
