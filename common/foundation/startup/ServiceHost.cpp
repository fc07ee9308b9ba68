/*
 * Claims the service through a Svc::ServiceProcess, then passes its stop and control callbacks on
 * to the handlers the owner has set. StartService registers first and raises Start second, and
 * reports the service running only if it is still registered after that. Under systemd a timer
 * then repeats SystemdTick until StopService drops it. Exceptions from the handlers are caught
 * here and reported, so they do not reach the event loop.
 */
#include "ServiceHost.h"

#include <QTimer>

#include <algorithm>

#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "ProgramHooks.h"
#include "Registry.h"
#include "ServiceProcess.h"
#include "ServiceTypes.h"
#include "SystemdNotify.h"

ServiceHost::ServiceHost(QObject* parent, const std::string& serviceName)
    : QObject(parent), m_serviceName(serviceName.empty() ? Globals::Hooks().ServiceName : serviceName) {}

ServiceHost::~ServiceHost() = default;

bool ServiceHost::Running() const { return m_process && m_process->Registered(); }

bool ServiceHost::StartService() {
    if (Running()) return true;
    m_process = std::make_unique<Svc::ServiceProcess>(m_serviceName, Reg::MachineRegistry());
    const int32_t result = m_process->Register();
    if (result == Svc::ERROR_SERVICE_ALREADY_RUNNING) {
        // One instance of a service per machine.
        Globals::LogMessage("Service is already running");
        Globals::Terminate(1);
    }
    if (result != Svc::ERROR_SUCCESS) {
        Win32::APIError("ServiceHost.StartService", result);
        m_process.reset();
        return false;
    }
    m_process->OnStop = [this] { OnStop(); };
    m_process->OnControl = [this](uint32_t code) { OnControl(code); };
    // A stop that came while the service could not read it (stopped by a
    // signal), and whose sender has given up waiting for the end since.
    m_process->OnStopWithdrawn = [] { Globals::LogMessage("Service stop withdrawn by the program that asked for it"); };
    // An exception from Start is reported but does not undo the registration, and the method still
    // returns true.
    try {
        if (Start) Start();
    } catch (...) {
        Globals::HandleError("ServiceHost.Start");
    }
    // The start-up is done: a starter waiting for it may report the start.
    if (Running()) {
        // Not reached when Start itself has called StopService, so a service that gave up at once
        // is never reported as running.
        m_process->ReportRunning();
        TellSystemdRunning();
    }
    return true;
}

void ServiceHost::TellSystemdRunning() {
    if (!Svc::SystemdNotify::Active()) return;
    Svc::SystemdNotify::Ready();
    SystemdTick();
    // Half the watchdog's interval leaves a turn of the loop room to be late.
    const int64_t watchdog = Svc::SystemdNotify::WatchdogIntervalMs();
    // A watchdog of 4000 ms gives a tick every 2000 ms, one of 30000 ms is capped at 5000. The
    // floor of 1 matters because a QTimer with interval 0 fires on every turn of the loop.
    const int64_t interval = watchdog > 0 ? std::min(StatusIntervalMs, std::max<int64_t>(watchdog / 2, 1))
                                          : StatusIntervalMs;
    m_systemdTimer = std::make_unique<QTimer>();
    connect(m_systemdTimer.get(), &QTimer::timeout, this, [this] { SystemdTick(); });
    m_systemdTimer->start(static_cast<int>(interval));
}

void ServiceHost::SystemdTick() {
    try {
        // Sent before the status is asked for, so a Status handler that throws cannot hold back
        // the watchdog message.
        if (Svc::SystemdNotify::WatchdogIntervalMs() > 0) Svc::SystemdNotify::Watchdog();
        if (!Status) return;
        const std::string status = Status();
        if (status == m_lastStatus) return;
        m_lastStatus = status;
        Svc::SystemdNotify::Status(status);
    } catch (...) {
        Globals::HandleError("ServiceHost.Status");
    }
}

void ServiceHost::StopService() {
    // m_process is unregistered but kept, since this may run inside its own OnStop callback, which
    // must outlive the call.
    m_systemdTimer.reset();
    if (m_process) m_process->Unregister();
}

void ServiceHost::OnStop() {
    Svc::SystemdNotify::Stopping();
    try {
        if (Stop) {
            Stop();
        } else {
            StopService();
            // Deferred to the event loop, because this object and the callback that led here are
            // still in use.
            deleteLater();
        }
    } catch (...) {
        Globals::HandleError("ServiceHost.Stop");
    }
}

void ServiceHost::OnControl(uint32_t code) {
    try {
        if (Control) {
            Control(static_cast<int32_t>(code));
        } else if (Globals::Hooks().ServiceControl_ControlEvent) {
            Globals::Hooks().ServiceControl_ControlEvent(static_cast<int32_t>(code));
        }
    } catch (...) {
        Globals::HandleError("ServiceHost.Control");
    }
}
