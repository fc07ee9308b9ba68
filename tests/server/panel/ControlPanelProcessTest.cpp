// The control panel as the program runs it: the first start makes the
// repository from the template beside the program, the end of the session
// closes the window in order, a repository that cannot be opened at all ends
// the program with exit code 1, and on a real display with a window manager
// Escape closes the window.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "GlobalsServerRepository.h"
#include "RealDisplayPanelFixture.h"
#include "support/ChildProcess.h"
#include "support/ControlPanelRun.h"
#include "support/FileText.h"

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

using ControlPanelOnADisplay = RealDisplayPanelFixture;

TEST_F(ControlPanelOnADisplay, EscapeClosesTheWindow) {
    StartFocusedPanel();
    ASSERT_EQ(RunChild({"/usr/bin/xdotool", "key", "Escape"}).ExitCode, 0);
    ExpectClosedInOrder();
}
