#pragma once
// A program started by a test: argv vector, extra environment, its pid, a
// bounded wait for its end. A program still running when the object goes is
// killed and reaped.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TestProcess {
public:
    // Starts program (a path) with args (argv[1]...) and the test's own
    // environment plus the given variables. Check Started().
    TestProcess(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {});
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    bool Running();
    // The exit code (128 + signal for a killed program) once it has ended
    // within the time; nothing when it still runs.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
    std::optional<int> m_exit;
};

// Polls a condition every 10 ms until it holds or the time is up.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
