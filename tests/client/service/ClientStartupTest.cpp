// QAVClient as a process: the choice among its interactive roles.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "WorkstationPeer.h"
#include "support/ProgramRun.h"
#include "support/TestProcess.h"

namespace {
// Starts the real client program with different command lines and tells from its log which role it
// took. Each run gets a machine of its own, so a message found in the log belongs to that run. The
// log is split into tag and message: the message shows what happened, the tag which role wrote it.
// Roles that stay running are first awaited through their log line or registered process id, and
// only then examined or stopped.
struct Line {
    std::string tag;
    std::string message;
};

std::vector<Line> Lines(const std::string& log) {
    std::vector<Line> lines;
    for (const auto& line : LogLines(log)) lines.push_back({LogTagOf(line), LogMessageOf(line)});
    return lines;
}

// Returns the first line whose message matches exactly, or null. The pointer leads into the given
// vector, so with a temporary vector it may only be compared with null within the same expression;
// to read the tag, keep the vector in a variable.
const Line* Find(const std::vector<Line>& lines, const std::string& message) {
    for (const auto& line : lines)
        if (line.message == message) return &line;
    return nullptr;
}

// Runs the client window with no service to talk to: it opens, and the end of
// the session (SIGTERM) unloads it and ends the process.
int RunClientWindow(const ProgramMachine& machine, const std::vector<std::string>& args) {
    // A port that was just free has no service behind it, which brings about the message awaited
    // below.
    auto window = machine.Start("QAVClient", args, {{"TESSALY_LOCAL_PORT", std::to_string(Probe::FreePort())}});
    // The signal must not be sent before this message: the window has to be up for its unloading
    // to be tested. EXPECT is used because ASSERT cannot leave a function that returns a value.
    EXPECT_TRUE(WaitUntil([&] { return machine.Log("QAVClient").find("Server is disconnected") != std::string::npos; }))
        << machine.Log("QAVClient");
    ::kill(window->Pid(), SIGTERM);
    const std::optional<int> code = window->WaitExit(std::chrono::seconds(15));
    EXPECT_NE(Find(Lines(machine.Log("QAVClient")), "Client UI exiting (Session Ending)"), nullptr)
        << machine.Log("QAVClient");
    // -1 stands for a window that did not end in time, so it cannot pass for exit code 0.
    return code.value_or(-1);
}
}  // namespace

TEST(ClientStartup, HelperRole) {
    // The debug ending is accepted in either letter case and does not change the role.
    for (const char* marker : {"-service_helper", "-service_helper-debug", "-service_helper-DEBUG"}) {
        ProgramMachine machine;
        // The helper stays and keeps trying its link (here to a port where nothing listens).
        auto helper = machine.Start("QAVClient", {marker}, {{"TESSALY_LOCAL_PORT", "1"}});
        ASSERT_TRUE(WaitUntil([&] { return Find(Lines(machine.Log("QAVClient")), "Client Helper starting") != nullptr; }))
            << machine.Log("QAVClient");
        const auto lines = Lines(machine.Log("QAVClient"));
        // Only the start of the tag is compared; the process id follows the role name.
        EXPECT_EQ(Find(lines, "Client Helper starting")->tag.rfind("[Client Helper ", 0), 0u);
        EXPECT_TRUE(helper->Running());
    }
}

TEST(ClientStartup, UnrecognisedLineOpensTheClientWindowWithAWarning) {
    ProgramMachine machine;
    EXPECT_EQ(RunClientWindow(machine, {"foo-DEBUG"}), 0);
    const auto lines = Lines(machine.Log("QAVClient"));
    ASSERT_NE(Find(lines, "Client UI starting"), nullptr);
    // The debug marker is cut before the rest reaches the role.
    const Line* warning = Find(lines, "Warning: Unrecognized command line parameter: foo");
    ASSERT_NE(warning, nullptr) << machine.Log("QAVClient");
    // The warning carries the window role's tag, so it was written after the role had been chosen.
    EXPECT_EQ(warning->tag.rfind("[Client UI ", 0), 0u);
}

TEST(ClientStartup, EmptyLineOpensTheClientWindowWithoutWarning) {
    ProgramMachine machine;
    EXPECT_EQ(RunClientWindow(machine, {}), 0);
    const std::string log = machine.Log("QAVClient");
    EXPECT_NE(Find(Lines(log), "Client UI starting"), nullptr);
    EXPECT_EQ(log.find("Warning: Unrecognized"), std::string::npos);
}

TEST(ClientStartup, LauncherChecksItsParameters) {
    struct Case {
        std::vector<std::string> args;
        bool invalid;
    };
    // The number must be above zero and the name must be present: "0", "x" and a missing name are
    // refused.
    const std::vector<Case> cases = {
        {{"-start_frontend", "5", "My App"}, false},  // a name with a blank arrives as one parameter
        {{"-start_frontend", "12", "A b"}, false},
        {{"-start_frontend", "0", "My App"}, true},
        {{"-start_frontend", "x", "My App"}, true},
        {{"-start_frontend", "5"}, true},
    };
    for (const auto& c : cases) {
        ProgramMachine machine;
        const ProgramResult result = machine.Run("QAVClient", c.args);
        // The exit code is 0 for refused parameters too, so only the message tells the cases
        // apart.
        EXPECT_EQ(result.ExitCode, 0);
        const auto lines = Lines(machine.Log("QAVClient"));
        EXPECT_NE(Find(lines, "Client UI starting in launch frontend mode"), nullptr);
        // The message box appears in the log and its text on stderr; both must agree with the
        // expected outcome.
        const Line* box = Find(lines, "[GUI] MsgBox: \"Invalid command line parameters\": OK");
        EXPECT_EQ(box != nullptr, c.invalid) << c.args.size() << " " << c.args[1];
        EXPECT_EQ(result.Stderr.find("Invalid command line parameters") != std::string::npos, c.invalid);
    }
    ProgramMachine machine;
    machine.Run("QAVClient", {"-start_frontend", "5", "My App"});
    // The logged line puts quotes around a parameter that contains a blank, so the name can still
    // be told from two parameters.
    EXPECT_NE(machine.Log("QAVClient").find("Command line parameters: -start_frontend 5 \"My App\""),
              std::string::npos);
}

// The service role runs until its stop event.
TEST(ClientStartup, ServiceRole) {
    ProgramMachine machine;
    const auto process = machine.Start("QAVClient", {"-service_mode"});
    ASSERT_TRUE(process->Started());
    // The stop goes by service name, so the process must first be registered under it; an earlier
    // request could find nothing to stop.
    ASSERT_TRUE(WaitUntil([&] { return machine.ServicePid("QAVClient") == process->Pid(); }));
    EXPECT_TRUE(machine.StopService("QAVClient"));
    EXPECT_EQ(process->WaitExit(std::chrono::seconds(10)), 0);
    const auto lines = Lines(machine.Log("QAVClient"));
    const Line* start = Find(lines, "Client Service starting");
    ASSERT_NE(start, nullptr);
    // Here the whole tag is compared, with the id of the process started above.
    EXPECT_EQ(start->tag, "[Client Service " + std::to_string(process->Pid()) + "]");
}
