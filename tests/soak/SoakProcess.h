#pragma once
// A program the soak runs: an argv vector (argv[0] a path) with exactly the
// environment given, its output appended to a file of the run's folder, its
// standard input from /dev/null or a pipe the soak writes. A program still
// running when the object goes is killed with its process group and reaped.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

class SoakProcess {
public:
    using Environment = std::map<std::string, std::string>;

    // Starts the program; check Started(). withInput: its standard input is a
    // pipe whose other end Input() gives, and its standard output a pipe that
    // Output() gives (its standard error still goes to outputFile).
    SoakProcess(const std::vector<std::string>& argv, const Environment& env, const std::string& outputFile,
                bool withPipes = false);
    ~SoakProcess();
    SoakProcess(const SoakProcess&) = delete;
    SoakProcess& operator=(const SoakProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    bool Running();
    // The exit code (128 + signal) once ended within the time.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    // The program alone (what it started lives on, as after a crash).
    void Signal(int signal) const;
    int Input() const { return m_input; }
    int Output() const { return m_output; }

    // The environment of this process, with the given variables over it (an
    // empty value removes one).
    static Environment Inherited(const Environment& over = {});

private:
    pid_t m_pid = -1;
    int m_input = -1, m_output = -1;
    std::optional<int> m_exit;
};

// Runs argv to its end (killed after the time); its exit code, -1 when it
// could not start or was killed for time.
int RunToEnd(const std::vector<std::string>& argv, const SoakProcess::Environment& env, const std::string& outputFile,
             std::chrono::milliseconds timeout = std::chrono::seconds(60));
