#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "AccessInteraction.h"
#include "DesktopWindows.h"
#include "GlobalsAccessVersions.h"
#include "GlobalsLog.h"
#include "MDBTools.h"
#include "ProgramHooks.h"
#include "RegSvr32Module.h"
#include "Registry.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/TestProcess.h"
#include "support/XvfbServer.h"

namespace {

std::string ReadIfAny(const std::string& path) {
    try {
        return ReadFileText(path);
    } catch (...) {
        return {};
    }
}

class StartFrontendTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_xvfb.Ok()) << m_xvfb.Error();
        ::chmod(m_root.Path().c_str(), 0755);
        ::setenv("TESSALY_ROOT", m_root.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        ::setenv("TESSALY_AUTO_ANSWER", "1", 1);
        ::setenv("TESSALY_STANDIN_LOG", m_record.c_str(), 1);
        for (const char* name : {"TESSALY_STANDIN_EXIT_CODE", "TESSALY_STANDIN_DELAY_MS", "TESSALY_STANDIN_NO_AUTOMATION",
                                 "TESSALY_TIME_SCALE"}) {
            ::unsetenv(name);
        }
        m_frontend = m_root / "Orders App.mdb";
        WriteFileText(m_frontend, "frontend");
        ASSERT_EQ(Reg::MachineRegistry().SetValue(Reg::HKEY_CLASSES_ROOT, "Access.Application.11\\shell\\open\\command",
                                                  "", Reg::RegValue::String(std::string("\"") + STANDIN_ACCESS_PATH +
                                                                            "\" \"%1\"")),
                  0);
        // Access's automation object is looked for through the tools module.
        ASSERT_TRUE(RegSvr32Module::RegisterServer(std::string(std::getenv("TESSALY_BIN_DIR")) + "/libTessalyTools.so",
                                                   true));
        Globals::Hooks().AccessInteraction_FrontendStarted = [this] { ++m_hookCalls; };
    }
    void TearDown() override {
        Globals::Hooks().AccessInteraction_FrontendStarted = nullptr;
        // The stand-in a start left running.
        const pid_t pid = StandInPid();
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }

    std::string AccessPath() {
        LongVector allowed;
        allowed.FromString("11", ",");
        return Globals::GetBestAccessPath(m_frontend, allowed, MDBTools::InstalledAccessVersions());
    }
    void Start(const std::string& workgroup = {}, const std::string& user = {}, const std::string& password = {}) {
        AccessInteraction::StartFrontend(42, 7, "Orders", AccessPath(), m_frontend, workgroup, user, password);
    }
    // The lines this test program wrote to its log.
    std::string OwnLog() const {
        std::istringstream all(ReadIfAny(Globals::LogFilePath()));
        const std::string mark = " " + std::to_string(::getpid()) + "] ";
        std::string line, own;
        while (std::getline(all, line)) {
            if (line.find(mark) != std::string::npos) own += line + "\n";
        }
        return own;
    }
    std::string Records() const { return ReadIfAny(m_record); }
    // The stand-in records window messages when it handles them, after the
    // display has delivered them: a record may arrive a moment late.
    bool HasRecord(const std::string& line) const {
        return WaitUntil([&] { return ("\n" + Records()).find("\n" + line + "\n") != std::string::npos; });
    }
    pid_t StandInPid() const {
        std::istringstream in(Records());
        std::string word;
        pid_t pid = 0;
        while (in >> word) {
            if (word == "start") in >> pid;
        }
        return pid;
    }
    // The window the stand-in recorded so far (0 for none).
    Desktop::WindowHandle RecordedWindow() const {
        std::istringstream in(Records());
        std::string word;
        Desktop::WindowHandle window = 0;
        while (in >> word) {
            if (word == "window") in >> window;
        }
        return window;
    }
    // The stand-in records its window once it has made it, which on a busy
    // machine may come after a start that returned early (an error of the start).
    Desktop::WindowHandle StandInWindow() const {
        WaitUntil([&] { return RecordedWindow() != 0; });
        return RecordedWindow();
    }

    XvfbServer m_xvfb;
    TempDir m_root;
    std::string m_record = m_root / "standin.log";
    std::string m_frontend;
    int m_hookCalls = 0;
};

TEST_F(StartFrontendTest, StartsAccessAndTagsItsMainWindow) {
    Start();
    const std::string log = OwnLog();
    EXPECT_NE(log.find("Attempting to launch \"Orders\" at \"" + m_frontend + "\" using \"" + STANDIN_ACCESS_PATH +
                       "\" (ID #42/7)."),
              std::string::npos)
        << log;
    const Desktop::WindowHandle window = StandInWindow();
    ASSERT_NE(window, 0u) << Records();
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", window);
    EXPECT_NE(log.find("Access hWnd = " + std::string(hex) + " (" + std::to_string(window) + ")"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Unable to locate Access instance in ROT"), std::string::npos);

    EXPECT_EQ(Desktop::GetWindowProperty(window, "QAV_FrontendID"), 42u);
    EXPECT_EQ(Desktop::GetWindowProperty(window, "QAV_FrontendID_Backup"), 42u);
    EXPECT_EQ(Desktop::GetWindowProperty(window, "QAV_FrontendVersionID"), 7u);
    EXPECT_EQ(Desktop::GetWindowProperty(window, "QAV_FrontendVersionID_Backup"), 7u);
    const uint64_t tick = (uint64_t{Desktop::GetWindowProperty(window, "QAV_StartTick_High").value_or(0)} << 32) |
                          Desktop::GetWindowProperty(window, "QAV_StartTick_Low").value_or(0);
    EXPECT_NE(tick, 0u);

    const ChildResult xprop = RunChild({"xprop", "-id", std::to_string(window), "QAV_FrontendID",
                                        "QAV_FrontendVersionID_Backup", "QAV_StartTick_Low"});
    EXPECT_NE(xprop.Output.find("QAV_FrontendID(CARDINAL) = 42"), std::string::npos) << xprop.Output;
    EXPECT_NE(xprop.Output.find("QAV_FrontendVersionID_Backup(CARDINAL) = 7"), std::string::npos) << xprop.Output;
    EXPECT_EQ(xprop.Output.find("QAV_StartTick_Low(CARDINAL) = 0\n"), std::string::npos) << xprop.Output;

    // Access was told it has started, is in front, and the program heard of it.
    EXPECT_TRUE(HasRecord("message 1042 0 0")) << Records();
    EXPECT_EQ(Desktop::ForegroundWindow(), window);
    EXPECT_EQ(m_hookCalls, 1);
    EXPECT_TRUE(HasRecord("argc 2"));
    EXPECT_TRUE(HasRecord("argv 1 " + m_frontend));
}

TEST_F(StartFrontendTest, ValuesArriveAsSingleArgumentsAndThePasswordIsNeverLogged) {
    const std::string workgroup = m_root / "sys tem.mdw";
    const std::string user = "O'Brien \"Admin\" /excl";
    const std::string password = "p\" /cmd \"x y\\\" secr3t";
    Start(workgroup, user, password);
    ASSERT_NE(StandInWindow(), 0u) << Records();
    EXPECT_TRUE(HasRecord("argc 8")) << Records();
    EXPECT_TRUE(HasRecord("argv 2 /wrkgrp"));
    EXPECT_TRUE(HasRecord("argv 3 " + workgroup));
    EXPECT_TRUE(HasRecord("argv 4 /user"));
    EXPECT_TRUE(HasRecord("argv 5 " + user));
    EXPECT_TRUE(HasRecord("argv 6 /pwd"));
    EXPECT_TRUE(HasRecord("argv 7 p\" /cmd \"x y\\\\\" secr3t")) << Records();  // "\" is recorded doubled

    const std::string whole = ReadIfAny(Globals::LogFilePath());
    EXPECT_EQ(whole.find("secr3t"), std::string::npos);
    const std::string log = OwnLog();
    EXPECT_NE(log.find("Spawned "), std::string::npos) << log;
    EXPECT_NE(log.find("Access hWnd = "), std::string::npos) << log;
}

TEST_F(StartFrontendTest, AUserNamedLikeThePasswordSwitchLeavesThePasswordMasked) {
    Start("", "/pwd", "hunter2secret");
    ASSERT_NE(StandInWindow(), 0u) << Records();
    EXPECT_TRUE(HasRecord("argv 3 /pwd"));
    EXPECT_TRUE(HasRecord("argv 5 hunter2secret"));
    EXPECT_EQ(ReadIfAny(Globals::LogFilePath()).find("hunter2"), std::string::npos);
    // The user name stays readable: the password is masked by its position.
    EXPECT_NE(OwnLog().find("\"" + m_frontend + "\" /user /pwd /pwd ********"), std::string::npos) << OwnLog();
}

TEST(AccessCommandLine, SwitchesInOrderAndOnlyForValues) {
    using V = std::vector<std::string>;
    EXPECT_EQ(AccessInteraction::AccessCommandLine("/a/MSACCESS.EXE", "/f/x.mdb", "", "", ""),
              (V{"/a/MSACCESS.EXE", "/f/x.mdb"}));
    EXPECT_EQ(AccessInteraction::AccessCommandLine("/a", "/f", "/w.mdw", "", "pw\"d"),
              (V{"/a", "/f", "/wrkgrp", "/w.mdw", "/pwd", "pw\"d"}));
    EXPECT_EQ(AccessInteraction::AccessCommandLine("/a", "/f", "", "ann", ""), (V{"/a", "/f", "/user", "ann"}));
    EXPECT_EQ(AccessInteraction::AccessCommandLine("/a", "/f", "/w", "u", "p"),
              (V{"/a", "/f", "/wrkgrp", "/w", "/user", "u", "/pwd", "p"}));
}

TEST_F(StartFrontendTest, AccessQuittingBeforeItsWindowLeavesNoProperties) {
    ::setenv("TESSALY_STANDIN_EXIT_CODE", "5", 1);
    ::setenv("TESSALY_STANDIN_DELAY_MS", "100", 1);
    Start();
    const std::string log = OwnLog();
    EXPECT_NE(log.find("Access quit with error code #5"), std::string::npos) << log;
    EXPECT_EQ(log.find("Access hWnd"), std::string::npos) << log;
    EXPECT_EQ(log.find("MsgBox"), std::string::npos) << log;
    EXPECT_TRUE(HasRecord("exit 5"));
    EXPECT_EQ(RecordedWindow(), 0u);
    for (const auto& w : Desktop::TopLevelWindows()) EXPECT_FALSE(Desktop::GetWindowProperty(w.window, "QAV_FrontendID"));
    EXPECT_EQ(m_hookCalls, 0);
}

// A window that comes too late is a failed start, and the late Access is not
// left running unseen: it is asked to end, and killed when it ignores that.
TEST_F(StartFrontendTest, AWindowThatComesTooLateIsAFailureAndThatAccessIsEnded) {
    for (const bool ignoresTerm : {false, true}) {
        SCOPED_TRACE(ignoresTerm ? "ignores SIGTERM" : "ends on SIGTERM");
        ::unlink(m_record.c_str());
        // 120 s become 3 s: long enough for the stand-in to be running (and
        // to have its SIGTERM handler) on a loaded machine, shorter than its delay.
        ::setenv("TESSALY_TIME_SCALE", "0.025", 1);
        ::setenv("TESSALY_STANDIN_DELAY_MS", "6000", 1);
        if (ignoresTerm) ::setenv("TESSALY_STANDIN_IGNORE_TERM", "1", 1);
        Start();
        ::unsetenv("TESSALY_STANDIN_IGNORE_TERM");
        const std::string log = OwnLog();
        EXPECT_NE(log.find("Access did not show its main window within 3 seconds"), std::string::npos) << log;
        EXPECT_NE(log.find("[GUI] MsgBox: \"Microsoft Access is currently unavailable.\""), std::string::npos) << log;
        EXPECT_EQ(log.find("Access hWnd"), std::string::npos);
        EXPECT_EQ(m_hookCalls, 0);
        const pid_t pid = StandInPid();
        ASSERT_GT(pid, 0);
        // Ended before the start returned: no window ever appears.
        EXPECT_TRUE(HasRecord(ignoresTerm ? "sigterm-ignored" : "sigterm")) << Records();
        const bool gone = ::kill(pid, 0) != 0 || ReadIfAny("/proc/" + std::to_string(pid) + "/stat").find(") Z ") !=
                                                    std::string::npos;
        EXPECT_TRUE(gone) << "the late Access still runs";
        EXPECT_EQ(RecordedWindow(), 0u);
    }
}

// A time scale with trailing characters is refused here as everywhere: the
// start's two minutes stand (taken, "0.025s" would have made them 3 s).
TEST_F(StartFrontendTest, ATimeScaleTheProgramsRefuseLeavesTheStartsLimitAsDocumented) {
    ::setenv("TESSALY_TIME_SCALE", "0.025s", 1);
    ::setenv("TESSALY_STANDIN_DELAY_MS", "4500", 1);
    Start();
    const std::string log = OwnLog();
    EXPECT_EQ(log.find("Access did not show its main window"), std::string::npos) << log;
    EXPECT_NE(log.find("Access hWnd"), std::string::npos) << log;
    EXPECT_EQ(m_hookCalls, 1);
}

TEST_F(StartFrontendTest, MissingProgramOrFrontendIsShownAndNothingStarts) {
    AccessInteraction::StartFrontend(1, 2, "X", m_root / "no/MSACCESS.EXE", m_frontend, "", "", "");
    AccessInteraction::StartFrontend(1, 2, "X", AccessPath(), m_root / "none.mdb", "", "", "");
    const std::string log = OwnLog();
    EXPECT_NE(log.find("[GUI] MsgBox: \"Microsoft Access is not installed.\""), std::string::npos) << log;
    EXPECT_NE(log.find("[GUI] MsgBox: \"The frontend is not installed.\""), std::string::npos) << log;
    EXPECT_EQ(log.find("Spawned"), std::string::npos);
    EXPECT_EQ(Records(), "");
}

// The program named for a version runs as each user who starts a frontend:
// judged before each start, one that another account can change (opened to
// all since it was named, or another user's) is not started.
TEST_F(StartFrontendTest, AProgramAnotherAccountCanChangeIsNotStarted) {
    const std::string program = m_root / "access";
    ASSERT_TRUE(std::filesystem::copy_file(STANDIN_ACCESS_PATH, program));
    const struct {
        mode_t mode;
        uid_t owner;
        std::string why;
    } cases[] = {
        {0777, ::geteuid(), "\"" + program + "\" can be written by everyone"},
        {0755, ::geteuid() == 65534 ? 65533u : 65534u, "\"" + program + "\" belongs to uid "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ::chmod(program.c_str(), c.mode);
        if (::chown(program.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) continue;  // not root: another's file cannot be made
        AccessInteraction::StartFrontend(1, 2, "X", program, m_frontend, "", "", "");
        const std::string log = OwnLog();
        EXPECT_NE(log.find("Not starting \"" + program + "\": " + c.why), std::string::npos) << log;
        EXPECT_NE(log.find("[GUI] MsgBox: \"\"" + program + "\" is not started, as others may change it: " + c.why),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("Spawned"), std::string::npos);
        EXPECT_EQ(Records(), "");
    }
    // Control: once nobody else can change it, it starts.
    ::chown(program.c_str(), ::geteuid(), static_cast<gid_t>(-1));
    ::chmod(program.c_str(), 0755);
    AccessInteraction::StartFrontend(1, 2, "X", program, m_frontend, "", "", "");
    EXPECT_NE(OwnLog().find("Spawned"), std::string::npos) << OwnLog();
}

TEST_F(StartFrontendTest, TheAutomationObjectIsLookedForThroughTheToolsClass) {
    // The start keeps its tools object for the life of the process, so only a
    // process that has not made one yet shows the road to it.
    const std::string module = std::string(std::getenv("TESSALY_BIN_DIR")) + "/libTessalyTools.so";
    if (void* loaded = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
        ::dlclose(loaded);
        GTEST_SKIP() << "an earlier test of this process made the tools object";
    }
    ASSERT_TRUE(RegSvr32Module::RegisterServer(module, false));
    Start();
    const Desktop::WindowHandle window = StandInWindow();
    ASSERT_NE(window, 0u) << Records();
    const std::string log = OwnLog();
    // The class cannot be created: an error of the start, reported, and the
    // window keeps what was written before.
    EXPECT_NE(log.find("Error 0x80040154"), std::string::npos) << log;
    EXPECT_NE(log.find("AccessInteraction.StartFrontend"), std::string::npos) << log;
    EXPECT_EQ(log.find("Unable to locate Access instance in ROT"), std::string::npos) << log;
    EXPECT_EQ(Desktop::GetWindowProperty(window, "QAV_FrontendID"), 42u);
    EXPECT_EQ(m_hookCalls, 0);
}

TEST_F(StartFrontendTest, NoAutomationObjectIsLoggedAndTheStartGoesOn) {
    ::setenv("TESSALY_STANDIN_NO_AUTOMATION", "1", 1);
    Start();
    const Desktop::WindowHandle window = StandInWindow();
    ASSERT_NE(window, 0u);
    const std::string log = OwnLog();
    EXPECT_NE(log.find("Unable to locate Access instance in ROT"), std::string::npos) << log;
    // The activation was simulated before the second look.
    EXPECT_TRUE(HasRecord("message 28 0 " + std::to_string(::getpid()))) << Records();
    EXPECT_TRUE(HasRecord("message 28 " + std::to_string(window) + " " + std::to_string(StandInPid()))) << Records();
    EXPECT_EQ(Desktop::GetWindowProperty(window, "QAV_FrontendID"), 42u);
    EXPECT_EQ(Desktop::ForegroundWindow(), window);
    EXPECT_EQ(m_hookCalls, 1);
}

}  // namespace
