#pragma once
// What a service tells systemd about itself, where systemd started it with a
// notification socket (Type=notify: NOTIFY_SOCKET in its environment): that
// its start-up is done (READY=1), a line of status for `systemctl status`
// (STATUS=), that its loop still turns (WATCHDOG=1, as often as the unit's
// WatchdogSec= asks: WATCHDOG_USEC) and that it is stopping (STOPPING=1).
// Without that socket every call does nothing: a service started any other
// way behaves as it always has.
//
// Only the service's main process may speak for it (systemd's default
// NotifyAccess=main); the watchdog's variables are not handed to the
// service's children.

#include <cstdint>
#include <string>

namespace Svc::SystemdNotify {
// True when systemd waits for this process's notifications.
bool Active();
void Ready();
void Stopping();
void Status(const std::string& text);
void Watchdog();
// How often the unit wants WATCHDOG=1 (its WatchdogSec=), in milliseconds;
// 0 when it asks for none. Read once: the variables then leave the
// environment.
int64_t WatchdogIntervalMs();
}  // namespace Svc::SystemdNotify
