// The launcher as a program (offscreen, boxes answering themselves): the
// command line comes from a frontend's shortcut, parsed by the desktop-entry
// rules, and runs with the test's own environment against a scripted local
// service. Its road to the end and its failures, each one box and the end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "e2e/LauncherShortcut.h"
#include "support/FileText.h"
#include "support/LocalServicePeer.h"
#include "support/ProgramRun.h"
#include "support/TestProcess.h"

namespace {
using namespace std::chrono_literals;

constexpr const char* kName = "My App";
constexpr const char* kAdvice =
    "Try restarting your computer and contact your system adminstrator if the problem persists.";

std::string UnableToStart() { return std::string("Unable to start ") + kName + ".\r\n\r\n" + kAdvice; }

// A port on which nothing listens.
int ClosedPort() {
    LocalServicePeer probe;
    return probe.Port();
}

// One launcher run on a machine of its own.
class Launch {
public:
    Launch() {
        std::filesystem::create_directories(m_machine.Root() + "/run/access-tessaly");
        WriteFileText(PidFile(), "1\n");
    }
    std::string PidFile() const { return m_machine.Root() + "/run/access-tessaly/QAVClient.pid"; }
    LocalServicePeer& Peer() { return m_peer; }
    const ProgramMachine& Machine() const { return m_machine; }

    // Starts the shortcut's command; the result comes with Wait().
    void Start(const std::string& timeScale = "0.2", int port = 0, std::map<std::string, std::string> env = {}) {
        const std::vector<std::string> argv =
            LauncherShortcutCommand(m_machine.BinDir() + "/QAVClient", m_machine.Root() + "/home/Desktop", 5, kName);
        ASSERT_EQ(argv.size(), 4u);
        ASSERT_EQ(argv[0], m_machine.BinDir() + "/QAVClient");
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
                  (std::vector<std::string>{"-start_frontend", "5", kName}));
        env["TESSALY_LOCAL_PORT"] = std::to_string(port != 0 ? port : m_peer.Port());
        env["TESSALY_TIME_SCALE"] = timeScale;
        m_result = std::async(std::launch::async, [this, argv, env] {
            return m_machine.Run("QAVClient", std::vector<std::string>(argv.begin() + 1, argv.end()), env);
        });
    }
    bool LoggedIn() {
        return WaitUntil([&] { return !m_peer.Commands("LOGIN").empty(); });
    }
    void Send(const std::string& command, const std::vector<std::string>& params = {}) {
        EXPECT_TRUE(m_peer.Send("", command, params)) << command;
    }
    // The launcher's end (it ends by itself in every case here).
    ProgramResult Wait() {
        if (m_result.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the launcher did not end";
            return {};
        }
        return m_result.get();
    }
    std::vector<std::string> LogMessages() const {
        std::vector<std::string> messages;
        for (const std::string& line : LogLines(m_machine.Log("QAVClient"))) messages.push_back(LogMessageOf(line));
        return messages;
    }
    // The logged boxes: prompt and answer ("[GUI] MsgBox: \"<prompt>\": <button>",
    // the prompt's line breaks included).
    std::vector<std::string> Boxes() const {
        static const std::string marker = "] [GUI] MsgBox: ";
        const std::string log = m_machine.Log("QAVClient");
        std::vector<std::string> boxes;
        for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
            const size_t start = at + 2;
            const size_t end = log.find("\": ", start);
            const size_t lineEnd = end == std::string::npos ? std::string::npos : log.find("\r\n", end);
            boxes.push_back(log.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start));
        }
        return boxes;
    }

private:
    ProgramMachine m_machine;
    LocalServicePeer m_peer;
    std::future<ProgramResult> m_result;
};

// An X display name that no server of this machine answers to.
std::string DisplayWithoutServer() {
    int number = 4000 + static_cast<int>(::getpid() % 1000);
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    return ":" + std::to_string(number);
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
}  // namespace

TEST(LauncherProcess, FromTheShortcutToTheEnd) {
    Launch launch;
    launch.Start();
    ASSERT_TRUE(launch.LoggedIn());
    const auto hello = launch.Peer().Commands("HELLO");
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_EQ(hello[0].Params[0], "QAV");
    EXPECT_EQ(hello[0].Params[1], "UI");
    EXPECT_EQ(launch.Peer().Commands("LOGIN")[0].Params.size(), 4u);

    launch.Send("FRONTEND_LIST_BEGIN");
    launch.Send("FRONTEND_ENTRY", {"5", "VM\\u", kName, "/f/", "a.mdb", "", "7", "1.0.0", "", "", ""});
    launch.Send("SERVER_AVAILABLE", {"1"});
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(launch.Peer().Commands("START_FRONTEND").empty());
    launch.Send("FRONTEND_LIST_END");
    ASSERT_TRUE(WaitUntil([&] { return !launch.Peer().Commands("START_FRONTEND").empty(); }));
    EXPECT_EQ(launch.Peer().Commands("START_FRONTEND")[0].Params, (std::vector<std::string>{"5", kName}));
    launch.Send("START_FRONTEND_DONE");

    const ProgramResult result = launch.Wait();
    EXPECT_EQ(result.ExitCode, 0);
    const auto log = launch.LogMessages();
    for (const char* line : {"Client UI starting in launch frontend mode", "Connecting to server",
                             "Connection Established", "Time to go, waiting for safe time to quit..",
                             "Our work here is done."})
        EXPECT_TRUE(Has(log, line)) << line << "\n" << launch.Machine().Log("QAVClient");
    EXPECT_TRUE(launch.Boxes().empty());
    EXPECT_EQ(launch.Peer().Commands("START_FRONTEND").size(), 1u);
}

// Every failure: one critical box titled with the frontend's name, then the end.
TEST(LauncherProcess, FailuresEndInOneBoxTitledWithTheName) {
    struct Case {
        const char* name;
        std::function<void(Launch&)> act;  // after the start
        std::string message;
        std::string code;
        std::string timeScale = "0.2";
        std::function<void(Launch&)> prepare = {};  // before the start
        int port = 0;
    };
    const auto afterLogin = [](std::function<void(Launch&)> then) {
        return [then](Launch& launch) {
            ASSERT_TRUE(launch.LoggedIn());
            then(launch);
        };
    };
    const std::vector<Case> cases = {
        {"no service", {}, UnableToStart(), "Service Unavailable", "0.2", {}, ClosedPort()},
        {"link lost", afterLogin([](Launch& l) { l.Peer().DropLink(); }), UnableToStart(), "Service Failure"},
        {"nothing within the time limit", afterLogin([](Launch&) {}), kAdvice, "Service Timeout", "0.05"},
        {"server gone while waiting",
         afterLogin([](Launch& l) {
             l.Send("SERVER_AVAILABLE", {"1"});
             l.Send("SERVER_AVAILABLE", {"0"});
         }),
         "Server no longer available. Please try again shortly.", ""},
        {"no pid file of the service", {}, UnableToStart(), "Service Unavailable", "0.2",
         [](Launch& l) { std::filesystem::remove(l.PidFile()); }},
        {"a listener of another uid", {}, UnableToStart(), "Service Unavailable", "0.2",
         [](Launch& l) { ASSERT_EQ(::chown(l.PidFile().c_str(), 65534, 65534), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "a listener of another uid" && ::geteuid() != 0) {
            std::cout << "[  SKIPPED ] " << c.name << ": needs root to give the pid file to another uid\n";
            continue;
        }
        Launch launch;
        if (c.prepare) c.prepare(launch);
        launch.Start(c.timeScale, c.port);
        if (c.act) c.act(launch);
        const ProgramResult result = launch.Wait();
        EXPECT_EQ(result.ExitCode, 0);
        const std::string text = c.code.empty() ? c.message : c.message + "\r\n\r\nError code: " + c.code;
        EXPECT_EQ(launch.Boxes(), std::vector<std::string>{"[GUI] MsgBox: \"" + text + "\": OK"})
            << launch.Machine().Log("QAVClient");
        // The box's title and text as the unattended box writes them.
        EXPECT_NE(result.Stderr.find(std::string(kName) + ": " + text + "\n"), std::string::npos) << result.Stderr;
        if (c.code.empty()) {
            EXPECT_EQ(result.Stderr.find("Error code: "), std::string::npos);
        }
        if (std::string(c.name).find("listener") != std::string::npos ||
            std::string(c.name).find("pid file") != std::string::npos) {
            // The program on the port is told nothing.
            EXPECT_TRUE(launch.Peer().Messages().empty());
        }
    }
}

TEST(LauncherProcess, AServerThatWasNeverAvailableIsNoFailure) {
    Launch launch;
    launch.Start();
    ASSERT_TRUE(launch.LoggedIn());
    launch.Send("SERVER_AVAILABLE", {"0"});
    launch.Send("SERVER_AVAILABLE", {"0"});
    launch.Send("FRONTEND_LIST_BEGIN");
    launch.Send("FRONTEND_LIST_END");
    ASSERT_TRUE(WaitUntil([&] { return !launch.Peer().Commands("START_FRONTEND").empty(); }));
    launch.Send("START_FRONTEND_DONE");
    EXPECT_EQ(launch.Wait().ExitCode, 0);
    EXPECT_TRUE(launch.Boxes().empty());
    EXPECT_TRUE(Has(launch.LogMessages(), "Our work here is done."));
}

// The greeting, the login and, once the service has sent the user's list, the
// request to start leave before the launcher opens the display: with none to
// open, the service has still been asked when the launcher ends. What came
// before the list's end is handled as ever, and the start is asked once.
TEST(LauncherProcess, AsksForTheStartBeforeTheDisplayIsOpened) {
    const std::string answer = LocalServicePeer::Frame("", "SERVER_AVAILABLE", {"1"}) +
                               LocalServicePeer::Frame("", "FRONTEND_LIST_BEGIN", {}) +
                               LocalServicePeer::Frame("", "FRONTEND_LIST_END", {});
    {
        SCOPED_TRACE("no display");
        Launch launch;
        launch.Peer().SendOnAccept(answer);
        launch.Start("0.2", 0, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", DisplayWithoutServer()}, {"WAYLAND_DISPLAY", ""}});
        const ProgramResult result = launch.Wait();
        EXPECT_EQ(result.ExitCode, 1);
        EXPECT_NE(result.Stderr.find("No usable display"), std::string::npos) << result.Stderr;
        // The launcher may end before the peer has read what it sent last.
        ASSERT_TRUE(WaitUntil([&] { return !launch.Peer().Commands("START_FRONTEND").empty(); }))
            << launch.Machine().Log("QAVClient");
        EXPECT_EQ(launch.Peer().Commands("HELLO").size(), 1u);
        EXPECT_EQ(launch.Peer().Commands("LOGIN").size(), 1u);
        ASSERT_EQ(launch.Peer().Commands("START_FRONTEND").size(), 1u);
        EXPECT_EQ(launch.Peer().Commands("START_FRONTEND")[0].Params, (std::vector<std::string>{"5", kName}));
    }
    {
        SCOPED_TRACE("to the end");
        Launch launch;
        launch.Peer().SendOnAccept(answer);
        launch.Start();
        ASSERT_TRUE(WaitUntil([&] { return !launch.Peer().Commands("START_FRONTEND").empty(); }));
        // The server was said to be there: its loss is the failure it always was.
        launch.Send("SERVER_AVAILABLE", {"0"});
        const ProgramResult result = launch.Wait();
        EXPECT_EQ(result.ExitCode, 0);
        EXPECT_EQ(launch.Boxes(),
                  std::vector<std::string>{"[GUI] MsgBox: \"Server no longer available. Please try again shortly.\": OK"})
            << launch.Machine().Log("QAVClient");
        EXPECT_EQ(launch.Peer().Commands("START_FRONTEND").size(), 1u);
        EXPECT_EQ(launch.Peer().Links(), 1);
    }
}

// The service's box and the end when it closes.
TEST(LauncherProcess, ServiceBoxThenTheEnd) {
    Launch launch;
    launch.Start();
    ASSERT_TRUE(launch.LoggedIn());
    launch.Send("MSGBOX", {"The application is temporarily unavailable.", kName, "16"});
    const ProgramResult result = launch.Wait();
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(launch.Boxes(),
              std::vector<std::string>{"[GUI] MsgBox: \"The application is temporarily unavailable.\": OK"});
    EXPECT_NE(result.Stderr.find(std::string(kName) + ": The application is temporarily unavailable.\n"),
              std::string::npos);
}
