// A user-side process hands over to a new executable in update mode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "ClientFixture.h"
#include "GlobalsState.h"
#include "UtilPaths.h"

namespace {
// Tests the handover by starting a real shell script as the new executable and checking the logged
// command line.
class UpgradeWaitMode : public ClientFixture {
protected:
    // Both values are global to the process, so without this reset the debug flag and command line
    // of the last case would reach the next test.
    void TearDown() override {
        Globals::DebugMode() = false;
        Globals::CommandLine().clear();
        ClientFixture::TearDown();
    }
    // A new executable that records its arguments and ends.
    std::string NewExecutable() {
        // The folder name holds a space, so the path survives as one argument only if the launched
        // line quotes it.
        const std::string path = root / "new dir/QAVClient-new";
        std::filesystem::create_directories(root / "new dir");
        WriteFileText(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + root.Path() + "/args\"\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
};
}  // namespace

TEST_F(UpgradeWaitMode, StartsTheNewExecutableWithThisProcesssCommandLine) {
    struct Case {
        bool debug;
        std::string commandLine;
        std::string mode;
    };
    // The debug flag alone selects the mode word. The second command line has a quoted part run
    // together with an option, so it shows that the text is passed on as it stands and not split
    // and joined again.
    const Case cases[] = {{false, "-service_helper", "-update-mode"},
                          {true, "-start_frontend 12 \"A b\"-debug", "-update-mode-debug"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        // A file left by the previous case would end the wait below at once.
        std::filesystem::remove(root / "args");
        Globals::DebugMode() = c.debug;
        Globals::CommandLine() = c.commandLine;
        const std::string program = NewExecutable();
        EXPECT_TRUE(GlobalsClient::StartClientUpgradeWaitMode(program));
        const std::string line = "\"" + program + "\" " + c.mode + " \"" + Util::Self() + "\" " + c.commandLine;
        EXPECT_TRUE(Logged("Switching to wait mode until update complete"));
        EXPECT_TRUE(Logged("Spawned " + line)) << ReadFileText(root / "client.log");
        // The script runs as a process of its own, so its output file may appear only after the
        // call has returned.
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(root / "args"); }));
    }
}

TEST_F(UpgradeWaitMode, MissingFileStartsNothing) {
    const std::string missing = root / "gone/QAVClient-new";
    EXPECT_FALSE(GlobalsClient::StartClientUpgradeWaitMode(missing));
    EXPECT_TRUE(Logged("Cannot read \"" + missing + "\", not updating"));
    // The file is checked before the switch is announced, so a failed handover leaves just the one
    // log line.
    EXPECT_FALSE(LoggedPrefix("Switching"));
    EXPECT_FALSE(LoggedPrefix("Spawned"));
}
