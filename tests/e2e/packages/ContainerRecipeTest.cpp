// The README's recipe for a container without systemd: the package installed
// in the image starts nothing (no init system there), and the service runs in
// the foreground as the container's first process, ending with 0 on SIGTERM
// and with another code when it fails, for the container's restart policy.
// Needs root (as in CI).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "PackagedMachine.h"
#include "support/MachineRootPlaces.h"

using namespace std::chrono_literals;

namespace {
int OnlyChild(int pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    int child = 0;
    return children >> child ? child : 0;
}

// The server's entry point as a container runs it: the first process of a
// process namespace of its own, in the machine.
std::unique_ptr<TestProcess> EntryPoint(const PackagedMachine& machine) {
    std::vector<std::string> argv = machine.Beside();
    argv.insert(argv.end(), {"chroot", machine.RootBeside(), "unshare", "--pid", "--fork", "--mount-proc",
                             "/usr/bin/QAVServer", "-service_mode"});
    return std::make_unique<TestProcess>("/usr/bin/nsenter", std::vector<std::string>(argv.begin() + 1, argv.end()),
                                         std::map<std::string, std::string>{{"QT_QPA_PLATFORM", "offscreen"}});
}
}  // namespace

TEST(ContainerRecipe, TheServiceIsTheContainersFirstProcessAndEndsAsItsPolicyNeeds) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a copy of the machine in namespaces of its own";
    ASSERT_NO_FATAL_FAILURE(PackageBuilds::Build({"1"}));
    PackagedMachine machine;
    if (!machine.Ready()) GTEST_SKIP() << "no copy of the machine to install into: " << machine.Why();
    // An image: no init system, no policy.
    for (const char* path : {"/sbin/init", "/usr/sbin/policy-rc.d"}) std::filesystem::remove(machine.Outside(path));
    ChildResult step = machine.Install(PackageBuilds::Server, "1");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;
    EXPECT_TRUE(Contains(step.Output, "service QAVServer not started: the machine has no init system")) << step.Output;
    EXPECT_EQ(machine.ServicePid("QAVServer"), 0);

    auto service = EntryPoint(machine);
    ASSERT_TRUE(service->Started());
    ASSERT_TRUE(machine.WaitLog("QAVServer", "Service started")) << machine.Log("QAVServer");
    EXPECT_EQ(ReadFileText(machine.Outside("/run/access-tessaly/QAVServer.pid")).substr(0, 2), "1\n");
    // The container's stop: SIGTERM to its first process.
    const int first = OnlyChild(OnlyChild(service->Pid()));
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGTERM), 0);
    EXPECT_EQ(service->WaitExit(30s), 0) << machine.Log("QAVServer");

    // A service that cannot start ends with a code a restart policy acts on.
    WriteFileText(machine.Outside(MachineRootPlaces::State("/") + "Frontends/Frontends.mdb"), "not a database\n");
    service = EntryPoint(machine);
    const std::optional<int> failed = service->WaitExit(60s);
    ASSERT_TRUE(failed.has_value());
    EXPECT_NE(*failed, 0) << machine.Log("QAVServer");
}
