// The control panel as the program runs it: the first start makes the
// repository from the template beside the program, the end of the session
// closes the window in order, a repository that cannot be opened at all or
// that is lost ends the program with exit code 1, and on a real display with a window manager
// Escape closes the window.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    EXPECT_NE(log.find("The repository folder \"" + plainFile + "/repository/\" is not used: \"" + plainFile +
                       "\" is no folder"),
              std::string::npos)
        << log;
}

// A repository that was there before and is missing now is not replaced by
// an empty one: the panel says where it was last seen and ends with exit code 1.
TEST(ControlPanelProcess, ALostRepositoryIsRefusedWithExitCode1) {
    ProgramMachine machine;
    ASSERT_TRUE(RunControlPanelUntilStarted(machine, {}).Closing) << machine.Log("QAVServer");
    fs::rename(machine.BinDir() + "/Frontends", machine.Root() + "/Frontends-elsewhere");
    const ProgramResult result = machine.Run("QAVServer", {});
    EXPECT_EQ(result.ExitCode, 1) << result.Stderr;
    EXPECT_NE(result.Stderr.find("No new repository is made in its place"), std::string::npos) << result.Stderr;
    EXPECT_FALSE(fs::exists(machine.BinDir() + "/Frontends/Frontends.mdb"));
}

// Root started the panel with an ordinary user's environment: Qt is not
// pointed at that user's plugin folder, the help's links do not run the
// user's browser, and the log says so.
TEST(ControlPanelProcess, RootIgnoresThePluginFolderAndBrowserOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    ProgramMachine machine;
    const std::string theirs = machine.Root() + "/home-of-another";
    fs::create_directories(theirs + "/platforms");
    WriteFileText(theirs + "/viewer", "#!/bin/sh\n");
    ::chmod((theirs + "/viewer").c_str(), 0755);
    for (const std::string& path : {theirs, theirs + "/platforms", theirs + "/viewer"})
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
    const std::string plainFile = machine.Root() + "/plain-file";
    WriteFileText(plainFile, "not a folder");
    SetMachineRepositoryPath(machine, plainFile + "/repository/");
    const ProgramResult result = machine.Run(
        "QAVServer", {},
        {{"QT_PLUGIN_PATH", theirs}, {"QT_DEBUG_PLUGINS", "1"}, {"BROWSER", theirs + "/viewer %s"}});
    const std::string log = machine.Log("QAVServer");
    EXPECT_TRUE(LogHasMessage(log, "Server Control Panel starting")) << log;
    EXPECT_EQ(result.Stderr.find(theirs), std::string::npos) << result.Stderr;
    // The plug-in variables are not on the list root keeps, the browser is
    // another user's: one line names each kind (with whatever else of the
    // test's own environment falls under it).
    const auto linesStarting = [&](const std::string& head) {
        std::string found;
        for (const auto& line : LogLines(log))
            if (LogMessageOf(line).rfind(head, 0) == 0) found += LogMessageOf(line) + "\n";
        return found;
    };
    const std::string cleared = linesStarting("Cleared from the environment, as a program run as root needs none of it: ");
    const std::string ignored = linesStarting("Ignored from the environment, as another user may change it: ");
    EXPECT_NE(cleared.find("QT_PLUGIN_PATH"), std::string::npos) << log;
    EXPECT_NE(cleared.find("QT_DEBUG_PLUGINS"), std::string::npos) << log;
    EXPECT_EQ(cleared.find(theirs), std::string::npos) << "names only, no values: " << log;
    EXPECT_NE(ignored.find("BROWSER"), std::string::npos) << log;
    EXPECT_EQ(std::count(cleared.begin(), cleared.end(), '\n'), 1) << log;
    EXPECT_EQ(std::count(ignored.begin(), ignored.end(), '\n'), 1) << log;
}

using ControlPanelOnADisplay = RealDisplayPanelFixture;

TEST_F(ControlPanelOnADisplay, EscapeClosesTheWindow) {
    StartFocusedPanel();
    ASSERT_EQ(RunChild({"/usr/bin/xdotool", "key", "Escape"}).ExitCode, 0);
    ExpectClosedInOrder();
}
