#pragma once
// The service control that the hidden service forms host (frmServerService,
// frmClientService): it makes the process the running service of this
// program and raises the service's events on the event loop.
//
//   StartService()  claims the service (the pid-file lock of the service
//                   manager); when another process runs it, logs "Service is
//                   already running" and ends this process with exit code 1
//                   before anything else is created. Then raises Start.
//   Stop            raised by a stop request (the manager's stop control or
//                   SIGTERM). The handler stops the service's work and calls
//                   StopService; without a handler the host does that itself
//                   and unloads (deletes) itself, so that a process kept alive
//                   by the host ends.
//   Control(code)   raised for the control codes 2 to 255; without a handler the
//                   program hook ServiceControl_ControlEvent receives the code.
//   StopService()   reports the service stopped: a deletion asked for while it
//                   ran completes, the lock is released.
//
// Where systemd started the service with a notification socket (Type=notify)
// the host also tells systemd what it tells starters (SystemdNotify.h): READY=1
// once Start has returned with the service running, STOPPING=1 when a stop is
// asked for; every StatusIntervalMs (and as often as the unit's WatchdogSec=
// asks) a timer of the event loop itself sends WATCHDOG=1, so that a loop that
// stops turning misses it and systemd restarts the service, and the Status
// text when it has changed. Elsewhere none of this happens.
//
// Handlers run on the event loop; an error in one is reported under
// "ServiceHost.<event>" and goes no further. Owns the manager layer's
// ServiceProcess.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QObject>

namespace Svc {
class ServiceProcess;
}

class QTimer;

class ServiceHost : public QObject {
public:
    // For the program's own service (the ServiceName hook) unless a name is given.
    explicit ServiceHost(QObject* parent = nullptr, const std::string& serviceName = {});
    ~ServiceHost() override;

    const std::string& ServiceName() const { return m_serviceName; }
    bool Running() const;

    bool StartService();
    void StopService();

    std::function<void()> Start;
    std::function<void()> Stop;
    std::function<void(int32_t code)> Control;
    // What an administrator wants to see of the running service at a glance
    // (`systemctl status`): asked on the event loop. Empty: no status.
    std::function<std::string()> Status;
    static constexpr int64_t StatusIntervalMs = 5000;

private:
    void OnStop();
    void OnControl(uint32_t code);
    // The first READY=1 and status, then the timer's turns.
    void TellSystemdRunning();
    void SystemdTick();

    std::string m_serviceName;
    std::unique_ptr<Svc::ServiceProcess> m_process;
    std::unique_ptr<QTimer> m_systemdTimer;
    std::string m_lastStatus;
};
