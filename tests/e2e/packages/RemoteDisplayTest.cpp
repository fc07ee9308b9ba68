// The windows of the system over ssh -X from a booted server: the server
// package in a root booted with systemd (its service running), an sshd of the
// test's in it, and ssh from this machine onto a display of the test's own
// with a window manager. Every window of the gallery is shown there and
// judged by what the screen shows of it, so a dialog that stays black on its
// first show fails here. Needs root, systemd-nspawn, sshd, Xvfb and openbox;
// skipped with a message otherwise.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "BootedContainer.h"
#include "PackagedMachine.h"
#include "support/XvfbServer.h"
#include "tools/gallery/GalleryPictures.h"

using namespace std::chrono_literals;

namespace {
std::string SkipReason() {
    if (::geteuid() != 0) return "needs root: a copy of the machine booted in a container";
    for (const char* program : {"/usr/bin/systemd-nspawn", "/usr/sbin/sshd", "/usr/bin/Xvfb", "/usr/bin/openbox"})
        if (::access(program, X_OK) != 0) return std::string(program) + " is not installed";
    return {};
}

// Where the test keeps its sshd's files and the pictures, in the machine.
const std::string Folder = "/root/remote-display";

// The sshd of the test in the machine: its own keys and configuration, root's
// login with the test's key only, X11 forwarding as a server enables it.
void PrepareSshd(const PackagedMachine& machine) {
    const ChildResult keys = machine.Run("mkdir -p " + Folder + " && ssh-keygen -q -t ed25519 -N '' -f " + Folder +
                                         "/host && ssh-keygen -q -t ed25519 -N '' -f " + Folder + "/user && cp " +
                                         Folder + "/user.pub " + Folder + "/authorized");
    ASSERT_EQ(keys.ExitCode, 0) << keys.Output;
    WriteFileText(machine.Outside(Folder + "/sshd_config"),
                  "ListenAddress 127.0.0.1:2222\nHostKey " + Folder + "/host\nAuthorizedKeysFile " + Folder +
                      "/authorized\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                      "KbdInteractiveAuthentication no\nUsePAM no\nX11Forwarding yes\nPidFile " + Folder +
                      "/sshd.pid\n");
}
}  // namespace

TEST(RemoteDisplay, EveryWindowDrawsOverSshXFromABootedServer) {
    if (const std::string why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(PackageBuilds::Build({"1"}));
    PackagedMachine machine;
    if (!machine.Ready()) GTEST_SKIP() << "no copy of the machine to boot: " << machine.Why();
    machine.SetPolicy(0);
    std::string output;
    ASSERT_TRUE(machine.InstallIntoTheRoot(PackageBuilds::Package(PackageBuilds::Server, "1"), output)) << output;
    ASSERT_NO_FATAL_FAILURE(PrepareSshd(machine));
    BootedContainer box(machine);
    ASSERT_TRUE(box.Booted()) << box.Why();
    ASSERT_TRUE(WaitUntil([&] { return box.Run("systemctl is-active QAVServer.service").Output == "active\n"; }, 60s))
        << box.Run("systemctl status QAVServer.service").Output;
    ChildResult step = box.Run("mkdir -p /run/sshd && /usr/sbin/sshd -f " + Folder + "/sshd_config");
    ASSERT_EQ(step.ExitCode, 0) << step.Output;

    XvfbServer display;
    ASSERT_TRUE(display.Ok()) << display.Error();
    const auto windowManager = StartOpenbox();
    ASSERT_TRUE(windowManager);
    // ssh as an administrator runs it on this machine: in the machine's
    // network only, its display this one's. A gallery that its display
    // leaves waiting is ended by the time-out.
    const ChildResult gallery = RunChild(
        {"/usr/bin/nsenter", "-t", machine.Beside()[2], "-n", "--", "/usr/bin/timeout", "-k", "30", "840", "ssh", "-Y",
         "-F", "/dev/null", "-i", machine.Outside(Folder + "/user"), "-o", "StrictHostKeyChecking=no", "-o",
         "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-p", "2222", "root@127.0.0.1",
         "env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR=/run/user/0 sh -c 'mkdir -m 0700 -p $XDG_RUNTIME_DIR && " +
             std::string(GALLERY_PATH) + " " + Folder + "/pictures >" + Folder + "/gallery.out 2>&1; echo $?'"});
    EXPECT_EQ(gallery.Output, "0\n") << box.Run("cat " + Folder + "/gallery.out").Output;
    std::set<std::string> drawn;
    for (const auto& entry : std::filesystem::directory_iterator(machine.Outside(Folder + "/pictures")))
        drawn.insert(entry.path().filename().string());
    EXPECT_EQ(drawn, GalleryPictures(GALLERY_PATH)) << box.Run("cat " + Folder + "/gallery.out").Output;
}
