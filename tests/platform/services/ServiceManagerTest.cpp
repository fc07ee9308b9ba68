/*
 * Installs, starts, controls and removes a real test service below a temporary root folder, and
 * checks the return codes, the registry record, the unit file and the process itself. The service
 * writes what happens to it into an events file, which the tests poll because a start or a stop
 * takes effect in another process. Most tests follow one order: create the record, start, wait for
 * a sign of life, control, wait for the end, delete. A derived fixture puts a recording systemctl
 * first in the PATH to check what is handed to systemd. The last test covers a plain decision by
 * table, without a service.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "Registry.h"
#include "ServiceLock.h"
#include "ServiceManager.h"
#include "ServicePaths.h"
#include "SystemdUnits.h"
#include "support/FileText.h"
#include "support/NssWrapper.h"
#include "support/TempDir.h"
#include "support/TestProcess.h"

using namespace Svc;

namespace {

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The stored command lines of these tests hold quoted paths without inner
// quotes; the programs use the system's own tokenizer.
std::vector<std::string> SplitQuoted(const std::string& line) {
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false;
    // Tells an empty quoted argument from a mere run of spaces: the line "/a b" S "" with its
    // quotes gives the three parts /a b, S and an empty one, while two spaces in a row add
    // nothing.
    bool any = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) parts.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    // The last part has no space after it and is taken here.
    if (any) parts.push_back(current);
    return parts;
}

class ServiceManagerTest : public ::testing::Test {
protected:
    // Points the layer at the temporary folder, so that records, locks and units of the machine
    // stay untouched. Both variables are inherited by the services the tests start; the mark is
    // there to be found again in their events.
    void SetUp() override {
        ::setenv("TESSALY_ROOT", m_root.Path().c_str(), 1);
        ::setenv("TESSALY_TEST_MARK", "inherited", 1);
    }
    void TearDown() override {
        // A service a failed test left running is stopped.
        uint32_t state = 0;
        if (m_manager.QueryStatus(m_name, state) == ERROR_SUCCESS && state == SERVICE_RUNNING) {
            m_manager.ControlService(m_name, SERVICE_CONTROL_STOP);
            // The wait keeps the temporary folder in place until the service has ended; the
            // fixture's members go only after this function.
            WaitUntil([&] { return !ServiceManager::IsRunning(m_name); });
        }
    }

    std::string Events() const { return m_root / "events.txt"; }
    // The command line has the program and the events file in quotes and the bare service name
    // between them, as in "/x/prog" TestSvc "/x/events.txt". SplitQuoted takes it apart again at
    // the start.
    ServiceConfig Config(const std::string& program = TEST_SERVICE_PATH) const {
        ServiceConfig config;
        config.StartType = SERVICE_AUTO_START;
        config.BinaryPathName = "\"" + program + "\" " + m_name + " \"" + Events() + "\"";
        config.DisplayName = "Test Service";
        config.ServiceStartName = "LocalSystem";
        return config;
    }
    // Searches the whole file for a piece of text, not for a line: "stop" is also found in "stop
    // withdrawn". Where that matters, the line ends have to be part of the text.
    bool EventsContain(const std::string& text) const { return ReadFileText(Events()).find(text) != std::string::npos; }
    // Expects the record to exist; a query that fails is reported as a test failure, so this is
    // not for services already deleted.
    uint32_t State() {
        uint32_t state = 0;
        EXPECT_EQ(m_manager.QueryStatus(m_name, state), ERROR_SUCCESS);
        return state;
    }

    TempDir m_root;
    // Some tests spell this name out in registry keys, unit paths and systemctl calls, so a change
    // here needs one there too.
    std::string m_name = "TestSvc";
    // Constructed before SetUp sets TESSALY_ROOT, so a root folder read in the constructor would
    // be the one from before.
    ServiceManager m_manager{Reg::MachineRegistry(), SplitQuoted};
};

}  // namespace

TEST_F(ServiceManagerTest, RecordIsWrittenQueriedChangedAndDeleted) {
    EXPECT_EQ(m_manager.DeleteService(m_name), ERROR_SERVICE_DOES_NOT_EXIST);
    // Starts at a value that is no state, to show that a failed query still sets it to 0.
    uint32_t state = 99;
    EXPECT_EQ(m_manager.QueryStatus(m_name, state), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(state, 0u);

    ASSERT_EQ(m_manager.CreateService(m_name, Config()), ERROR_SUCCESS);
    EXPECT_EQ(m_manager.CreateService(m_name, Config()), ERROR_SERVICE_EXISTS);
    // The record is the documented key with its values.
    Reg::Registry& registry = Reg::MachineRegistry();
    // The values are read past the manager, straight from the registry, so a fault shared by its
    // writing and reading would not go unseen.
    const std::string key = "SYSTEM\\CurrentControlSet\\Services\\TestSvc";
    EXPECT_EQ(registry.GetString(Reg::HKEY_LOCAL_MACHINE, key, "ImagePath"), Config().BinaryPathName);
    EXPECT_EQ(registry.GetString(Reg::HKEY_LOCAL_MACHINE, key, "DisplayName"), "Test Service");
    EXPECT_EQ(registry.GetString(Reg::HKEY_LOCAL_MACHINE, key, "ObjectName"), "LocalSystem");
    EXPECT_EQ(registry.GetDword(Reg::HKEY_LOCAL_MACHINE, key, "Start"), SERVICE_AUTO_START);

    ServiceConfig read;
    ASSERT_EQ(m_manager.QueryConfig(m_name, read), ERROR_SUCCESS);
    EXPECT_EQ(read.BinaryPathName, Config().BinaryPathName);
    // Config sets no service type; this one comes from the default.
    EXPECT_EQ(read.ServiceType, SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(read.StartType, SERVICE_AUTO_START);
    EXPECT_EQ(State(), SERVICE_STOPPED);

    EXPECT_EQ(m_manager.ChangeStartType(m_name, SERVICE_DEMAND_START), ERROR_SUCCESS);
    ASSERT_EQ(m_manager.QueryConfig(m_name, read), ERROR_SUCCESS);
    EXPECT_EQ(read.StartType, SERVICE_DEMAND_START);
    // A start type outside the known ones is refused and leaves the record alone.
    EXPECT_EQ(m_manager.ChangeStartType(m_name, 9), ERROR_INVALID_PARAMETER);

    EXPECT_EQ(m_manager.DeleteService(m_name), ERROR_SUCCESS);
    // The key itself is gone, not just its values.
    EXPECT_EQ(registry.OpenKey(Reg::HKEY_LOCAL_MACHINE, key), Reg::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(m_manager.QueryConfig(m_name, read), ERROR_SERVICE_DOES_NOT_EXIST);

    // The name becomes part of a registry key and of file names, where a separator or a dot name
    // would lead to another place. The start refuses them with the same code, before it looks for
    // a record.
    for (const char* bad : {"", "a/b", "a\\b", "..", "."}) {
        EXPECT_EQ(m_manager.CreateService(bad, Config()), ERROR_INVALID_NAME) << bad;
        EXPECT_EQ(m_manager.StartService(bad), ERROR_INVALID_NAME) << bad;
    }
}

TEST_F(ServiceManagerTest, StartedServiceRunsOnceInheritsTheEnvironmentAndTakesControlCodes) {
    ASSERT_EQ(m_manager.CreateService(m_name, Config()), ERROR_SUCCESS);
    // The record exists but nothing runs, which is a different answer from that for a missing
    // service.
    EXPECT_EQ(m_manager.ControlService(m_name, SERVICE_CONTROL_STOP), ERROR_SERVICE_NOT_ACTIVE);

    ASSERT_EQ(m_manager.StartService(m_name), ERROR_SUCCESS);
    // Running from the moment the start returns: the lock was handed over.
    EXPECT_EQ(State(), SERVICE_RUNNING);
    EXPECT_EQ(m_manager.StartService(m_name), ERROR_SERVICE_ALREADY_RUNNING);
    // The start may return before the program has written its first event, so the text is waited
    // for.
    ASSERT_TRUE(WaitUntil([&] { return EventsContain("running"); }));
    EXPECT_TRUE(EventsContain(" inherited clean"));
    pid_t pid = 0;
    // The holder of the lock and the process that wrote the event have the same pid: the lock
    // belongs to the service itself, not to a process in between.
    ASSERT_TRUE(ServiceLocked(PidFilePath(m_name), &pid));
    EXPECT_TRUE(EventsContain("running " + std::to_string(pid) + " "));

    // A second instance of the same service started by hand is refused.
    TestProcess second(TEST_SERVICE_PATH, {m_name, Events()});
    ASSERT_TRUE(second.Started());
    // The lock decides, not the way of starting: the second process is not launched by the manager
    // and still has to give way, with exit status 1.
    EXPECT_EQ(second.WaitExit(std::chrono::seconds(15)), 1);
    EXPECT_TRUE(EventsContain("refused 1056"));

    // Controls travel over this socket, which appears some time after the start returns. Sent
    // earlier, they could find nobody to take them.
    ASSERT_TRUE(WaitUntil([&] { return ::access(ControlSocketPath(m_name).c_str(), F_OK) == 0; }));
    EXPECT_EQ(m_manager.ControlService(m_name, 200), ERROR_SUCCESS);
    // 0 and 256 lie outside what may be sent and are refused before they reach the service; 200
    // goes through.
    EXPECT_EQ(m_manager.ControlService(m_name, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(m_manager.ControlService(m_name, 256), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(WaitUntil([&] { return EventsContain("control 200"); }));

    EXPECT_EQ(m_manager.ControlService(m_name, SERVICE_CONTROL_STOP), ERROR_SUCCESS);
    // A successful stop means that the request was delivered. The service ends later, so the state
    // has to be polled.
    ASSERT_TRUE(WaitUntil([&] { return State() == SERVICE_STOPPED; }));
    EXPECT_TRUE(EventsContain("stop"));
    // The socket goes with the service; one left behind would make the next test for it succeed
    // too early.
    EXPECT_EQ(::access(ControlSocketPath(m_name).c_str(), F_OK), -1);
    EXPECT_EQ(m_manager.ControlService(m_name, SERVICE_CONTROL_STOP), ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_EQ(m_manager.ControlService(m_name, 200), ERROR_SERVICE_NOT_ACTIVE);

    // And it starts again.
    ASSERT_EQ(m_manager.StartService(m_name), ERROR_SUCCESS);
    EXPECT_EQ(State(), SERVICE_RUNNING);
}

TEST_F(ServiceManagerTest, SigtermIsTheStopEvent) {
    ASSERT_EQ(m_manager.CreateService(m_name, Config()), ERROR_SUCCESS);
    ASSERT_EQ(m_manager.StartService(m_name), ERROR_SUCCESS);
    // The signal is held back until the socket is there, a sign that the start-up has come that
    // far. Sent too early, it could meet a process that does not handle it yet.
    ASSERT_TRUE(WaitUntil([&] { return ::access(ControlSocketPath(m_name).c_str(), F_OK) == 0; }));
    pid_t pid = 0;
    ASSERT_TRUE(ServiceLocked(PidFilePath(m_name), &pid));
    // Guards the kill below: 0 would signal the test's own process group, -1 all processes within
    // reach, and 1 the system's first process.
    ASSERT_GT(pid, 1);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(WaitUntil([&] { return State() == SERVICE_STOPPED; }));
    // The signal leads to the same event as the stop control, not to an abrupt end.
    EXPECT_TRUE(EventsContain("stop"));
}

TEST_F(ServiceManagerTest, RunningServiceDeletedDisappearsWhenItStops) {
    ASSERT_EQ(m_manager.CreateService(m_name, Config()), ERROR_SUCCESS);
    ASSERT_EQ(m_manager.StartService(m_name), ERROR_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return ::access(ControlSocketPath(m_name).c_str(), F_OK) == 0; }));

    // Deleting succeeds at once, but while the process runs the record is merely marked. The
    // answers below show which calls the mark blocks and which it leaves open.
    EXPECT_EQ(m_manager.DeleteService(m_name), ERROR_SUCCESS);
    // Marked: still running and queryable, but no new installation or start.
    EXPECT_EQ(State(), SERVICE_RUNNING);
    EXPECT_EQ(m_manager.DeleteService(m_name), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(m_manager.CreateService(m_name, Config()), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(m_manager.StartService(m_name), ERROR_SERVICE_MARKED_FOR_DELETE);

    // The stop has to work on a marked service, or the record could never go.
    EXPECT_EQ(m_manager.ControlService(m_name, SERVICE_CONTROL_STOP), ERROR_SUCCESS);
    uint32_t state = 0;
    // Nobody deletes a second time; the end of the service takes the record with it, and the query
    // then finds none.
    ASSERT_TRUE(WaitUntil([&] { return m_manager.QueryStatus(m_name, state) == ERROR_SERVICE_DOES_NOT_EXIST; }));
    EXPECT_EQ(Reg::MachineRegistry().OpenKey(Reg::HKEY_LOCAL_MACHINE, RecordKey(m_name)), Reg::ERROR_FILE_NOT_FOUND);
    // With the mark gone the name is free again.
    EXPECT_EQ(m_manager.CreateService(m_name, Config()), ERROR_SUCCESS);
}

TEST_F(ServiceManagerTest, KilledServiceCountsAsStoppedAndItsMarkedRecordGoes) {
    ASSERT_EQ(m_manager.CreateService(m_name, Config()), ERROR_SUCCESS);
    ASSERT_EQ(m_manager.StartService(m_name), ERROR_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return EventsContain("running"); }));
    pid_t pid = 0;
    ASSERT_TRUE(ServiceLocked(PidFilePath(m_name), &pid));
    // Sets the mark while the process runs, so the record is due to go when it ends.
    EXPECT_EQ(m_manager.DeleteService(m_name), ERROR_SUCCESS);
    // SIGKILL cannot be caught, so the service has no chance to remove its own record or files.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([&] { return !ServiceManager::IsRunning(m_name); }));
    // Nobody removed the record; the next operation that meets it does.
    EXPECT_EQ(m_manager.CreateService(m_name, Config()), ERROR_SUCCESS);
    EXPECT_EQ(State(), SERVICE_STOPPED);
}

TEST_F(ServiceManagerTest, StartFailuresComeBackAsCodes) {
    struct Case {
        const char* what;
        std::string program;
        uint32_t startType;
        int32_t expected;
    };
    // Text without a "#!" line but with the execute bit gets past the permission check and fails
    // on its format. The second file lacks the bit for all users, which stops even root.
    WriteFileText(m_root / "not-a-program", "plain text");
    ::chmod((m_root / "not-a-program").c_str(), 0755);
    WriteFileText(m_root / "not-executable", "plain text");
    ::chmod((m_root / "not-executable").c_str(), 0644);
    // Each row breaks one thing. The disabled service has a good program, so its code can come
    // only from the start type.
    const Case cases[] = {
        {"missing program", m_root / "missing", SERVICE_AUTO_START, ERROR_FILE_NOT_FOUND},
        {"no executable format", m_root / "not-a-program", SERVICE_AUTO_START, ERROR_BAD_EXE_FORMAT},
        {"no execute permission", m_root / "not-executable", SERVICE_AUTO_START, ERROR_ACCESS_DENIED},
        {"disabled", TEST_SERVICE_PATH, SERVICE_DISABLED, ERROR_SERVICE_DISABLED},
    };
    for (const Case& c : cases) {
        ServiceConfig config = Config(c.program);
        config.StartType = c.startType;
        ASSERT_EQ(m_manager.CreateService(m_name, config), ERROR_SUCCESS) << c.what;
        // The failure of the new process to run its program has to come back through StartService,
        // not just show up later as a service that is not there.
        EXPECT_EQ(m_manager.StartService(m_name), c.expected) << c.what;
        EXPECT_EQ(State(), SERVICE_STOPPED) << c.what;
        // The next round uses the same name, so a record left here would make its CreateService
        // fail. After the last round it leaves no record for the query below.
        ASSERT_EQ(m_manager.DeleteService(m_name), ERROR_SUCCESS) << c.what;
    }
    EXPECT_EQ(m_manager.StartService(m_name), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceManagerTest, AStartedServiceIsRunningOnceItsStartUpIsDone) {
    ASSERT_EQ(m_manager.CreateService(m_name, Config()), ERROR_SUCCESS);
    // The variable set next is read by the service, which gets its environment at the start; it is
    // taken away again right after, so that the second start goes normally.
    EXPECT_EQ(ServiceManager::StartState(m_name), ServiceManager::StartProgress::Stopped);
    ::setenv("TESSALY_TEST_NEVER_RUNNING", "1", 1);
    ASSERT_EQ(m_manager.StartService(m_name), ERROR_SUCCESS);
    ::unsetenv("TESSALY_TEST_NEVER_RUNNING");
    ASSERT_TRUE(WaitUntil([&] { return EventsContain("running"); }));
    // The process is up and has written its event, yet it has not reported that its start-up is
    // done. That keeps the state at Starting, although IsRunning would already say yes.
    EXPECT_EQ(ServiceManager::StartState(m_name), ServiceManager::StartProgress::Starting);
    ASSERT_EQ(m_manager.ControlService(m_name, SERVICE_CONTROL_STOP), ERROR_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return !ServiceManager::IsRunning(m_name); }));

    ASSERT_EQ(m_manager.StartService(m_name), ERROR_SUCCESS);
    // Polled, since the report comes from the service some time after the start returned.
    EXPECT_TRUE(WaitUntil([&] { return ServiceManager::StartState(m_name) == ServiceManager::StartProgress::Running; }));
    ASSERT_EQ(m_manager.ControlService(m_name, SERVICE_CONTROL_STOP), ERROR_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return !ServiceManager::IsRunning(m_name); }));
    EXPECT_EQ(ServiceManager::StartState(m_name), ServiceManager::StartProgress::Stopped);
    // The file that marks a finished start-up must go with the stop, or the next start would look
    // done from its first moment.
    EXPECT_FALSE(FileExists(RunningFilePath(m_name)));
}

// Off the systemd road the unit file is still written, for checking: the
// record as systemd would run it.
TEST_F(ServiceManagerTest, TheUnitFileCarriesTheRecordAndGoesWithIt) {
    ServiceConfig config = Config();
    ASSERT_EQ(m_manager.CreateService(m_name, config), ERROR_SUCCESS);
    const std::string unit = m_root / "etc/systemd/system/TestSvc.service";
    // The path is spelled out once and compared, so the lines below surely read the file the layer
    // itself uses.
    ASSERT_EQ(UnitFilePath(m_name), unit);
    const std::string text = ReadFileText(unit);
    // Each line is searched with a line end on both sides, so a longer line that merely contains
    // the text does not count.
    for (const std::string& line :
         {std::string("Description=Test Service"), std::string("Type=simple"),
          "ExecStart=\"" + std::string(TEST_SERVICE_PATH) + "\" \"TestSvc\" \"" + Events() + "\"",
          std::string("Restart=on-failure"), std::string("LimitNOFILE=524288"),
          std::string("User=root"),
          std::string("WantedBy=multi-user.target")})
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
    // A stop ends the service's children too (systemd's own kill mode).
    EXPECT_EQ(text.find("KillMode="), std::string::npos) << text;
    int status = -1;
    // Lets systemd's own checker read the file, which has to be installed where the tests run. A
    // non-zero status fails the test and shows its output.
    const std::string verified = RunCommand("systemd-analyze verify " + ShellQuote(unit) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << verified;

    // A service that has run leaves no pid file once it is removed.
    ASSERT_EQ(m_manager.StartService(m_name), ERROR_SUCCESS);
    ASSERT_EQ(m_manager.ControlService(m_name, SERVICE_CONTROL_STOP), ERROR_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return !ServiceManager::IsRunning(m_name); }));
    // The pid file outlives a stop, so its presence alone does not mean that the service runs. It
    // goes with the record.
    EXPECT_TRUE(FileExists(PidFilePath(m_name)));
    ASSERT_EQ(m_manager.DeleteService(m_name), ERROR_SUCCESS);
    EXPECT_FALSE(FileExists(unit));
    EXPECT_FALSE(FileExists(PidFilePath(m_name)));

    // From an account written as group and name just the name goes into the unit: WORKGROUP\alice
    // becomes User=alice. The line break in the display name turns into a space, because in a unit
    // file the rest would be read as a line of its own.
    config.ServiceStartName = "WORKGROUP\\alice";
    config.DisplayName = "Line\nbreak";
    ASSERT_EQ(m_manager.CreateService(m_name, config), ERROR_SUCCESS);
    EXPECT_NE(ReadFileText(unit).find("\nUser=alice\n"), std::string::npos);
    EXPECT_NE(ReadFileText(unit).find("\nDescription=Line break\n"), std::string::npos);
    ASSERT_EQ(m_manager.DeleteService(m_name), ERROR_SUCCESS);
}

// The program's own unit: its command line and folder filled in as systemd
// reads them back, whatever the folder's name holds.
TEST_F(ServiceManagerTest, TheProgramsUnitTemplateIsFilledIn) {
    // The space would split an unquoted path in two, and "%n" is what systemd replaces with the
    // unit's name, so both need care in a unit file.
    const std::string folder = m_root / "opt/a b %n";
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(folder) + " && cp " + ShellQuote(TEST_SERVICE_PATH) + " " +
                         ShellQuote(folder + "/prog")),
              "");
    ServiceConfig config = Config(folder + "/prog");
    // @COMMAND@ stands for the whole command line and @FOLDER@ for the folder of the program. The
    // text around them has to stay as it is, here the /tmp after the folder.
    config.UnitTemplate = "[Unit]\nDescription=Own\n[Service]\nExecStart=@COMMAND@\n"
                          "ProtectSystem=strict\nReadWritePaths=@FOLDER@ /tmp\n[Install]\nWantedBy=multi-user.target\n";
    ASSERT_EQ(m_manager.CreateService(m_name, config), ERROR_SUCCESS);
    const std::string unit = UnitFilePath(m_name);
    const std::string text = ReadFileText(unit);
    // The folder is quoted against the space, and its percent sign is doubled so that systemd
    // reads back "%n" instead of the unit's name.
    EXPECT_NE(text.find("\nReadWritePaths=\"" + m_root.Path() + "/opt/a b %%n\" /tmp\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExecStart=\"" + m_root.Path() + "/opt/a b %%n/prog\" \"TestSvc\" "), std::string::npos)
        << text;
    int status = -1;
    const std::string verified = RunCommand("systemd-analyze verify " + ShellQuote(unit) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << verified;
    // The checker can complain about a path and still end with 0, so its output is searched as
    // well.
    EXPECT_EQ(verified.find("ReadWritePaths"), std::string::npos) << verified;
    ASSERT_EQ(m_manager.DeleteService(m_name), ERROR_SUCCESS);
    EXPECT_FALSE(FileExists(unit));
}

// A unit a package installed is the one systemd runs: the layer writes none
// of its own beside it, and removes only what it wrote.
TEST_F(ServiceManagerTest, APackagedUnitIsLeftToThePackage) {
    const std::string packaged = m_root / "lib/systemd/system/TestSvc.service";
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(m_root / "lib/systemd/system") + " " +
                         ShellQuote(m_root / "etc/systemd/system")),
              "");
    // The package's unit is in place before the service is created, which is what keeps the layer
    // from writing its own.
    WriteFileText(packaged, "[Service]\nExecStart=/bin/true\n");
    ASSERT_EQ(PackagedUnitPath(m_name), packaged);
    ASSERT_EQ(m_manager.CreateService(m_name, Config()), ERROR_SUCCESS);
    EXPECT_FALSE(FileExists(UnitFilePath(m_name)));
    // An administrator's own unit in /etc (no mark of ours) outlives the removal.
    WriteFileText(UnitFilePath(m_name), "[Service]\nExecStart=/bin/false\n");
    // The record goes, both units stay: the one in lib belongs to the package, and the one in etc
    // lacks the mark by which the layer knows its own.
    ASSERT_EQ(m_manager.DeleteService(m_name), ERROR_SUCCESS);
    EXPECT_TRUE(FileExists(packaged));
    EXPECT_EQ(ReadFileText(UnitFilePath(m_name)), "[Service]\nExecStart=/bin/false\n");
}

TEST(UnitFileText, ExecStartWordsReachTheProgramUnchanged) {
    ServiceConfig config;
    // One word for each character that means something to systemd: a quote and a backslash get a
    // backslash before them, a percent sign and a dollar sign are doubled. So 100% is written as
    // 100%% and $HOME as $$HOME, and the program gets the plain text.
    const std::string text = UnitFileText("S", config, {"/opt/a b/Q\"x", "100%", "$HOME", "back\\slash"});
    EXPECT_NE(text.find("\nExecStart=\"/opt/a b/Q\\\"x\" \"100%%\" \"$$HOME\" \"back\\\\slash\"\n"),
              std::string::npos)
        << text;
}

// Controls that wait while the service cannot read them (stopped by a
// signal) are taken in one reading once it goes on: a stop withdrawn by its
// sender after it gave up waiting is dropped, any other stop is carried out.
TEST_F(ServiceManagerTest, AStopWithdrawnBeforeTheServiceReadItIsDropped) {
    constexpr uint32_t Withdrawal = 0;  // in the table: WithdrawStop
    // The codes are sent in the given order while the service stands still; stops says whether it
    // has to end after reading them. A withdrawal cancels a stop sent before it, even with another
    // control in between, but not one that comes later: stop, withdrawal, stop still ends the
    // service.
    struct Case {
        const char* what;
        std::vector<uint32_t> sent;
        bool stops;
    } cases[] = {
        {"a stop", {SERVICE_CONTROL_STOP}, true},
        {"a stop withdrawn", {SERVICE_CONTROL_STOP, Withdrawal}, false},
        {"a stop withdrawn after another control", {SERVICE_CONTROL_STOP, 200, Withdrawal}, false},
        {"a withdrawal before the stop", {Withdrawal, SERVICE_CONTROL_STOP}, true},
        {"a stop asked again after its withdrawal", {SERVICE_CONTROL_STOP, Withdrawal, SERVICE_CONTROL_STOP}, true},
    };
    ASSERT_EQ(m_manager.CreateService(m_name, Config()), ERROR_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(Events().c_str());
        ASSERT_EQ(m_manager.StartService(m_name), ERROR_SUCCESS);
        // The service has to have its socket before it is halted, as a halted process could not
        // create it and the controls would have nowhere to wait.
        ASSERT_TRUE(WaitUntil([&] { return ::access(ControlSocketPath(m_name).c_str(), F_OK) == 0; }));
        pid_t pid = 0;
        ASSERT_TRUE(ServiceLocked(PidFilePath(m_name), &pid));
        // From here until SIGCONT the service reads nothing, so the codes gather in the socket.
        // ControlService still answers success, because sending does not wait for the reading.
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        for (const uint32_t code : c.sent)
            EXPECT_EQ(code == Withdrawal ? m_manager.WithdrawStop(m_name) : m_manager.ControlService(m_name, code),
                      ERROR_SUCCESS);
        // Read in the same reading as the others: the service has gone on past them.
        EXPECT_EQ(m_manager.ControlService(m_name, 201), ERROR_SUCCESS);
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
        // Sent last, so its event proves that the codes before it have been read. Without it, a
        // stop that has not come yet would look like one that was dropped.
        ASSERT_TRUE(WaitUntil([&] { return EventsContain("control 201"); }));
        if (c.stops) {
            EXPECT_TRUE(WaitUntil([&] { return State() == SERVICE_STOPPED; }));
            // Even where a withdrawal was sent, as before the stop or between two stops, the
            // events must not report one as dropped.
            EXPECT_FALSE(EventsContain("stop withdrawn"));
            continue;
        }
        EXPECT_TRUE(EventsContain("stop withdrawn"));
        // With the line ends, because the text "stop withdrawn" is expected here and contains the
        // word itself.
        EXPECT_FALSE(EventsContain("\nstop\n"));
        pid_t now = 0;
        EXPECT_TRUE(ServiceLocked(PidFilePath(m_name), &now));
        // The same process as before, so it went on and was not ended and started anew.
        EXPECT_EQ(now, pid);
        // A stop after the dropped one has to work as usual; it also clears the way for the next
        // round's start.
        EXPECT_EQ(m_manager.ControlService(m_name, SERVICE_CONTROL_STOP), ERROR_SUCCESS);
        EXPECT_TRUE(WaitUntil([&] { return State() == SERVICE_STOPPED; }));
    }
    // After the last round nothing runs, so there is no stop to withdraw and nobody to tell.
    EXPECT_EQ(m_manager.WithdrawStop(m_name), ERROR_SERVICE_NOT_ACTIVE);
}

// Where systemd runs the machine, the layer hands the service to it (here a
// stand-in systemctl that records its arguments).
class SystemdRoadTest : public ServiceManagerTest {
protected:
    void SetUp() override {
        ServiceManagerTest::SetUp();
        const std::string bin = m_root / "systemd-bin";
        ::mkdir(bin.c_str(), 0755);
        WriteFileText(bin + "/systemctl", "#!/bin/sh\necho \"$*\" >> \"" + Calls() + "\"\nexit 0\n");
        ::chmod((bin + "/systemctl").c_str(), 0755);
        // Kept for TearDown, since the environment belongs to the whole test program and not to
        // one test.
        m_path = std::getenv("PATH");
        ::setenv("PATH", (bin + ":" + m_path).c_str(), 1);
        ::setenv("TESSALY_TEST_SYSTEMD", "1", 1);
    }
    void TearDown() override {
        ::unsetenv("TESSALY_TEST_SYSTEMD");
        ::setenv("PATH", m_path.c_str(), 1);
        ServiceManagerTest::TearDown();
    }
    std::string Calls() const { return m_root / "systemctl-calls"; }
    // The calls recorded since the last look.
    std::string TakeCalls() {
        // Reads and removes the record, so each check sees only the calls made since the one
        // before. No file means that systemctl was not called.
        const std::string calls = FileExists(Calls()) ? ReadFileText(Calls()) : "";
        ::unlink(Calls().c_str());
        return calls;
    }
    std::string m_path;
};

TEST_F(SystemdRoadTest, InstallEnablesOnlyTheAutomaticStartAndRemoveDisables) {
    ASSERT_TRUE(SystemdRoad());
    ASSERT_EQ(m_manager.CreateService(m_name, Config()), ERROR_SUCCESS);
    // The order counts: systemd has to read the new unit before it can enable it.
    EXPECT_EQ(TakeCalls(), "daemon-reload\nenable TestSvc.service\n");
    EXPECT_TRUE(FileExists(UnitFilePath(m_name)));
    EXPECT_EQ(m_manager.ChangeStartType(m_name, SERVICE_DEMAND_START), ERROR_SUCCESS);
    // A changed start type leaves the unit's text alone, so there is no second daemon-reload.
    EXPECT_EQ(TakeCalls(), "disable TestSvc.service\n");
    EXPECT_EQ(m_manager.StartService(m_name), ERROR_SUCCESS);
    EXPECT_EQ(TakeCalls(), "start TestSvc.service\n");
    EXPECT_EQ(m_manager.DeleteService(m_name), ERROR_SUCCESS);
    // The other way round from the installation: the unit is disabled while systemd still knows
    // it, and the reload follows once the file is gone.
    EXPECT_EQ(TakeCalls(), "disable TestSvc.service\ndaemon-reload\n");
    EXPECT_FALSE(FileExists(UnitFilePath(m_name)));

    ServiceConfig manual = Config();
    manual.StartType = SERVICE_DEMAND_START;
    ASSERT_EQ(m_manager.CreateService(m_name, manual), ERROR_SUCCESS);
    // A service started by hand is made known to systemd but not enabled, so it does not come up
    // with the machine.
    EXPECT_EQ(TakeCalls(), "daemon-reload\n");
    ASSERT_EQ(m_manager.DeleteService(m_name), ERROR_SUCCESS);
}

TEST_F(SystemdRoadTest, AServiceRunningAnywayIsStoppedThroughSystemdAndDirectly) {
    ASSERT_EQ(m_manager.CreateService(m_name, Config()), ERROR_SUCCESS);
    // Started by hand, outside systemd: the lock still says it runs.
    TestProcess service(TEST_SERVICE_PATH, {m_name, Events()});
    ASSERT_TRUE(WaitUntil([&] { return EventsContain("running"); }));
    // Drops the calls of the installation, so the checks below see just what follows.
    TakeCalls();
    // The lock is looked at before systemd is asked: the refusal comes without a call, as the
    // empty record below confirms.
    EXPECT_EQ(m_manager.StartService(m_name), ERROR_SERVICE_ALREADY_RUNNING);
    // Not systemd's to start again: a withdrawal goes to the process itself.
    EXPECT_EQ(m_manager.WithdrawStop(m_name), ERROR_SUCCESS);
    EXPECT_EQ(TakeCalls(), "");
    EXPECT_EQ(m_manager.ControlService(m_name, SERVICE_CONTROL_STOP), ERROR_SUCCESS);
    // With --no-block systemctl returns without waiting for the service to end; that wait is left
    // to the caller.
    EXPECT_EQ(TakeCalls(), "stop --no-block TestSvc.service\n");
    EXPECT_EQ(service.WaitExit(std::chrono::seconds(10)), 0);
    EXPECT_EQ(m_manager.ControlService(m_name, SERVICE_CONTROL_STOP), ERROR_SERVICE_NOT_ACTIVE);
    ASSERT_EQ(m_manager.DeleteService(m_name), ERROR_SUCCESS);
}

// Without systemd the layer starts the service as its starter: on the real
// machine root, a starter other than root would give a system service fewer
// rights than its account has.
TEST(StarterRights, OnlyRootStartsASystemServiceWithoutSystemd) {
    struct Case {
        const char* root;
        uid_t starter;
        const char* account;
        bool refused;
    };
    // Refused when three things meet: the root is the real one, the starter is not uid 0, and the
    // account is the system's, for which an empty name counts as well. Each of the last three rows
    // changes one of them and is allowed: root as the starter, another root folder, a named
    // account.
    const Case cases[] = {
        {"/", 1000, "LocalSystem", true},   {"/", 1000, "", true},
        {"/", 0, "LocalSystem", false},     {"/tmp/x", 1000, "LocalSystem", false},
        {"/", 1000, "WORKGROUP\\alice", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServiceManager::StarterLacksRights(c.root, c.starter, c.account), c.refused)
            << c.root << " " << c.starter << " " << c.account;
}
