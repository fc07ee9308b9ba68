#pragma once
// A private X display for one test program: starts Xvfb on the first free
// display number (Xvfb picks it and reports it through -displayfd), points
// DISPLAY of this process at it, and stops it again. launcher: the command
// line Xvfb runs under (for one in a network namespace of a test's host,
// whose clients there reach it by its abstract socket), none by default;
// arguments: more of Xvfb's own (an extension turned off).

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

class TestProcess;

class XvfbServer {
public:
    explicit XvfbServer(const std::vector<std::string>& launcher = {}, const std::vector<std::string>& arguments = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool Ok() const { return !m_display.empty(); }
    // ":N"
    const std::string& Display() const { return m_display; }
    const std::string& Error() const { return m_error; }
    // The server's process (for its CPU figures).
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    std::string m_display;
    std::string m_error;
    std::string m_previousDisplay;
    bool m_hadDisplay = false;
};

// openbox on the display in DISPLAY, once it has taken the screen (a window
// mapped earlier may never be framed); nullptr when it did not in time.
std::unique_ptr<TestProcess> StartOpenbox();
