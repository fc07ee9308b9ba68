// QAVServer without a switch starts the control panel, which only an
// administrator may use: as root the test passes; as an unprivileged user the
// program shows the administrator message and ends with exit code 1.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/ControlPanelRun.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/ProgramRun.h"
#include "support/TreeOwner.h"

namespace fs = std::filesystem;

namespace {
bool HasMessage(const std::string& log, const std::string& message) {
    for (const auto& line : LogLines(log))
        if (LogMessageOf(line) == message) return true;
    return false;
}
}  // namespace

TEST(ControlPanelStart, UnprivilegedUserGetsTheAdministratorMessage) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    ProgramMachine machine;
    // An administrator's first start creates the machine settings and opens
    // the window, which the end of the session closes.
    const ControlPanelRun admin = RunControlPanelUntilStarted(machine, {});
    EXPECT_TRUE(admin.Started && admin.Closing) << machine.Log("QAVServer");
    EXPECT_EQ(admin.ExitCode, 0);
    EXPECT_TRUE(HasMessage(machine.Log("QAVServer"), "Server Control Panel starting"));
    EXPECT_EQ(machine.Log("QAVServer").find("requires administrative permissions"), std::string::npos);
    ASSERT_TRUE(fs::exists(machine.Root() + "/etc/access-tessaly/HKLM.db"));

    // The user nobody may run the program and read the settings, and writes
    // its log under its own state folder.
    for (const std::string& folder : {machine.Root(), machine.BinDir()}) ::chmod(folder.c_str(), 0755);
    const std::string home = machine.Root() + "/nobody";
    fs::create_directories(home + "/state");
    fs::create_directories(home + "/config");
    GiveTree(home, 65534, 65534);
    const ChildResult user = RunChild(AsNobody(
        {"/usr/bin/env", "TESSALY_ROOT=" + machine.Root(), "HOME=" + home, "XDG_STATE_HOME=" + home + "/state",
         "XDG_CONFIG_HOME=" + home + "/config", "XDG_RUNTIME_DIR=" + home, "TESSALY_AUTO_ANSWER=1",
         "QT_QPA_PLATFORM=offscreen", "/bin/sh", "-c", "exec \"$0\" 2>&1", machine.BinDir() + "/QAVServer"}));
    EXPECT_EQ(user.ExitCode, 1) << user.Output;  // refused: a script can tell
    EXPECT_NE(user.Output.find("Access Tessaly Control Panel requires administrative permissions."), std::string::npos)
        << user.Output;

    const std::string log = ReadFileText(home + "/state/access-tessaly/QAVServer.log");
    bool started = false;
    for (const auto& line : LogLines(log)) {
        if (LogMessageOf(line) != "Server Control Panel starting") continue;
        started = true;
        EXPECT_EQ(LogTagOf(line).rfind("[Server Control Panel ", 0), 0u) << line;
    }
    EXPECT_TRUE(started) << log;
    // Nothing of the control panel itself was started.
    EXPECT_EQ(log.find("frmServerMain"), std::string::npos) << log;
}
