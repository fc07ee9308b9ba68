/*
 * Takes a service named TessalyTestSvc through its life: registered, started, sent control codes,
 * stopped and removed. Some tests use ServiceControl alone, one runs a ServiceHost inside the test
 * process, and others run service programs as separate processes. Those run on their own time, so
 * the tests wait with WaitUntil for a status, a message or text in a file before the next step.
 * UpdateTargetPath() decides which program a new registration names; when it is empty, that is the
 * test program itself. The numeric results are the Windows service error codes.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "GlobalsUpdate.h"
#include "LogFixture.h"
#include "Registry.h"
#include "ServiceControl.h"
#include "ServiceHost.h"
#include "ServiceManager.h"
#include "UtilIdentity.h"
#include "UtilPaths.h"
#include "support/TestProcess.h"

namespace {

// Gives each test its own machine root, the service's name and hooks that record their calls, and
// makes sure no test service outlives its test.
class ServiceControlTest : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        ::setenv("TESSALY_ROOT", m_root.Path().c_str(), 1);
        ::setenv("TESSALY_TIME_SCALE", "0.05", 1);
        ::setenv("TESSALY_TEST_SERVICE_NAME", "TessalyTestSvc", 1);
        ::setenv("TESSALY_TEST_EVENTS", (m_root / "events.txt").c_str(), 1);
        ProgramHooks& hooks = Globals::Hooks();
        hooks.ServiceName = "TessalyTestSvc";
        hooks.ServiceDisplayName = "Tessaly Test Service";
        // The flag tells a new registration from one that was already there; the removal hook
        // below makes the same distinction.
        hooks.ServiceControl_ServiceInstalled = [this](bool fresh) { m_calls.push_back(fresh ? "installed" : "exists"); };
        hooks.ServiceControl_ServiceRemoved = [this](bool removed) { m_calls.push_back(removed ? "removed" : "none"); };
        Globals::UpdateTargetPath().clear();
    }
    void TearDown() override {
        // A test that ended early can leave its service running. It is stopped and waited for
        // here, while m_root still exists, because the service writes its events there.
        if (Svc::ServiceManager::IsRunning("TessalyTestSvc")) {
            ServiceControl::StopService();
            WaitUntil([] { return !Svc::ServiceManager::IsRunning("TessalyTestSvc"); });
        }
        Globals::UpdateTargetPath().clear();
        ::unsetenv("TESSALY_TIME_SCALE");
        LogFixture::TearDown();
    }
    // Reads the file again at each call, so it can be polled while the service is still writing.
    std::string Events() const { return ReadFileText(m_root / "events.txt"); }
    // The registered program becomes the test service.
    void InstallTestService() {
        // The path is needed only while registering: the record keeps it, and a later start runs
        // the test service although the variable is empty again.
        Globals::UpdateTargetPath() = TEST_SERVICE_PATH;
        ASSERT_EQ(ServiceControl::InstallService("LocalSystem", "", true, "", false), 0);
        Globals::UpdateTargetPath().clear();
    }

    TempDir m_root;
    // The hook calls in the order they came.
    std::vector<std::string> m_calls;
};

}  // namespace

TEST_F(ServiceControlTest, InstallAndUninstallReturnTheirCodesAndCallTheHooks) {
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 0);
    EXPECT_FALSE(ServiceControl::GetServiceInstalled());
    EXPECT_EQ(ServiceControl::ServicePath(), "");
    // 1060 means there is no such service. The removal hook is called all the same, with false.
    EXPECT_EQ(ServiceControl::UninstallService(), 1060);

    EXPECT_EQ(ServiceControl::InstallService("LocalSystem", "secret", true, "", false), 0);
    // 1073 means the service exists already; the first registration stays as it is.
    EXPECT_EQ(ServiceControl::InstallService("LocalSystem", "", true, "", false), 1073);
    // The quotes keep a program path with spaces together as one argument.
    EXPECT_EQ(ServiceControl::ServicePath(), "\"" + Util::Self() + "\" -service_mode");
    EXPECT_EQ(ServiceControl::ServicePath(), ServiceControl::ServiceCommandLine());
    // Status 1 is stopped and 4 is running, as in Windows; 0 stands for a service that is not
    // registered.
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 1);
    EXPECT_TRUE(ServiceControl::GetServiceInstalled());
    EXPECT_TRUE(ServiceControl::GetAutoStart());
    // Start type 2 is automatic and 3 is on demand, so SetAutoStart(false) below must turn 2 into
    // 3.
    EXPECT_EQ(ServiceControl::GetStartupType(), 2);
    EXPECT_EQ(ServiceControl::ServiceConfig().ServiceStartName, "LocalSystem");
    // No password reaches the machine hive.
    std::vector<std::string> values;
    // All value names of the service's key are listed, so the password would be found under
    // whatever name it was stored.
    Reg::MachineRegistry().EnumValues(Reg::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\TessalyTestSvc",
                                      values);
    for (const std::string& name : values) {
        EXPECT_EQ(Reg::MachineRegistry()
                      .GetString(Reg::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\TessalyTestSvc", name)
                      .find("secret"),
                  std::string::npos);
    }

    EXPECT_EQ(ServiceControl::SetAutoStart(false), 0);
    EXPECT_FALSE(ServiceControl::GetAutoStart());
    EXPECT_EQ(ServiceControl::GetStartupType(), 3);
    // 1062 means the service is not running, so there is nothing to stop.
    EXPECT_EQ(ServiceControl::StopService(), 1062);

    EXPECT_EQ(ServiceControl::UninstallService(), 0);
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 0);
    // The refused removal gave "none", the two installations "installed" and "exists", and the
    // last removal "removed". Changing the start type and the refused stop call no hook.
    EXPECT_EQ(m_calls, (std::vector<std::string>{"none", "installed", "exists", "removed"}));
}

TEST_F(ServiceControlTest, AccountWithoutDomainGetsTheLogonDomain) {
    ASSERT_EQ(ServiceControl::InstallService("svcuser", "", false, "", true), 0);
    EXPECT_EQ(ServiceControl::GetServiceConfig(), 0);
    const std::string user = Util::FullUsername();
    // The domain is the part before the backslash: a user PC\ann gives PC\svcuser.
    EXPECT_EQ(ServiceControl::ServiceConfig().ServiceStartName, user.substr(0, user.find('\\')) + "\\svcuser");
    // 16 is a service with a process of its own; 256 is the interactive bit, which the last
    // argument of InstallService asks for.
    EXPECT_EQ(ServiceControl::ServiceConfig().ServiceType, 16u + 256u);
    ASSERT_EQ(ServiceControl::UninstallService(), 0);
    // An account that already names a domain is kept unchanged.
    ASSERT_EQ(ServiceControl::InstallService("OTHER\\svcuser", "", false, "", false), 0);
    EXPECT_EQ(ServiceControl::GetServiceConfig(), 0);
    EXPECT_EQ(ServiceControl::ServiceConfig().ServiceStartName, "OTHER\\svcuser");
}

TEST_F(ServiceControlTest, UpdateTargetNamesTheServiceCommandLine) {
    Globals::UpdateTargetPath() = "/opt/Access Tessaly/QAVServer";
    EXPECT_EQ(ServiceControl::ServiceCommandLine(), "\"/opt/Access Tessaly/QAVServer\" -service_mode");
    // Splitting undoes the quoting: the space inside the path does not separate arguments, and the
    // quotes are gone.
    EXPECT_EQ(ServiceControl::SplitCommandLine(ServiceControl::ServiceCommandLine()),
              (std::vector<std::string>{"/opt/Access Tessaly/QAVServer", "-service_mode"}));
}

TEST_F(ServiceControlTest, StartStopAndControlCodesReachTheRunningService) {
    InstallTestService();
    ASSERT_EQ(ServiceControl::StartService(), 0);
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 4);
    // 1056 means the service is running already; no second process is started.
    EXPECT_EQ(ServiceControl::StartService(), 1056);
    // The service's own event is awaited as well, since the following steps need its code to be up
    // and not only its status.
    ASSERT_TRUE(WaitUntil([&] { return Events().find("running") != std::string::npos; }));
    // Sending is repeated until it is accepted. Windows leaves the codes 128 to 255 to the service
    // itself, and 130 is one of them.
    ASSERT_TRUE(WaitUntil([&] { return ServiceControl::SendControlEvent(130); }));
    ASSERT_TRUE(WaitUntil([&] { return Events().find("control 130") != std::string::npos; }));
    EXPECT_FALSE(ServiceControl::SendControlEvent(-1));

    // Uninstalling a running service stops it and removes it once stopped.
    EXPECT_EQ(ServiceControl::UninstallService(), 0);
    // UninstallService returns before the service has ended, so the disappearance of the record
    // has to be waited for.
    ASSERT_TRUE(WaitUntil([] { return ServiceControl::GetServiceStatus() == 0; }));
    EXPECT_NE(Events().find("stop"), std::string::npos);
    EXPECT_FALSE(ServiceControl::SendControlEvent(130));
}

TEST_F(ServiceControlTest, SilentInstallWaitsForAServiceMarkedForDeletionThenStartsIt) {
    // The documented 5000 ms for the old service to go: a loaded machine can
    // take longer than a scaled-down limit to stop the test service.
    ::setenv("TESSALY_TIME_SCALE", "1", 1);
    // Registered for another program: the silent install replaces it.
    InstallTestService();
    Globals::UpdateTargetPath() = TEST_SERVICE_PATH;
    ASSERT_EQ(ServiceControl::StartService(), 0);
    ASSERT_TRUE(WaitUntil([&] { return Events().find("running") != std::string::npos; }));
    // The new registration names a program that is not there, so the start
    // that ends the silent install fails harmlessly.
    Globals::UpdateTargetPath() = m_root / "QAVMissing";
    // The running test service is told to stop and marked; its record goes
    // when it has stopped, and the retried installation then succeeds.
    m_calls.clear();
    // Returns only after the old record has gone and the new one is in place, so the checks below
    // need no waiting.
    ServiceControl::SilentInstallService();
    EXPECT_EQ(ServiceControl::ServicePath(), "\"" + (m_root / "QAVMissing") + "\" -service_mode");
    // Registered but stopped, because the program it names could not be started.
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 1);
    EXPECT_NE(Events().find("stop"), std::string::npos);
    // Attempts made while the old record still exists may add calls in between, so only the first
    // and the last are fixed.
    ASSERT_GE(m_calls.size(), 2u);
    EXPECT_EQ(m_calls.front(), "removed");
    EXPECT_EQ(m_calls.back(), "installed");
    // 7 is the sum of the event types error (1), warning (2) and information (4).
    EXPECT_EQ(Reg::MachineRegistry().GetDword(Reg::HKEY_LOCAL_MACHINE,
                                              "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\TessalyTestSvc",
                                              "TypesSupported"),
              7u);
    // Same command line in other letter case: stays installed (1073 is no error).
    Globals::UpdateTargetPath() = m_root / "qavmissing";
    m_calls.clear();
    ServiceControl::SilentInstallService();
    // A single "exists" with no "removed" before it: the command lines were compared without
    // regard to case, so the old registration was not replaced.
    EXPECT_EQ(m_calls, (std::vector<std::string>{"exists"}));
}

TEST_F(ServiceControlTest, HostClaimsTheServiceAndRaisesItsEvents) {
    // QCoreApplication keeps references to argc and argv, so both must live as long as app.
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // The host takes over a registered service, so the record has to exist before StartService.
    ASSERT_EQ(ServiceControl::InstallService("LocalSystem", "", true, "", false), 0);

    ServiceHost host;
    int starts = 0;
    int stops = 0;
    std::vector<int32_t> codes;
    host.Start = [&] { ++starts; };
    // The handler itself reports the stop through host.StopService(); until then the service
    // counts as running.
    host.Stop = [&] {
        ++stops;
        host.StopService();
    };
    host.Control = [&](int32_t code) { codes.push_back(code); };
    ASSERT_TRUE(host.StartService());
    // Start is raised within StartService: no events have been processed yet.
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 4);
    EXPECT_EQ(ServiceControl::StartService(), 1056);

    // Nothing here runs the Qt event loop, so each poll processes the waiting events itself.
    // Without that the host's handlers for control codes and the stop would not be called.
    auto pump = [&](const std::function<bool()>& done) {
        return WaitUntil([&] {
            QCoreApplication::processEvents();
            return done();
        });
    };
    EXPECT_TRUE(ServiceControl::SendControlEvent(200));
    ASSERT_TRUE(pump([&] { return !codes.empty(); }));
    EXPECT_EQ(codes, std::vector<int32_t>{200});

    // Deleted while running: the record stays until the host reports the stop.
    EXPECT_EQ(ServiceControl::UninstallService(), 0);
    ASSERT_TRUE(pump([&] { return stops == 1; }));
    EXPECT_FALSE(host.Running());
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 0);
    // A record left behind would give 1073 here instead of 0.
    EXPECT_EQ(ServiceControl::InstallService("LocalSystem", "", true, "", false), 0);
}

// Under systemd (a notification socket named in the environment) the host
// says when the start-up is done, its status line, that its loop turns (as
// often as the watchdog asks) and that it stops; started elsewhere it says
// nothing (the other tests here).
TEST_F(ServiceControlTest, UnderSystemdTheHostTellsReadinessStatusWatchdogAndStop) {
    ASSERT_EQ(ServiceControl::InstallService("LocalSystem", "", true, "", false), 0);
    const std::string socketPath = m_root / "notify";
    // A datagram socket keeps each notification apart, so one recv yields one whole message.
    const int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(notify, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    // Bound before the host starts, so that its first message finds the socket.
    ASSERT_EQ(::bind(notify, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    std::vector<std::string> said;
    // Empties the socket without blocking and waits until the wanted message has come the given
    // number of times. said keeps everything received so far, so a message that arrived during an
    // earlier wait still counts.
    const auto receive = [&](const std::string& wanted, int times) {
        return WaitUntil([&] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(notify, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) said.emplace_back(buffer, n);
            return std::count(said.begin(), said.end(), wanted) >= times;
        });
    };

    const std::string log = m_root / "host.log";
    // The watchdog time is in microseconds: 100000 is a tenth of a second.
    TestProcess host(HOST_SERVICE_PATH, {"TessalyTestSvc", log, "3 workstations and 4 users connected"},
                     {{"NOTIFY_SOCKET", socketPath}, {"WATCHDOG_USEC", "100000"}});
    ASSERT_TRUE(host.Started());
    EXPECT_TRUE(receive("READY=1", 1));
    EXPECT_TRUE(receive("STATUS=3 workstations and 4 users connected", 1));
    // Three messages show that the signal repeats and is not sent only once at the start.
    EXPECT_TRUE(receive("WATCHDOG=1", 3)) << ::testing::PrintToString(said);
    // The same status is said once.
    EXPECT_EQ(std::count(said.begin(), said.end(), "STATUS=3 workstations and 4 users connected"), 1);
    EXPECT_EQ(ServiceControl::StopService(), 0);
    EXPECT_TRUE(receive("STOPPING=1", 1));
    EXPECT_EQ(host.WaitExit(std::chrono::seconds(15)), 0);
    ::close(notify);
}

TEST_F(ServiceControlTest, InitService9xChangesNothingHere) {
    Globals::ServiceMode() = true;
    // Even in service mode the call reports false, and it registers no service.
    EXPECT_FALSE(ServiceControl::InitService9x());
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 0);
}

TEST_F(ServiceControlTest, SecondServiceInstanceIsRefusedWithExitCode1) {
    ASSERT_EQ(ServiceControl::InstallService("LocalSystem", "", true, "", false), 0);
    const std::string log = m_root / "host.log";
    TestProcess first(HOST_SERVICE_PATH, {"TessalyTestSvc", log});
    ASSERT_TRUE(first.Started());
    // The first instance must hold the service before the second starts, or either of them could
    // be the one refused.
    ASSERT_TRUE(WaitUntil([&] { return ReadFileText(log).find("Service host running") != std::string::npos; }));
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 4);
    // The log line carries the role and the process id.
    EXPECT_NE(ReadFileText(log).find("[Server Service " + std::to_string(first.Pid()) + "] Service host running"),
              std::string::npos);

    TestProcess second(HOST_SERVICE_PATH, {"TessalyTestSvc", log});
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.WaitExit(std::chrono::seconds(15)), 1);
    // Both instances write to the same log; the process id in the prefix shows that these lines
    // are the second one's.
    const std::string prefix = "[Server Service " + std::to_string(second.Pid()) + "] ";
    EXPECT_NE(ReadFileText(log).find(prefix + "Service is already running"), std::string::npos);
    EXPECT_NE(ReadFileText(log).find(prefix + "Terminating with return value #1"), std::string::npos);
    // The refused instance must not change the status of the running one.
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 4);

    // The stop event ends the first one normally.
    EXPECT_EQ(ServiceControl::StopService(), 0);
    EXPECT_EQ(first.WaitExit(std::chrono::seconds(15)), 0);
    // Stopped but still registered: stopping does not remove the record.
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 1);
}
