// The control panel as the program runs it: the first start makes the
// repository from the template beside the program, the end of the session
// closes the window in order, a repository that cannot be opened at all ends
// the program with exit code 1, and on a real display with a window manager
// Escape closes the window.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "GlobalsServerRepository.h"
#include "support/ChildProcess.h"
#include "support/ControlPanelRun.h"
#include "support/FileText.h"
#include "support/XvfbServer.h"

namespace fs = std::filesystem;

namespace {
// Writes the machine setting "Repository Path" of the machine's own root.
void SetMachineRepositoryPath(const ProgramMachine& machine, const std::string& folder) {
    const char* former = std::getenv("TESSALY_ROOT");
    const std::string keep = former ? former : "";
    ::setenv("TESSALY_ROOT", machine.Root().c_str(), 1);
    GlobalsServer::SetRepositoryPath(folder);
    if (former)
        ::setenv("TESSALY_ROOT", keep.c_str(), 1);
    else
        ::unsetenv("TESSALY_ROOT");
}
}  // namespace

TEST(ControlPanelProcess, FirstStartMakesTheRepositoryAndTheSessionsEndClosesTheWindow) {
    for (const int endSignal : {SIGTERM, SIGHUP}) {
        ProgramMachine machine;
        const ControlPanelRun run = RunControlPanelUntilStarted(machine, {}, {}, endSignal);
        const std::string log = machine.Log("QAVServer");
        EXPECT_TRUE(run.Started) << endSignal << "\n" << log;
        EXPECT_TRUE(run.Closing) << endSignal << "\n" << log;
        EXPECT_EQ(run.ExitCode, 0) << endSignal;
        EXPECT_TRUE(LogHasMessage(log, "Database does not exist, copying from template")) << log;
        EXPECT_TRUE(fs::exists(machine.BinDir() + "/Frontends/Frontends.mdb"));
    }
}

TEST(ControlPanelProcess, ARepositoryThatCannotBeOpenedEndsTheProgramWithExitCode1) {
    ProgramMachine machine;
    const std::string plainFile = machine.Root() + "/plain-file";
    WriteFileText(plainFile, "not a folder");
    SetMachineRepositoryPath(machine, plainFile + "/repository/");
    const ProgramResult result = machine.Run("QAVServer", {});
    const std::string log = machine.Log("QAVServer");
    EXPECT_EQ(result.ExitCode, 1) << log;
    EXPECT_TRUE(LogHasMessage(log, "Server Control Panel starting")) << log;
    EXPECT_FALSE(LogHasMessage(log, "Control Panel Started")) << log;
    EXPECT_NE(log.find("Globals.InitializeDatabase"), std::string::npos) << log;  // the error's report
}

TEST(ControlPanelProcess, EscapeClosesTheWindowOnARealDisplay) {
    if (::access("/usr/bin/openbox", X_OK) != 0 || ::access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "needs openbox and xdotool (scripts/install-deps)";
    XvfbServer display;
    ASSERT_TRUE(display.Ok()) << display.Error();
    TestProcess windowManager("/usr/bin/openbox", {});
    ASSERT_TRUE(WaitUntil([] {
        return RunChild({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).Output.find("window id") !=
               std::string::npos;
    }));
    ProgramMachine machine;
    const auto panel = machine.Start("QAVServer", {}, {{"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(panel->Started());
    const ChildResult found = RunChild({"/usr/bin/timeout", "60", "/usr/bin/xdotool", "search", "--sync", "--name",
                                        "Access Tessaly Control Panel"});
    ASSERT_EQ(found.ExitCode, 0) << machine.Log("QAVServer");
    const std::string window = found.Output.substr(0, found.Output.find('\n'));
    ASSERT_EQ(RunChild({"/usr/bin/timeout", "30", "/usr/bin/xdotool", "windowfocus", "--sync", window}).ExitCode, 0);
    ASSERT_TRUE(WaitUntil([&] { return LogHasMessage(machine.Log("QAVServer"), "Done"); }, std::chrono::seconds(30)));
    ASSERT_EQ(RunChild({"/usr/bin/xdotool", "key", "Escape"}).ExitCode, 0);
    EXPECT_EQ(panel->WaitExit(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(LogHasMessage(machine.Log("QAVServer"), "Control Panel closing")) << machine.Log("QAVServer");
}
