#pragma once
// A display reached the way ssh's X11 forwarding reaches one: programs
// connect over TCP to 127.0.0.1:<6000 + N> (DISPLAY "127.0.0.1:N") and a
// forwarder of this process carries their bytes, and nothing else, to the X
// server's local socket. The server sees this process as the client, not an
// ssh program, so it takes the connection for a local one; descriptors it
// passes (shared memory segments) never reach the program, as over ssh when
// the server cannot see the forwarding process.

#include <atomic>
#include <string>
#include <thread>

class ForwardedDisplay {
public:
    // display: the X server's ":N".
    explicit ForwardedDisplay(const std::string& display);
    ~ForwardedDisplay();
    ForwardedDisplay(const ForwardedDisplay&) = delete;
    ForwardedDisplay& operator=(const ForwardedDisplay&) = delete;

    bool Ok() const { return !m_display.empty(); }
    // "127.0.0.1:N", for the programs' DISPLAY.
    const std::string& Display() const { return m_display; }
    const std::string& Error() const { return m_error; }

private:
    void Forward();

    std::string m_socketPath;
    std::string m_display;
    std::string m_error;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
};
