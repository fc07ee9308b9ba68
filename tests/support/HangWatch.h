#pragma once
// Shows where a test hangs. A test still running shortly before the run stops
// it for its time-out writes, to its standard error, the stacks of every
// thread of its own process and of the processes it started: its
// descendants, and those that left its tree (a service that went to the
// background) but still carry its TESSALY_TEST_PROCESS. Then the time-out
// happens as before.
//
// The time-out is TESSALY_TEST_TIMEOUT, in seconds from the start of the
// process: scripts/test sets it to the run's, and a test program with a
// time-out of its own to that one (cmake/Tessaly.cmake). Without it nothing
// is watched.
//
// Until that moment the watch is one sleeping thread that has every signal
// blocked, so that a signal a test sends to its own process still reaches
// the test's threads. The stacks are gdb's (-batch -p), a few processes at
// once; whatever has not been shown a little before the time-out is named
// and left.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class HangWatch {
public:
    // Watches this process when TESSALY_TEST_TIMEOUT names a time-out.
    static void StartFromEnvironment();

    // How long before the time-out the stacks are taken: half a minute, which
    // is plenty for gdb on a loaded machine, or three quarters of a shorter
    // time-out (a test of the watch's own). They are out a quarter of that
    // before the time-out.
    static std::chrono::milliseconds Lead(std::chrono::milliseconds timeout);

private:
    using Clock = std::chrono::nanoseconds;  // since boot (CLOCK_BOOTTIME)

    HangWatch(pid_t test, Clock timeOut, std::chrono::milliseconds timeout);
    void Run() const;
    // The test's process first, then the processes it started.
    std::vector<pid_t> ProcessesOfTheTest() const;
    void ShowStacks(const std::vector<pid_t>& processes) const;

    static void* Thread(void* watch);

    pid_t m_test;
    Clock m_timeOut;  // when the run stops the test
    std::chrono::milliseconds m_timeout;
};
