// The service roles of both programs as processes, each test on a machine of
// its own: the installation and control switches with their boxes, one
// instance of a service, the client's logon entry for the per-user helper, and
// the self-update from a copy of the executable to the restarted service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "GlobalsErrors.h"
#include "Registry.h"
#include "e2e/SystemdStandIns.h"
#include "support/FileText.h"
#include "support/NssWrapper.h"
#include "support/ProgramRun.h"
#include "support/TestProcess.h"
#include "support/XvfbServer.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* RunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* ServerKey = "SOFTWARE\\Access Tessaly\\Server";

struct LogLine {
    std::string tag;
    std::string message;
};

std::vector<LogLine> Parse(const std::string& log) {
    std::vector<LogLine> lines;
    for (const auto& line : LogLines(log)) lines.push_back({LogTagOf(line), LogMessageOf(line)});
    return lines;
}

int Count(const std::string& log, const std::string& message) {
    int count = 0;
    for (const auto& line : Parse(log))
        if (line.message == message) ++count;
    return count;
}

int CountPrefix(const std::string& log, const std::string& prefix) {
    int count = 0;
    for (const auto& line : Parse(log))
        if (line.message.rfind(prefix, 0) == 0) ++count;
    return count;
}

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The tag of the first line with that message, "" when there is none.
std::string TagOf(const std::string& log, const std::string& message) {
    for (const auto& line : Parse(log))
        if (line.message == message) return line.tag;
    return {};
}

std::string Box(const std::string& text) { return "[GUI] MsgBox: \"" + text + "\": OK"; }

class ServiceRoles : public ::testing::Test {
protected:
    void SetUp() override {
        // The test reads the machine's registry and service state itself.
        ::setenv("TESSALY_ROOT", m_machine.Root().c_str(), 1);
    }
    static std::map<std::string, std::string> Env() { return {{"TESSALY_TIME_SCALE", "0.05"}}; }

    // Runs the program and returns its result with the log lines it (and any
    // running service meanwhile) added.
    std::pair<ProgramResult, std::string> Run(const std::string& program, const std::vector<std::string>& args,
                                              const std::map<std::string, std::string>& extra = {}) {
        const size_t before = m_machine.Log(program).size();
        std::map<std::string, std::string> env = Env();
        for (const auto& [name, value] : extra) env[name] = value;
        ProgramResult result = m_machine.Run(program, args, env);
        return {result, m_machine.Log(program).substr(before)};
    }

    // A switch whose outcome is one box with that text; exit code 0 when the
    // operation succeeded, 1 when it failed.
    void ExpectBox(const std::string& program, const std::string& arg, const std::string& text) {
        const auto [result, fresh] = Run(program, {arg});
        const bool success = text == "Service Installed" || text == "Service Removed" || text == "Service Started" ||
                             text == "Service Stopped";
        EXPECT_EQ(result.ExitCode, success ? 0 : 1) << arg << "\n" << result.Stderr;
        EXPECT_EQ(CountPrefix(fresh, "[GUI] MsgBox: "), 1) << arg << "\n" << fresh;
        EXPECT_EQ(Count(fresh, Box(text)), 1) << arg << "\n" << fresh;
    }

    pid_t ServicePid(const std::string& name) const { return m_machine.ServicePid(name); }
    bool Running(const std::string& name) const { return ServicePid(name) > 0; }

    static std::string RunEntry() {
        return Reg::MachineRegistry().GetString(Reg::HKEY_LOCAL_MACHINE, RunKey, "QAVClientHelper");
    }
    static bool RunEntryExists() {
        Reg::RegValue value;
        return Reg::MachineRegistry().GetValue(Reg::HKEY_LOCAL_MACHINE, RunKey, "QAVClientHelper", value) == 0;
    }
    static void SetRunEntry(const std::string& text) {
        ASSERT_EQ(Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, RunKey, "QAVClientHelper",
                                                  Reg::RegValue::String(text)),
                  0);
    }
    // The XDG autostart mirror of the logon entry.
    std::string Autostart() const { return m_machine.Root() + "/etc/xdg/autostart/QAVClientHelper.desktop"; }
    std::string AutostartExec() const {
        const std::string text = ReadFileText(Autostart());
        const size_t at = text.find("\nExec=");
        if (at == std::string::npos) return {};
        const size_t end = text.find('\n', at + 1);
        std::string exec = text.substr(at + 6, end - at - 6);
        // The file escapes backslashes; the test's paths hold none.
        return exec;
    }
    void WriteAutostartExec(const std::string& exec) const {
        std::filesystem::create_directories(std::filesystem::path(Autostart()).parent_path());
        WriteFileText(Autostart(), "[Desktop Entry]\nType=Application\nName=Access Tessaly Client Helper\nExec=" + exec +
                                       "\nNoDisplay=true\nTerminal=false\n");
    }
    void WriteAutostart(const std::string& program) const { WriteAutostartExec("\"" + program + "\" -service_helper"); }
    static bool ServerValueExists(const std::string& name) {
        Reg::RegValue value;
        return Reg::MachineRegistry().GetValue(Reg::HKEY_LOCAL_MACHINE, ServerKey, name, value) == 0;
    }

    // Waits until the program's log holds the message; true when it came.
    bool WaitForLog(const std::string& program, const std::string& message, std::chrono::milliseconds timeout = 10s) {
        return WaitUntil([&] { return Count(m_machine.Log(program), message) > 0; }, timeout);
    }

    std::string Installed(const std::string& program) const { return m_machine.BinDir() + "/" + program; }

    ProgramMachine m_machine;
};

}  // namespace

TEST_F(ServiceRoles, ServerInstallStartStopAndRemoveWithTheirBoxes) {
    ExpectBox("QAVServer", "-install", "Service Installed");
    ExpectBox("QAVServer", "/install", "Service is already installed");
    EXPECT_FALSE(Running("QAVServer"));

    ExpectBox("QAVServer", "-start", "Service Started");
    ASSERT_TRUE(WaitUntil([this] { return Running("QAVServer"); }, 5s));
    const pid_t pid = ServicePid("QAVServer");
    ASSERT_GT(pid, 0);
    // The service's own lines carry its role and its pid.
    ASSERT_TRUE(WaitForLog("QAVServer", "Server Service starting"));
    EXPECT_EQ(TagOf(m_machine.Log("QAVServer"), "Server Service starting"),
              "[Server Service " + std::to_string(pid) + "]");

    ExpectBox("QAVServer", "-start", "Error starting service: " + Win32::GetErrorString(1056));

    // A second service-mode process is refused and leaves the first running.
    const auto [second, fresh] = Run("QAVServer", {"-service_mode"});
    EXPECT_EQ(second.ExitCode, 1);
    const std::string refusedTag = TagOf(fresh, "Service is already running");
    EXPECT_EQ(refusedTag.rfind("[Server Service ", 0), 0u) << fresh;
    EXPECT_NE(refusedTag, "[Server Service " + std::to_string(pid) + "]");
    EXPECT_EQ(ServicePid("QAVServer"), pid);

    ExpectBox("QAVServer", "-stop", "Service Stopped");
    ASSERT_TRUE(WaitUntil([this] { return !Running("QAVServer"); }, 5s));
    ExpectBox("QAVServer", "/stop", "Error stopping service: " + Win32::GetErrorString(1062));

    // Removed while it runs: the removal is accepted, the stop reaches the
    // service, and the record goes once it has stopped.
    ExpectBox("QAVServer", "/start", "Service Started");
    ASSERT_TRUE(WaitUntil([this] { return Running("QAVServer"); }, 5s));
    ExpectBox("QAVServer", "-uninstall", "Service Removed");
    ASSERT_TRUE(WaitUntil([this] { return !Running("QAVServer"); }, 5s));
    ExpectBox("QAVServer", "-uninstall", "Service is not installed");

    ExpectBox("QAVServer", "-install", "Service Installed");
    ExpectBox("QAVServer", "-remove", "Service Removed");
    ExpectBox("QAVServer", "/remove", "Service is not installed");
}

TEST_F(ServiceRoles, SilentSwitchesShowNoBox) {
    const auto [installed, installLog] = Run("QAVServer", {"-install-silent"});
    EXPECT_EQ(installed.ExitCode, 0);
    EXPECT_EQ(CountPrefix(installLog, "[GUI] MsgBox"), 0) << installLog;
    EXPECT_EQ(installed.Stderr.find("Access Tessaly Server: "), std::string::npos) << installed.Stderr;
    EXPECT_EQ(Count(installLog, "Terminating"), 1);
    // The silent installation starts the service.
    ASSERT_TRUE(WaitUntil([this] { return Running("QAVServer"); }, 5s));

    const auto [removed, removeLog] = Run("QAVServer", {"-uninstall-silent"});
    EXPECT_EQ(removed.ExitCode, 0);
    EXPECT_EQ(CountPrefix(removeLog, "[GUI] MsgBox"), 0) << removeLog;
    EXPECT_EQ(removed.Stderr.find("Access Tessaly Server: "), std::string::npos) << removed.Stderr;
    ASSERT_TRUE(WaitUntil([this] { return !Running("QAVServer"); }, 5s));
    ExpectBox("QAVServer", "-uninstall", "Service is not installed");
}

TEST_F(ServiceRoles, ClientServiceKeepsTheHelperLogonEntry) {
    namespace fs = std::filesystem;
    const std::string entry = "\"" + Installed("QAVClient") + "\" -service_helper";
    const std::string mirror = Autostart();

    // Not installed: nothing is written, and removing deletes a left-over entry.
    SetRunEntry("\"/nowhere/QAVClient\" -service_helper");
    WriteAutostart("/nowhere/QAVClient");
    ExpectBox("QAVClient", "-uninstall", "Service is not installed");
    EXPECT_FALSE(RunEntryExists());
    EXPECT_FALSE(fs::exists(mirror));
    {
        // A service role started by hand checks the entry before it claims the service.
        const auto unregistered = m_machine.Start("QAVClient", {"-service_mode"}, Env());
        ASSERT_TRUE(WaitUntil([&] { return ServicePid("QAVClient") == unregistered->Pid(); }, 10s));
        EXPECT_TRUE(m_machine.StopService("QAVClient"));
    }
    EXPECT_FALSE(RunEntryExists());
    EXPECT_FALSE(fs::exists(mirror));

    ExpectBox("QAVClient", "-install", "Service Installed");
    EXPECT_EQ(RunEntry(), entry);
    EXPECT_EQ(AutostartExec(), "\"" + Installed("QAVClient") + "\" -service_helper");
    EXPECT_EQ(ReadFileText(mirror),
              "[Desktop Entry]\nType=Application\nName=Access Tessaly Client Helper\nExec=\"" + Installed("QAVClient") +
                  "\" -service_helper\nNoDisplay=true\nTerminal=false\n");
    struct stat info {};
    ASSERT_EQ(::stat(mirror.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    // An entry that still starts an existing program as the helper stays (the
    // mirror too, byte for byte and untouched); a reinstallation repairs one
    // that does not, and the pair is written together.
    const std::string other = "\"" + Installed("QAVServer") + "\" -service_helper";
    SetRunEntry(other);
    const std::string mirrorBefore = ReadFileText(mirror);
    fs::last_write_time(mirror, fs::file_time_type::clock::now() - 1h);
    const auto mirrorTime = fs::last_write_time(mirror);
    ExpectBox("QAVClient", "-install", "Service is already installed");
    EXPECT_EQ(RunEntry(), other);
    EXPECT_EQ(ReadFileText(mirror), mirrorBefore);
    EXPECT_EQ(fs::last_write_time(mirror), mirrorTime);
    SetRunEntry("\"" + Installed("QAVServer") + "\" -other");
    ExpectBox("QAVClient", "-install", "Service is already installed");
    EXPECT_EQ(RunEntry(), entry);
    // A mirror that lacks the switch, names a deleted file or is gone is a
    // stale pair as well.
    for (const std::string& exec : {std::string("\"") + Installed("QAVClient") + "\" -other",
                                    std::string("\"/nowhere/QAVClient\" -service_helper"), std::string()}) {
        SCOPED_TRACE(exec);
        SetRunEntry(other);
        if (exec.empty())
            fs::remove(mirror);
        else
            WriteAutostartExec(exec);
        ExpectBox("QAVClient", "-install", "Service is already installed");
        EXPECT_EQ(RunEntry(), entry);
        EXPECT_EQ(AutostartExec(), "\"" + Installed("QAVClient") + "\" -service_helper");
    }

    // The service's start repairs a stale entry as well.
    SetRunEntry("\"/nowhere/QAVClient\" -service_helper");
    const size_t logBefore = m_machine.Log("QAVClient").size();
    const auto freshLog = [&] { return m_machine.Log("QAVClient").substr(logBefore); };
    ExpectBox("QAVClient", "-start", "Service Started");
    ASSERT_TRUE(WaitUntil([this] { return Running("QAVClient"); }, 5s));
    const pid_t pid = ServicePid("QAVClient");
    ASSERT_TRUE(WaitUntil([&] { return Count(freshLog(), "Client Service starting") > 0; }, 10s));
    EXPECT_EQ(TagOf(freshLog(), "Client Service starting"),
              "[Client Service " + std::to_string(pid) + "]");
    // Logged before the entry is checked: the repair follows.
    EXPECT_TRUE(WaitUntil([&] { return RunEntry() == entry; }, 5s)) << RunEntry();

    const auto [second, fresh] = Run("QAVClient", {"-service_mode"});
    EXPECT_EQ(second.ExitCode, 1);
    EXPECT_EQ(Count(fresh, "Service is already running"), 1) << fresh;
    EXPECT_EQ(ServicePid("QAVClient"), pid);

    ExpectBox("QAVClient", "-remove", "Service Removed");
    EXPECT_FALSE(RunEntryExists());
    EXPECT_FALSE(fs::exists(mirror));
    ASSERT_TRUE(WaitUntil([this] { return !Running("QAVClient"); }, 5s));
}

// A copy of the program running an update step writes the installed path,
// not its own.
TEST_F(ServiceRoles, HelperLogonEntryNamesTheInstalledProgramDuringAnUpdate) {
    namespace fs = std::filesystem;
    ExpectBox("QAVClient", "-install", "Service Installed");
    const std::string copy = Installed("QAVClient-new");
    fs::copy_file(Installed("QAVClient"), copy);
    SetRunEntry("\"/nowhere/QAVClient\" -service_helper");
    fs::remove(Autostart());
    // The update step waits for the old process (none runs), replaces the
    // program and starts the service, whose start writes the pair.
    const ProgramResult update = m_machine.Run("QAVClient-new", {"-update-mode", Installed("QAVClient"), "-service_mode"}, Env());
    EXPECT_EQ(update.ExitCode, 0) << update.Stderr;
    EXPECT_TRUE(WaitUntil([&] { return RunEntry() == "\"" + Installed("QAVClient") + "\" -service_helper"; }, 10s))
        << RunEntry();
    EXPECT_TRUE(WaitUntil([&] { return AutostartExec() == "\"" + Installed("QAVClient") + "\" -service_helper"; }, 10s));
    EXPECT_TRUE(m_machine.StopService("QAVClient"));
}

TEST_F(ServiceRoles, SelfUpdateReplacesTheExecutableAndRestartsTheService) {
    namespace fs = std::filesystem;
    const std::string installed = Installed("QAVServer");
    const std::string temporary = Installed("QAVServer-new");
    ExpectBox("QAVServer", "-install", "Service Installed");
    ExpectBox("QAVServer", "-start", "Service Started");
    ASSERT_TRUE(WaitUntil([this] { return Running("QAVServer"); }, 5s));
    const pid_t oldPid = ServicePid("QAVServer");

    // The new version: the program with bytes of its own appended (an
    // executable runs with trailing data), so that its arrival is visible.
    const std::string newProgram = ReadFileText(installed) + "\nnew version " + std::to_string(::getpid());
    WriteFileText(temporary, newProgram);
    ASSERT_EQ(::chmod(temporary.c_str(), 0755), 0);
    ASSERT_EQ(Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, ServerKey, "Updating", Reg::RegValue::Dword(1)),
              0);

    // The update step waits for the old service at the documented pace (a
    // minute): at the test's scale it would give up after three seconds,
    // sooner than a loaded machine runs the stop below.
    std::map<std::string, std::string> unscaled = Env();
    unscaled["TESSALY_TIME_SCALE"] = "1";
    auto update = m_machine.Start("QAVServer-new", {"-update-mode", installed, "-service_mode"}, unscaled);
    ASSERT_TRUE(update->Started());
    // It waits for the old service to end; until then the installed file stays.
    ASSERT_TRUE(WaitForLog("QAVServer-new", "Waiting for all \"" + installed + "\" to terminate"));
    EXPECT_TRUE(update->Running());
    EXPECT_NE(ReadFileText(installed), newProgram);

    ExpectBox("QAVServer", "-stop", "Service Stopped");
    ASSERT_EQ(update->WaitExit(20s), 0);

    // The restarted service runs the new executable, deleted the temporary
    // one, imported its log and cleared both values.
    // The restart copies the whole executable first: a busy machine takes a while.
    ASSERT_TRUE(WaitForLog("QAVServer", "Import from " + temporary + ".log complete", 60s))
        << m_machine.Log("QAVServer") << m_machine.Log("QAVServer-new");
    ASSERT_TRUE(WaitUntil([this] { return Running("QAVServer"); }, 5s));
    const pid_t newPid = ServicePid("QAVServer");
    EXPECT_NE(newPid, oldPid);
    EXPECT_EQ(ReadFileText(installed), newProgram);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_FALSE(fs::exists(installed + ".copying"));
    EXPECT_FALSE(ServerValueExists("Updating"));
    EXPECT_FALSE(ServerValueExists("TempBinaryPath"));

    const std::string log = m_machine.Log("QAVServer");
    const std::string tag = "[Server Service " + std::to_string(newPid) + "]";
    EXPECT_EQ(Count(log, "Now running on new binary"), 1) << log;
    EXPECT_EQ(Count(log, "Temporary upgrade file deleted: " + temporary), 1) << log;
    // The imported lines keep their own prefixes: those of the update step.
    const size_t import = log.find("Importing log entries from " + temporary + ".log\r\n");
    ASSERT_NE(import, std::string::npos) << log;
    const std::string imported = log.substr(import);
    for (const std::string& message : {"Waiting for all \"" + installed + "\" to terminate",
                                       std::string("Copying new version over"), std::string("Starting service")})
        EXPECT_EQ(Count(imported, message), 1) << message << "\n" << imported;
    EXPECT_EQ(TagOf(log.substr(import), "Server Service starting"), tag) << log;

    // The installed file belongs to the system account, with full access for
    // the administrators (here the group of root) and read and run for everyone.
    struct stat info{};
    ASSERT_EQ(::stat(installed.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0005, 0005u);
    EXPECT_EQ(info.st_mode & 0002, 0u);
    if (::geteuid() == 0) {
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_mode & 0777, 0775u);
    }
}

TEST_F(ServiceRoles, SelfUpdateGivesUpWhileTheOldServiceRuns) {
    const std::string installed = Installed("QAVServer");
    const std::string temporary = Installed("QAVServer-new");
    ExpectBox("QAVServer", "-install", "Service Installed");
    ExpectBox("QAVServer", "-start", "Service Started");
    ASSERT_TRUE(WaitUntil([this] { return Running("QAVServer"); }, 5s));
    const pid_t pid = ServicePid("QAVServer");
    const std::string oldProgram = ReadFileText(installed);
    WriteFileText(temporary, oldProgram + "\nnew version");
    ASSERT_EQ(::chmod(temporary.c_str(), 0755), 0);
    ASSERT_EQ(Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, ServerKey, "Updating", Reg::RegValue::Dword(1)),
              0);

    // 60000 ms scaled by 0.05: three seconds.
    const auto [result, fresh] = Run("QAVServer-new", {"-update-mode", installed, "-service_mode"});
    EXPECT_EQ(result.ExitCode, 0);
    const std::string log = m_machine.Log("QAVServer-new");
    EXPECT_EQ(Count(log, "Giving up waiting for \"" + installed + "\" to be deletable"), 1) << log;
    EXPECT_EQ(Count(log, "Copying new version over"), 0) << log;
    EXPECT_EQ(CountPrefix(log, "Unable to start service: Error 1056: "), 1) << log;
    EXPECT_EQ(ReadFileText(installed), oldProgram);
    EXPECT_FALSE(ServerValueExists("Updating"));
    EXPECT_EQ(ServicePid("QAVServer"), pid);
}

// An interactive process restarted by the update step gets its own command
// line back, with "-debug" on its first switch in the debug form.
TEST_F(ServiceRoles, UpdateModeRestartsAnInteractiveProcess) {
    const std::string installed = Installed("QAVServer");
    const auto [result, fresh] = Run("QAVServer", {"-update-mode-debug", installed, "panel", "x y"});
    EXPECT_EQ(result.ExitCode, 0);
    const std::string log = m_machine.Log("QAVServer");
    EXPECT_EQ(Count(log, "Starting new executable"), 1) << log;
    EXPECT_EQ(CountPrefix(log, "Spawned "), 1) << log;
    // The restarted control panel logs its own opening lines.
    ASSERT_TRUE(WaitForLog("QAVServer", "Command line parameters: panel-debug \"x y\""));
    ASSERT_TRUE(WaitForLog("QAVServer", "Server Control Panel starting"));
    // Its window stays until closed: the test ends it by its pid, as the end
    // of the session would.
    pid_t panel = 0;
    for (const auto& line : LogLines(m_machine.Log("QAVServer")))
        if (LogMessageOf(line) == "Server Control Panel starting") {
            const std::string tag = LogTagOf(line);  // "[Server Control Panel <pid>"
            panel = static_cast<pid_t>(std::stol(tag.substr(tag.rfind(' ') + 1)));
        }
    ASSERT_GT(panel, 0);
    ASSERT_TRUE(WaitForLog("QAVServer", "Control Panel Started", 60s));
    ASSERT_EQ(::kill(panel, SIGTERM), 0);
    EXPECT_TRUE(WaitForLog("QAVServer", "Control Panel closing", 30s));
    EXPECT_TRUE(WaitUntil([panel] { return ::kill(panel, 0) != 0; }, 30s));
}

namespace {
// An X display number that no server here answers on.
std::string DeadDisplay() {
    for (int n = 99;; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (::access(socket.c_str(), F_OK) != 0 && ::access(lock.c_str(), F_OK) != 0) return ":" + std::to_string(n);
    }
}
}  // namespace

// A display variable that names no display the program can open: the switches
// still do their work, say their outcome on standard error and in the log,
// and end with the code of that outcome; a role that needs a display says so.
TEST_F(ServiceRoles, WithoutAUsableDisplayTheSwitchesWorkAndInteractiveRolesRefuse) {
    const std::map<std::string, std::string> x = {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", DeadDisplay()}};
    const std::map<std::string, std::string> wayland = {
        {"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", "nothing"}};
    struct Step {
        std::string arg;
        const std::map<std::string, std::string>* env;
        std::string box;  // "" for the silent forms
        int exitCode;
    };
    const Step steps[] = {
        {"-install", &x, "Service Installed", 0},
        {"-start", &wayland, "Service Started", 0},
        {"-stop", &x, "Service Stopped", 0},
        {"-stop", &wayland, "Error stopping service: " + Win32::GetErrorString(1062), 1},
        {"-uninstall", &wayland, "Service Removed", 0},
        {"-remove", &x, "Service is not installed", 1},
        {"-install-silent", &wayland, "", 0},
        {"-uninstall-silent", &x, "", 0},
        {"-remove-silent", &wayland, "", 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.arg + (step.env == &x ? " with DISPLAY" : " with WAYLAND_DISPLAY"));
        const auto [result, fresh] = Run("QAVServer", {step.arg}, *step.env);
        EXPECT_EQ(result.ExitCode, step.exitCode) << result.Stderr << fresh;
        if (!step.box.empty()) {
            EXPECT_EQ(Count(fresh, Box(step.box)), 1) << fresh;
            EXPECT_NE(result.Stderr.find("Access Tessaly Server: " + step.box), std::string::npos) << result.Stderr;
        }
        EXPECT_EQ(Count(fresh, "Terminating with return value #134"), 0);
        if (step.arg == "-start" || step.arg == "-install-silent") {
            EXPECT_TRUE(Running("QAVServer"));
        } else if (step.arg == "-stop" || step.arg == "-uninstall-silent") {
            EXPECT_TRUE(WaitUntil([this] { return !Running("QAVServer"); }, 10s));
        }
    }

    for (const auto* env : {&x, &wayland}) {
        const auto [result, fresh] = Run("QAVServer", {"panel"}, *env);
        EXPECT_EQ(result.ExitCode, 1) << result.Stderr;
        EXPECT_NE(result.Stderr.find("needs a display"), std::string::npos) << result.Stderr;
        EXPECT_EQ(CountPrefix(fresh, "No usable display"), 1) << fresh;
    }
}

namespace {
// An X display that lets its first client through to a real one and drops
// every later client as soon as it connects, as a bare X server resetting
// when its last client left drops one that connects meanwhile. It listens
// only on the abstract socket name of its display number (where the X
// library looks first), so that it leaves no file behind.
class DisplayForOneClient {
public:
    explicit DisplayForOneClient(const std::string& realDisplay) : m_real(SocketName(realDisplay.substr(1))) {
        for (int number = 150; number < 400 && m_listener < 0; ++number) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const auto [address, length] = Address(SocketName(std::to_string(number)));
            if (::access(SocketName(std::to_string(number)).c_str(), F_OK) != 0 &&
                ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(fd, 8) == 0) {
                m_listener = fd;
                m_display = ":" + std::to_string(number);
            } else {
                ::close(fd);
            }
        }
        if (m_listener >= 0 && ::pipe2(m_stop, O_CLOEXEC) == 0) m_thread = std::thread([this] { Serve(); });
    }
    ~DisplayForOneClient() {
        if (m_thread.joinable()) {
            ::close(m_stop[1]);
            m_thread.join();
            ::close(m_stop[0]);
        }
        if (m_listener >= 0) ::close(m_listener);
    }
    const std::string& Display() const { return m_display; }

private:
    static std::string SocketName(const std::string& number) { return "/tmp/.X11-unix/X" + number; }
    static std::pair<sockaddr_un, socklen_t> Address(const std::string& name) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())};
    }
    // Copies what one end has to the other; false once either has closed.
    static bool Forward(int from, int to) {
        char buffer[65536];
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        return got > 0 && ::send(to, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) == got;
    }
    void Serve() {
        int client = -1;
        int real = -1;
        bool served = false;
        for (;;) {
            pollfd fds[] = {{m_stop[0], POLLIN, 0}, {m_listener, POLLIN, 0}, {client, POLLIN, 0}, {real, POLLIN, 0}};
            if (::poll(fds, 4, -1) < 0 && errno != EINTR) break;
            if (fds[0].revents) break;
            if (fds[1].revents & POLLIN) {
                const int accepted = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (accepted >= 0 && !served) {
                    served = true;
                    client = accepted;
                    real = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    const auto [address, length] = Address(m_real);
                    if (::connect(real, reinterpret_cast<const sockaddr*>(&address), length) != 0) break;
                } else if (accepted >= 0) {
                    ::close(accepted);
                }
            }
            const bool open = !(fds[2].revents || fds[3].revents) ||
                              ((!fds[2].revents || Forward(client, real)) && (!fds[3].revents || Forward(real, client)));
            if (!open) {
                ::close(client);
                ::close(real);
                client = real = -1;
            }
        }
        if (client >= 0) ::close(client);
        if (real >= 0) ::close(real);
    }

    std::string m_real;
    std::string m_display;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
};
}  // namespace

// A display that accepts the program's check of it and then drops Qt's own
// connection (a bare X server resetting as its last client, the check, left)
// ends the program inside Qt, not at once on the dropped connection. The log
// says what Qt said, for a program whose standard error no one reads (a
// session's helper, started from its autostart entry, or a launcher started
// from a shortcut).
TEST_F(ServiceRoles, WhatQtSaysAsItEndsAProgramWhoseDisplayDropsItIsLogged) {
    XvfbServer real;
    ASSERT_TRUE(real.Ok()) << real.Error();
    const struct {
        const char* program;
        const char* arg;
    } roles[] = {{"QAVClient", "-service_helper"}, {"QAVServer", "panel"}};
    for (const auto& role : roles) {
        SCOPED_TRACE(std::string(role.program) + " " + role.arg);
        DisplayForOneClient display(real.Display());
        ASSERT_FALSE(display.Display().empty());
        std::map<std::string, std::string> env = Env();
        env["DISPLAY"] = display.Display();
        env["QT_QPA_PLATFORM"] = "";  // Qt's own choice: the display
        const size_t before = m_machine.Log(role.program).size();
        const auto program = m_machine.Start(role.program, {role.arg}, env);
        const std::optional<int> ended = program->WaitExit(30s);
        const std::string fresh = m_machine.Log(role.program).substr(before);
        ASSERT_TRUE(ended.has_value()) << fresh;
        EXPECT_NE(*ended, 0) << fresh;
        EXPECT_GE(Occurrences(fresh, "] Qt: could not connect to display " + display.Display()), 1)
            << "ended with " << *ended << "\n" << fresh;
    }
}

// A service that ends during its start-up is a failed start, and the box says
// why with the service's own last log lines.
TEST_F(ServiceRoles, AStartThatEndsAtOnceIsAFailureWithTheServicesLastLines) {
    ExpectBox("QAVServer", "-install", "Service Installed");
    ASSERT_EQ(::unlink((m_machine.BinDir() + "/QAVServerTemplate.mdb").c_str()), 0);
    // The start's whole time limit, so that a slow machine still sees the end.
    const auto [result, fresh] = Run("QAVServer", {"-start"}, {{"TESSALY_TIME_SCALE", "1"}});
    EXPECT_EQ(result.ExitCode, 1) << result.Stderr;
    const std::string failed = "Error starting service: " + Win32::GetErrorString(1067);
    EXPECT_NE(result.Stderr.find("Access Tessaly Server: " + failed + "\r\n\r\nThe service ended during its start-up; "
                                 "its last log lines (" + m_machine.BinDir() + "/QAVServer.log):"),
              std::string::npos)
        << result.Stderr;
    EXPECT_NE(result.Stderr.find("[Server Service "), std::string::npos) << result.Stderr;
    EXPECT_EQ(CountPrefix(fresh, "[GUI] MsgBox: \"" + failed), 1) << fresh;
    // The service tried its database once, and the box has its lines once.
    for (const char* line : {"Database path: ", "Cannot find \"QAVServerTemplate.mdb\".", "Please ensure that"})
        EXPECT_EQ(Occurrences(result.Stderr, line), 1) << line << "\n" << result.Stderr;
    EXPECT_FALSE(Running("QAVServer"));
}

// Machine settings that cannot be read: the box names the fault and the file.
TEST_F(ServiceRoles, AnInstallOnUnreadableMachineSettingsNamesTheFile) {
    const std::string hive = m_machine.Root() + "/etc/access-tessaly/HKLM.db";
    std::filesystem::create_directories(m_machine.Root() + "/etc/access-tessaly");
    WriteFileText(hive, "not a hive\n");
    const auto [result, fresh] = Run("QAVServer", {"-install"});
    EXPECT_EQ(result.ExitCode, 1) << result.Stderr;
    EXPECT_NE(result.Stderr.find("Error installing service: The configuration registry database is corrupt. (the "
                                 "machine settings: \"" + hive + "\")"),
              std::string::npos)
        << result.Stderr;
}

// A repository that is no database: the failed start's report carries the
// service's error report whole, so the box says what failed and where, not
// only the error's number.
TEST_F(ServiceRoles, AStartFailureReportsTheServicesErrorWithItsDescription) {
    ExpectBox("QAVServer", "-install", "Service Installed");
    const std::string repository = m_machine.BinDir() + "/Frontends";
    ASSERT_EQ(::mkdir(repository.c_str(), 0755), 0);
    WriteFileText(repository + "/Frontends.mdb", "not a database\n");
    const auto [result, fresh] = Run("QAVServer", {"-start"}, {{"TESSALY_TIME_SCALE", "1"}});
    EXPECT_EQ(result.ExitCode, 1) << result.Stderr;
    EXPECT_NE(result.Stderr.find("Database path: " + repository + "/Frontends.mdb"), std::string::npos)
        << result.Stderr;
    EXPECT_NE(result.Stderr.find("Error 0x00000D0F from Jet.Database via Globals.InitializeDatabase\r\n\r\n"
                                 "Unrecognized database format. (file is not a database)"),
              std::string::npos)
        << result.Stderr;
    EXPECT_FALSE(Running("QAVServer"));
}

// Where systemd runs the machine the switches go through systemctl (here a
// stand-in that records its arguments and starts the unit's ExecStart as
// systemd would), and the unit file is the one systemd gets.
TEST_F(ServiceRoles, WithSystemdTheSwitchesGoThroughSystemctl) {
    const std::string calls = m_machine.Root() + "/systemctl-calls";
    std::map<std::string, std::string> systemd = WriteSystemdStandIns(m_machine.Root() + "/systemd-bin", calls);
    // The start's whole time limit: the service the stand-in starts may be slow
    // to take its lock on a loaded machine.
    systemd["TESSALY_TIME_SCALE"] = "1";
    auto takeCalls = [&] {
        std::string text;
        if (::access(calls.c_str(), F_OK) == 0) text = ReadFileText(calls);
        ::unlink(calls.c_str());
        return text;
    };
    auto expect = [&](const std::string& arg, const std::string& box, const std::string& expectedCalls) {
        const auto [result, fresh] = Run("QAVServer", {arg}, systemd);
        EXPECT_EQ(result.ExitCode, 0) << arg << "\n" << result.Stderr;
        EXPECT_EQ(Count(fresh, Box(box)), 1) << arg << "\n" << fresh;
        EXPECT_EQ(takeCalls(), expectedCalls) << arg;
    };

    expect("-install", "Service Installed", "daemon-reload\nenable QAVServer.service\n");
    const std::string unit = m_machine.Root() + "/etc/systemd/system/QAVServer.service";
    const std::string text = ReadFileText(unit);
    for (const std::string& line : {"ExecStart=\"" + Installed("QAVServer") + "\" \"-service_mode\"",
                                    std::string("Type=notify"), std::string("Restart=on-failure"),
                                    std::string("User=root"), std::string("Description=Access Tessaly Server")})
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
    int status = -1;
    // The manual page the unit names comes with the package, not with this
    // machine root: the check leaves it out.
    const std::string verified = RunCommand("systemd-analyze verify --man=no " + ShellQuote(unit) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << verified;

    expect("-start", "Service Started", "start QAVServer.service\n");
    EXPECT_TRUE(Running("QAVServer"));
    expect("-stop", "Service Stopped", "stop --no-block QAVServer.service\n");
    ASSERT_TRUE(WaitUntil([this] { return !Running("QAVServer"); }, 10s));
    expect("-remove", "Service Removed", "disable QAVServer.service\ndaemon-reload\n");
    EXPECT_NE(::access(unit.c_str(), F_OK), 0);
    EXPECT_NE(::access((m_machine.Root() + "/run/access-tessaly/QAVServer.pid").c_str(), F_OK), 0);
}
