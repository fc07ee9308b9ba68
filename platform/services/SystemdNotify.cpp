#include "SystemdNotify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace Svc::SystemdNotify {
namespace {
void Send(const std::string& state) {
    if (Active()) ::sd_notify(0, state.c_str());
}

// A status line is one line of text.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}
}  // namespace

bool Active() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && *socket != '\0';
}

void Ready() { Send("READY=1"); }

void Stopping() { Send("STOPPING=1"); }

void Status(const std::string& text) { Send("STATUS=" + OneLine(text)); }

void Watchdog() { Send("WATCHDOG=1"); }

int64_t WatchdogIntervalMs() {
    static const int64_t interval = [] {
        uint64_t usec = 0;
        // 1: WATCHDOG_USEC and WATCHDOG_PID leave the environment, so that
        // no child takes them for its own.
        return ::sd_watchdog_enabled(1, &usec) > 0 ? static_cast<int64_t>(usec / 1000) : int64_t{0};
    }();
    return interval;
}
}  // namespace Svc::SystemdNotify
