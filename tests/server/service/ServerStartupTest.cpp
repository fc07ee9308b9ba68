// QAVServer as a process: the opening lines, the debug marker, the switch
// table and its outcomes.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "support/ControlPanelRun.h"
#include "support/ProgramRun.h"
#include "support/TestProcess.h"

namespace {
std::vector<std::string> Messages(const std::string& log) {
    std::vector<std::string> messages;
    for (const auto& line : LogLines(log)) messages.push_back(LogMessageOf(line));
    return messages;
}

bool HasMessage(const std::string& log, const std::string& message) {
    const auto messages = Messages(log);
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

int CountPrefix(const std::string& log, const std::string& prefix) {
    int count = 0;
    for (const auto& message : Messages(log))
        if (message.rfind(prefix, 0) == 0) ++count;
    return count;
}
}  // namespace

TEST(ServerStartup, OpeningLinesDebugMarkerAndControlPanel) {
    ProgramMachine machine;
    const ControlPanelRun run = RunControlPanelUntilStarted(machine, {"foo-DEBUG"});
    EXPECT_TRUE(run.Started) << machine.Log("QAVServer");
    EXPECT_TRUE(run.Closing) << machine.Log("QAVServer");
    EXPECT_EQ(run.ExitCode, 0);
    const auto lines = LogLines(machine.Log("QAVServer"));
    ASSERT_GE(lines.size(), 6u);
    const std::string pid = LogTagOf(lines[0]).substr(8);  // "[Server " + pid + "]"
    // The opening lines carry no role.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(LogTagOf(lines[i]), "[Server " + pid) << lines[i];
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[Server \d+\] .*)")));
    EXPECT_EQ(LogMessageOf(lines[0]), "1.0.0 starting (" + machine.BinDir() + "/QAVServer)");
    EXPECT_EQ(LogMessageOf(lines[1]), "Command line parameters: foo-DEBUG");
    EXPECT_TRUE(std::regex_match(LogMessageOf(lines[2]), std::regex(R"(Running as user: [A-Z0-9_-]{1,15}\\.+)")))
        << lines[2];
    EXPECT_EQ(LogMessageOf(lines[3]).rfind("Operating system: Linux ", 0), 0u) << lines[3];
    // "foo" is no switch (it has no dash): the interactive role, the control
    // panel (after the tools check's lines).
    const auto panel = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return LogMessageOf(l) == "Server Control Panel starting"; });
    ASSERT_NE(panel, lines.end());
    EXPECT_EQ(LogTagOf(*panel), "[Server Control Panel " + pid);
}

TEST(ServerStartup, EmptyCommandLineLogsNothingAfterTheLabel) {
    ProgramMachine machine;
    const ControlPanelRun run = RunControlPanelUntilStarted(machine, {});
    EXPECT_TRUE(run.Started && run.Closing) << machine.Log("QAVServer");
    EXPECT_EQ(run.ExitCode, 0);
    const auto lines = LogLines(machine.Log("QAVServer"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(LogMessageOf(lines[1]), "Command line parameters: ");
    EXPECT_TRUE(HasMessage(machine.Log("QAVServer"), "Server Control Panel starting"));
}

// Every switch of the table, its "/" forms, and lines that must match nothing.
TEST(ServerStartup, SwitchTable) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;  // a message the log must hold
        bool controlPanel;     // the interactive role started
        int exitCode;          // 1 when the switch's operation failed (nothing is installed here)
    };
    const std::vector<Case> cases = {
        {{"-deploy"}, "Terminating", false, 0},
        {{"-install-silent"}, "Terminating", false, 0},
        {{"/install-silent"}, "Terminating", false, 0},
        {{"-uninstall-silent"}, "Terminating", false, 1},
        {{"-remove-silent"}, "Terminating", false, 1},
        {{"/uninstall-silent"}, "Terminating", false, 1},
        {{"/remove-silent"}, "Terminating", false, 1},
        {{"-uninstall"}, "[GUI] MsgBox: \"Service is not installed\": OK", false, 1},
        {{"-remove"}, "[GUI] MsgBox: \"Service is not installed\": OK", false, 1},
        {{"/uninstall"}, "[GUI] MsgBox: \"Service is not installed\": OK", false, 1},
        {{"/remove"}, "[GUI] MsgBox: \"Service is not installed\": OK", false, 1},
        {{"-update-mode", "/nowhere/QAVServer", "-service_mode"}, "", false, 0},
        // A dash that starts no switch of the program (switches are case
        // sensitive, and a blank stays in front of "-debug") lists the
        // switches and touches nothing; a line without a dash is the panel's.
        {{"-SERVICE_MODE"}, "", false, 2},
        {{"-service_mode", "-debug"}, "", false, 2},
        {{"-Install"}, "", false, 2},
        {{"install"}, "Server Control Panel starting", true, 0},
    };
    for (const auto& c : cases) {
        ProgramMachine machine;
        const std::string label = c.args.front() + (c.args.size() > 1 ? " ..." : "");
        if (c.controlPanel) {
            // The window stays until it is closed: the end of the session closes it.
            const ControlPanelRun run = RunControlPanelUntilStarted(machine, c.args);
            EXPECT_TRUE(run.Started && run.Closing) << label << "\n" << machine.Log("QAVServer");
            EXPECT_EQ(run.ExitCode, c.exitCode) << label;
        } else {
            const ProgramResult result = machine.Run("QAVServer", c.args);
            EXPECT_EQ(result.ExitCode, c.exitCode) << label << "\n" << result.Stderr;
        }
        const std::string log = machine.Log("QAVServer");
        if (!c.expected.empty()) {
            EXPECT_TRUE(HasMessage(log, c.expected)) << label << "\n" << log;
        }
        EXPECT_EQ(HasMessage(log, "Server Control Panel starting"), c.controlPanel) << label << "\n" << log;
    }
}

TEST(ServerStartup, ControlSwitchesShowTheirOutcome) {
    struct Case {
        std::string arg;
        std::vector<std::string> prefixes;  // the outcome box, one of these
        int exitCode;                       // 0 when the operation succeeded, else 1
    };
    const std::vector<Case> cases = {
        {"-install", {"[GUI] MsgBox: \"Service Installed\": OK"}, 0},
        {"/install", {"[GUI] MsgBox: \"Service Installed\": OK"}, 0},
        {"-start", {"[GUI] MsgBox: \"Error starting service: "}, 1},
        {"/start", {"[GUI] MsgBox: \"Error starting service: "}, 1},
        {"-stop", {"[GUI] MsgBox: \"Error stopping service: "}, 1},
        {"/stop", {"[GUI] MsgBox: \"Error stopping service: "}, 1},
    };
    for (const auto& c : cases) {
        ProgramMachine machine;
        const ProgramResult result = machine.Run("QAVServer", {c.arg});
        const std::string log = machine.Log("QAVServer");
        EXPECT_EQ(result.ExitCode, c.exitCode) << c.arg;
        int boxes = 0;
        for (const auto& prefix : c.prefixes) boxes += CountPrefix(log, prefix);
        EXPECT_EQ(boxes, 1) << c.arg << "\n" << log;
        // Unattended: the prompt went to standard error, nothing blocked.
        EXPECT_NE(result.Stderr.find("Access Tessaly Server: "), std::string::npos) << c.arg;
    }
}

// The service role runs until its stop event; the debug marker in any case
// still starts it.
TEST(ServerStartup, ServiceModeStartsTheServiceRoleWithItsWarning) {
    for (const std::string arg : {"-service_mode", "-service_mode-debug", "-service_mode-DeBuG"}) {
        ProgramMachine machine;
        const auto process = machine.Start("QAVServer", {arg});
        ASSERT_TRUE(process->Started());
        ASSERT_TRUE(WaitUntil([&] { return machine.ServicePid("QAVServer") == process->Pid(); })) << arg;
        EXPECT_TRUE(machine.StopService("QAVServer")) << arg;
        EXPECT_EQ(process->WaitExit(std::chrono::seconds(10)), 0) << arg;
        const std::string log = machine.Log("QAVServer");
        EXPECT_TRUE(HasMessage(log, "Server Service starting")) << arg << "\n" << log;
        EXPECT_FALSE(HasMessage(log, "Server Control Panel starting")) << arg;
        bool warned = false;
        for (const auto& line : LogLines(log)) {
            if (LogMessageOf(line) == "Warning: Service is not installed") {
                warned = true;
                EXPECT_EQ(LogTagOf(line), "[Server Service " + std::to_string(process->Pid()) + "]") << line;
            }
        }
        EXPECT_TRUE(warned) << arg;
    }
}

TEST(ServerStartup, SilentSwitchesTerminateWithoutRoleAndShowNoBox) {
    ProgramMachine machine;
    const ProgramResult result = machine.Run("QAVServer", {"-uninstall-silent"});
    EXPECT_EQ(result.ExitCode, 1);  // there was nothing to remove
    const std::string log = machine.Log("QAVServer");
    EXPECT_EQ(CountPrefix(log, "[GUI] MsgBox"), 0);
    for (const auto& line : LogLines(log))
        if (LogMessageOf(line) == "Terminating") {
            EXPECT_EQ(LogTagOf(line).find("Service"), std::string::npos);
        }
}
