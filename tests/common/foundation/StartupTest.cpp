/*
 * Checks the start-up path from the command line to the role that runs, then message boxes, help
 * pages and the search for a display. Globals::Main is driven with fake hooks that record their
 * calls, so a test can compare the order of the steps, the role and the line handed over. Mode
 * flags, role and hooks are shared by the whole process, which is why FakeProgram resets them
 * before each test that uses it. Results that leave no return value are read back from the log.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "GlobalsMain.h"
#include "GlobalsMsgBox.h"
#include "GlobalsState.h"
#include "HTMLHelpModule.h"
#include "LogLinesOfThisProcess.h"
#include "ProgramHooks.h"
#include "UtilPaths.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

using Globals::StartupAction;

namespace {
bool Contains(const std::vector<std::string>& messages, const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// A program with fake hooks that record what the start-up handed them, on a
// machine root of its own: the service role's start reads the machine's
// settings and moves its secrets, and the machine's are not the test's.
struct FakeProgram {
    // Must stay above machineRoot, whose initializer reads its path. Members are destroyed in
    // reverse order, so the folder also outlives the environment entry that points to it.
    TempDir machine;
    ScopedEnvironment machineRoot{"TESSALY_ROOT", machine.Path()};
    std::vector<std::string> calls;
    std::string normalLine;
    // The lambdas hold a pointer to this object, so the hooks may run only while it lives. The
    // next FakeProgram replaces them before it does anything else.
    FakeProgram() {
        Globals::Hooks() = ProgramHooks{};
        Globals::Hooks().ProgramTag = "Test";
        Globals::Hooks().ProgramTitle = "Access Tessaly Test";
        Globals::Hooks().ToolsRegisteredCheck = [this] { calls.push_back("tools"); };
        // Records the role as it stands during the call, which proves that it was set before the
        // hook ran.
        Globals::Hooks().Main_Service = [this] { calls.push_back("service " + Globals::Role()); };
        Globals::Hooks().InstallServiceEventDispatcher = [this] { calls.push_back("dispatcher"); };
        Globals::Hooks().Main_Normal = [this](std::string& line) {
            calls.push_back("normal " + Globals::Role());
            // The argument is a reference that belongs to the caller, so a copy is kept for the
            // checks after Main has returned.
            normalLine = line;
        };
        // These accessors return references to shared state. Without the reset, a debug or service
        // start in one test would carry over into the next.
        Globals::DebugMode() = false;
        Globals::ServiceMode() = false;
        Globals::Role().clear();
    }
};
}  // namespace

// A switch without an argument must be the whole line, so "-install " with a blank at its end
// counts as Normal. Switches with an argument are told by their first word, which must match in
// full: "-update-modex" and "-take-site-keysx /tmp/keys" are Normal too.
TEST(Startup, SwitchTableIsExactAndCaseSensitive) {
    const std::vector<std::pair<std::string, StartupAction>> cases = {
        {"-service_mode", StartupAction::Service},
        {"-deploy", StartupAction::Deploy},
        {"-install-silent", StartupAction::InstallSilent},
        {"/install-silent", StartupAction::InstallSilent},
        {"-uninstall-silent", StartupAction::UninstallSilent},
        {"-remove-silent", StartupAction::UninstallSilent},
        {"/uninstall-silent", StartupAction::UninstallSilent},
        {"/remove-silent", StartupAction::UninstallSilent},
        {"-install", StartupAction::Install},
        {"/install", StartupAction::Install},
        {"-uninstall", StartupAction::Uninstall},
        {"-remove", StartupAction::Uninstall},
        {"/uninstall", StartupAction::Uninstall},
        {"/remove", StartupAction::Uninstall},
        {"-start", StartupAction::Start},
        {"/start", StartupAction::Start},
        {"-stop", StartupAction::Stop},
        {"/stop", StartupAction::Stop},
        {"-update-mode \"/opt/x/QAVClient\" -service_mode", StartupAction::UpdateMode},
        {"-update-mode-debug \"/opt/x/QAVClient\" -service_helper", StartupAction::UpdateMode},
        {"-service_mode-after-update \"/opt/x/tmp\"", StartupAction::ServiceAfterUpdate},
        {"-service_mode-after-update-debug \"/opt/x/tmp\"", StartupAction::ServiceAfterUpdate},
        {"-take-site-keys \"/tmp/x y/keys\"", StartupAction::TakeSiteKeys},
        {"-new-site-keys", StartupAction::NewSiteKeys},
        {"-export-site-keys \"/tmp/x y/keys\"", StartupAction::ExportSiteKeys},
        {"-new-site-keys /tmp/keys", StartupAction::Normal},
        {"", StartupAction::Normal},
        {"-take-site-keysx /tmp/keys", StartupAction::Normal},
        {"-SERVICE_MODE", StartupAction::Normal},
        {"-service_mode ", StartupAction::Normal},
        {" -service_mode", StartupAction::Normal},
        {"/service_mode", StartupAction::Normal},
        {"-Install", StartupAction::Normal},
        {"-install ", StartupAction::Normal},
        {"-start_frontend 5 x", StartupAction::Normal},
        {"-update-modex", StartupAction::Normal},
    };
    // The brackets in the failure message make blanks at either end of the line visible. The
    // actions are compared as int so that a failure can print them as numbers.
    for (const auto& [line, action] : cases)
        EXPECT_EQ(static_cast<int>(Globals::ClassifyCommandLine(line)), static_cast<int>(action)) << "[" << line << "]";
}

TEST(Startup, DebugMarkerIsCutInAnyCaseAndTheRestGoesToTheInteractiveRole) {
    FakeProgram program;
    // Cutting the six characters of "-DeBuG" leaves "-foo", which is no switch and so goes to the
    // interactive role unchanged.
    Globals::Main("-foo-DeBuG");
    EXPECT_TRUE(Globals::DebugMode());
    EXPECT_EQ(program.calls, (std::vector<std::string>{"tools", "normal UI"}));
    EXPECT_EQ(program.normalLine, "-foo");
    const auto messages = OwnLogMessages();
    // The log holds the line as it was given, with the marker still on it.
    EXPECT_TRUE(Contains(messages, "Command line parameters: -foo-DeBuG"));
}

TEST(Startup, BlankBeforeTheMarkerStays) {
    FakeProgram program;
    // Removing "-debug" leaves "-service_mode " with its blank. That is not an exact match for the
    // switch, so the interactive role gets the line and service mode stays off.
    Globals::Main("-service_mode -debug");
    EXPECT_TRUE(Globals::DebugMode());
    EXPECT_EQ(program.normalLine, "-service_mode ");
    EXPECT_FALSE(Globals::ServiceMode());
}

TEST(Startup, ServiceModeStartsTheServiceRole) {
    FakeProgram program;
    Globals::Main("-service_mode-debug");
    EXPECT_TRUE(Globals::DebugMode());
    EXPECT_TRUE(Globals::ServiceMode());
    // The service's dispatcher is chosen before anything else runs.
    EXPECT_EQ(program.calls, (std::vector<std::string>{"dispatcher", "tools", "service Service"}));
    // This is no more than a warning: the calls above show that the service role ran all the same.
    EXPECT_TRUE(Contains(OwnLogMessages(), "Warning: Service is not installed"));
}

TEST(Startup, ErrorInARoleIsReportedUnderGlobalsMain) {
    FakeProgram program;
    // Replaces the recording hook after FakeProgram has installed it; in the other order the
    // constructor would overwrite this one.
    Globals::Hooks().Main_Normal = [](std::string&) { RaiseError(5, "Fake.Main_Normal", "role failed"); };
    // Main has to catch the error of a role itself and report it, so nothing may reach the caller.
    EXPECT_NO_THROW(Globals::Main(""));
    const auto messages = OwnLogMessages();
    bool reported = false;
    // rfind with position 0 tests for a prefix, so the rest of the entry is left open.
    for (const auto& m : messages)
        reported = reported || m.rfind("Error 0x00000005 from Fake.Main_Normal via Globals.Main", 0) == 0;
    EXPECT_TRUE(reported);
}

TEST(Startup, TerminateLogsTheCodeAndExits) {
    FakeProgram program;
    // The statement runs in a child process, so Terminate can really exit while this test goes on
    // and checks the exit code.
    EXPECT_EXIT(Globals::Terminate(7), ::testing::ExitedWithCode(7), "");
    // The line comes from the child that exited.
    EXPECT_NE(ReadFileText(Globals::LogFilePath()).find("] Terminating with return value #7\r\n"), std::string::npos);
}

// Without a GUI application (this test program has none) a box shows nothing,
// answers its default button and still logs.
TEST(MessageBoxes, WithoutGuiTheDefaultButtonAnswers) {
    FakeProgram program;
    // The low bits of a style choose the buttons, and 256 or 512 makes the second or third one the
    // default. So 1 + 256 is OK and Cancel with Cancel as default, answer 2. With 4 + 512 there
    // are only Yes and No, so the missing third button falls back to the first, answer 6. The 16
    // in 3 + 16 is an icon and changes nothing.
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {0, 1}, {1, 1}, {1 + 256, 2}, {2, 3}, {2 + 512, 5}, {3 + 16, 6}, {3 + 512, 2}, {4 + 256, 7}, {5, 4},
        {5 + 256, 2}, {4 + 512, 6}};
    for (const auto& [style, answer] : cases) EXPECT_EQ(Globals::MsgBox("q", style), answer) << style;
    // The depth has to be back at 0 after the boxes above, or later code would believe that one is
    // still open.
    EXPECT_EQ(Globals::MsgBoxDepth(), 0);
    testing::internal::CaptureStderr();
    // 4 + 32 + 256 is Yes and No with a question icon and the second button as default, hence 7
    // for No. Stderr gets the caption and the text, while the log entry holds the text and the
    // name of the answer.
    EXPECT_EQ(Globals::MsgBox("Line one\r\nLine two", 4 + 32 + 256, "Caption"), 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Caption: Line one\r\nLine two\n");
    const std::string log = ReadFileText(Globals::LogFilePath());
    EXPECT_NE(log.find("[GUI] MsgBox: \"Line one\r\nLine two\": No\r\n"), std::string::npos);
}

TEST(MessageBoxes, ServiceRoleWritesNoLine) {
    FakeProgram program;
    Globals::ServiceMode() = true;
    EXPECT_EQ(Globals::MsgBox("from the service", 1), 1);
    // Switched back before the checks, because the flag is shared with the tests that follow.
    Globals::ServiceMode() = false;
    for (const auto& m : OwnLogMessages()) EXPECT_EQ(m.find("from the service"), std::string::npos);
}

TEST(MessageBoxes, AnswerNames) {
    // The index is the answer number. Both ends, 0 and 8, lie outside the known answers 1 to 7 and
    // give "Unknown".
    const std::vector<std::string> names = {"Unknown", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No",
                                            "Unknown"};
    for (int32_t answer = 0; answer <= 8; ++answer)
        EXPECT_EQ(Globals::MsgBoxResultName(answer), names[static_cast<size_t>(answer)]);
}

TEST(MessageBoxes, CriticalBoxContinuesWhenUnattended) {
    FakeProgram program;
    ErrorRecord record;
    record.Number = 5;
    Globals::CriticalErrorBox(record, "A.B", "Error text");
    // One entry spanning several lines; answered "No" (continue), not the default "Yes".
    const std::string log = ReadFileText(Globals::LogFilePath());
    // The raw file is searched because the entry spans several lines. The process id in the
    // pattern ties it to this run, since the log may hold entries of other processes.
    EXPECT_NE(log.find(" " + std::to_string(::getpid()) +
                       "] [GUI] MsgBox: \"Error text\r\n\r\nClick [Yes] to visit our support site\r\n"
                       "Click [No] to attempt to continue past this error\r\n"
                       "Click [Cancel] to quit the application now without saving\": No\r\n"),
              std::string::npos);
}

TEST(Help, TopicsNamePagesInTheHelpFolder) {
    // The folder lies beside the program and is named after it, with "-help" added.
    const std::string folder = Util::AppPath() + "test_common_foundation-help/";
    EXPECT_EQ(HTMLHelpModule::HelpFilePath(), folder);
    EXPECT_EQ(HTMLHelpModule::TopicPage("groups.html"), std::make_pair(folder + "groups.html", std::string()));
    EXPECT_EQ(HTMLHelpModule::TopicPage("/using.html#repository_location"),
              std::make_pair(folder + "using.html", std::string("repository_location")));
    // An empty topic opens the index page. In the cases above a leading slash is dropped and the
    // part after "#" comes back separately, without the sign.
    EXPECT_EQ(HTMLHelpModule::TopicPage(""), std::make_pair(folder + "index.html", std::string()));
}

// A display counts only when a connection to it opens (Qt would end the
// process otherwise); a platform without a display always serves.
TEST(Startup, ADisplayCountsOnlyWhenItOpens) {
    TempDir dir;
    const std::string socketPath = dir / "wayland-test";
    // Stands in for a Wayland display. Nothing here accepts connections: a listening socket with
    // room in its queue lets a client connect, and that is enough for the check.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address field has a fixed size; snprintf cuts a longer path and still ends it with a
    // zero byte.
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    struct Case {
        const char* platform;  // nullptr: unset
        const char* display;
        std::string wayland;
        bool usable;
    };
    // "offscreen" and "minimal" need no display, so even the unreachable ":65000" does no harm.
    // The two "wayland" rows differ only in whether a socket listens under the given name.
    const Case cases[] = {
        {"offscreen", nullptr, "", true},
        {"minimal", ":65000", "", true},
        {nullptr, ":65000", "", false},
        {nullptr, nullptr, "", false},
        {"xcb", ":65000", "", false},
        {"wayland", nullptr, "nothing", false},
        {"wayland", nullptr, socketPath, true},
    };
    // Keeps copies as strings, because the pointers from getenv may become invalid once setenv
    // changes the environment.
    const std::map<std::string, std::string> saved = {
        {"QT_QPA_PLATFORM", std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : ""},
        {"DISPLAY", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""},
        {"WAYLAND_DISPLAY", std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : ""}};
    // Null and empty both remove the variable. A variable that was unset before is saved as an
    // empty text, so the restoring loop below unsets it again.
    auto set = [](const char* name, const char* value) {
        if (value && *value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    };
    for (const Case& c : cases) {
        set("QT_QPA_PLATFORM", c.platform);
        set("DISPLAY", c.display);
        set("WAYLAND_DISPLAY", c.wayland.c_str());
        EXPECT_EQ(Globals::DisplayAvailable(), c.usable)
            << (c.platform ? c.platform : "(unset)") << " " << (c.display ? c.display : "") << " " << c.wayland;
    }
    for (const auto& [name, value] : saved) set(name.c_str(), value.c_str());
    ::close(listener);
}
