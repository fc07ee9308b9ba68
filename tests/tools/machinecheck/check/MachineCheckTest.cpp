#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/TestProcess.h"

namespace fs = std::filesystem;

namespace {
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A shell's line of the run's log, as a test program writes it: what, its
// pid, the boot clock's nanoseconds (from /proc/uptime, in hundredths) and
// the rest. later: nanoseconds added to the time.
std::string RunLogLine(const std::string& what, const std::string& rest, int64_t later = 0) {
    return "echo \"" + what + " $$ $(( $(sed 's/ .*//;s/\\.//;s/$/0000000/' /proc/uptime) + " + std::to_string(later) +
           " ))" + rest + "\" >> \"$TESSALY_TEST_RUN/processes\"\n";
}
}  // namespace

// A run that changes the system's places: what its processes did (the
// shell, a program it ran that has ended by the time the check looks, a
// folder named after its test process) is put down to the test the run
// says that process runs; what a process of no run did meanwhile (this
// test's own write) is not counted against it.
TEST(MachineCheck, EachChangeGoesToTheTestBehindItAndNoneOfAnotherRunsCounts) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: fanotify and the kernel's process events tell the writers";
    TempDir folder;
    const std::string root = folder / "root", run = folder / "run", fifo = folder / "go";
    for (const char* place : {"etc/access-tessaly", "opt", "usr/lib", "var/lib", "var/log", "run", "tmp", "etc/systemd/system"})
        fs::create_directories(root + "/" + place);
    WriteFileText(root + "/etc/access-tessaly/HKLM.db", "before");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // The command says it is a test process of the run, as a test program
    // does (the boot clock's nanoseconds from /proc/uptime), makes its
    // changes, then waits for this test's word.
    const std::string script =
        RunLogLine("start", " test_fake Fake.Writes") +
        "echo after > '" + root + "/etc/access-tessaly/HKLM.db'\n"
        "mkdir '" + root + "/usr/lib/access-tessaly'\n"
        "touch '" + root + "/etc/systemd/system/QAVServer.service' '" + root + "/etc/systemd/system/other.service'\n"
        "mkdir '" + root + "/tmp/tessaly-test-'$$'-abc'\n"
        "touch '" + folder / "ready" + "'\n"
        "read line < '" + fifo + "'\n";
    TestProcess check(MACHINE_CHECK_PATH, {"--root", root, run, "--", "/bin/sh", "-c", script});
    ASSERT_TRUE(check.Started());
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(folder / "ready"); }));
    fs::create_directories(root + "/var/lib/Access Tessaly");
    std::ofstream(fifo) << "go\n";
    EXPECT_EQ(check.WaitExit(std::chrono::seconds(30)), 1);

    const std::string changed = ReadFileText(run + "/Changed.txt");
    const std::string line = "  test_fake Fake.Writes: ";
    ASSERT_EQ(changed.rfind(line, 0), 0u) << changed;
    const std::string test = changed.substr(0, changed.find('\n'));
    for (const std::string& what : {"changed " + root + "/etc/access-tessaly/HKLM.db", "created " + root + "/usr/lib/access-tessaly",
                                    "created " + root + "/etc/systemd/system/QAVServer.service",
                                    "left tmp " + root + "/tmp/tessaly-test-"})
        EXPECT_TRUE(Contains(test, what)) << what << "\n" << changed;
    EXPECT_EQ(changed.find('\n'), changed.size() - 1) << "one test, one line: " << changed;
    EXPECT_FALSE(Contains(changed, "other.service")) << changed;
    EXPECT_FALSE(Contains(changed, "Access Tessaly")) << changed;
    EXPECT_TRUE(Contains(ReadFileText(run + "/NotCounted.txt"), "created " + root + "/var/lib/Access Tessaly: by another run"))
        << ReadFileText(run + "/NotCounted.txt");
}

// A test process that has ended before the check reads its write (the
// check is held still meanwhile) is still named: the run's log says it
// lived then.
TEST(MachineCheck, ATestThatEndedBeforeItsWriteWasReadIsNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: fanotify and the kernel's process events tell the writers";
    TempDir folder;
    const std::string root = folder / "root", run = folder / "run", fifo = folder / "go";
    fs::create_directories(root + "/etc/access-tessaly");
    WriteFileText(root + "/etc/access-tessaly/HKLM.db", "before");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Its end is written a hundredth later: the uptime's hundredths are cut.
    WriteFileText(folder / "test.sh", RunLogLine("start", " test_fake Fake.Ended") + "echo after > '" + root +
                                          "/etc/access-tessaly/HKLM.db'\n" + RunLogLine("end", "", 10000000));
    const std::string script = "touch '" + folder / "waiting" + "'\nread line < '" + fifo + "'\n/bin/sh '" +
                               folder / "test.sh" + "'\ntouch '" + folder / "ready" + "'\n";
    TestProcess check(MACHINE_CHECK_PATH, {"--root", root, run, "--", "/bin/sh", "-c", script});
    ASSERT_TRUE(check.Started());
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(folder / "waiting"); }));
    ASSERT_EQ(::kill(check.Pid(), SIGSTOP), 0);
    std::ofstream(fifo) << "go\n";
    const bool ready = WaitUntil([&] { return fs::exists(folder / "ready"); });
    ASSERT_EQ(::kill(check.Pid(), SIGCONT), 0);
    ASSERT_TRUE(ready);
    EXPECT_EQ(check.WaitExit(std::chrono::seconds(30)), 1);
    EXPECT_EQ(ReadFileText(run + "/Changed.txt"),
              "  test_fake Fake.Ended: changed " + root + "/etc/access-tessaly/HKLM.db\n")
        << ReadFileText(run + "/NotCounted.txt") << ReadFileText(run + "/processes");
}

// A run that changes nothing passes with the command's own exit status.
TEST(MachineCheck, ARunThatChangesNothingEndsAsItsCommand) {
    TempDir folder;
    const std::string root = folder / "root", run = folder / "run";
    fs::create_directories(root + "/etc/access-tessaly");
    for (const auto& [command, status] : {std::pair{"exit 0", 0}, std::pair{"exit 3", 3}}) {
        TestProcess check(MACHINE_CHECK_PATH, {"--root", root, run, "--", "/bin/sh", "-c", command});
        EXPECT_EQ(check.WaitExit(std::chrono::seconds(30)), status) << command;
        EXPECT_EQ(ReadFileText(run + "/Changed.txt"), "") << command;
    }
}
