#pragma once
// The running service's side of the service manager: it claims the service's
// pid-file lock (the one-instance rule: a second process of the same service
// is refused), opens the control socket and turns what arrives into the
// service's events on the Qt event loop:
//   - a control datagram with code 1, and SIGTERM (through a self-pipe), call
//     OnStop;
//   - codes 2 to 255 call OnControl(code);
//   - a withdrawal (StopWithdrawnCode) read after a stop in the same reading
//     cancels that stop and calls OnStopWithdrawn instead. The datagrams
//     waiting are read all at once, so a stop that waited while the process
//     could not read (stopped by a signal) goes with its withdrawal; a stop
//     that stands is handled after the reading's other codes.
// Unregister (also run by the destructor) finishes a deletion that was asked
// for while the service ran, removes the control socket and releases the lock,
// after which the service counts as stopped.
//
// One ServiceProcess per process. Owns the lock descriptor, the socket and the
// signal pipe; does not own the registry.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "IRegistry.h"

class QSocketNotifier;

namespace Svc {

class ServiceProcess {
public:
    ServiceProcess(std::string name, Reg::IRegistry& registry);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // 0 when this process now is the running service; 1056 when another
    // process runs it; another Windows code when the run folder, the pid file
    // or the socket cannot be made. Needs a QCoreApplication for the events.
    int32_t Register();
    // Tells starters that the service's start-up is done (the service counts
    // as running from now on, see ServiceManager::StartState).
    void ReportRunning();
    void Unregister();
    bool Registered() const { return m_lockFd >= 0; }
    const std::string& Name() const { return m_name; }

    std::function<void()> OnStop;
    std::function<void(uint32_t code)> OnControl;
    std::function<void()> OnStopWithdrawn;

private:
    void ReadControl();
    void ReadSignal();
    int32_t OpenControlSocket();

    std::string m_name;
    Reg::IRegistry& m_registry;
    int m_lockFd = -1;
    int m_socketFd = -1;
    std::unique_ptr<QSocketNotifier> m_socketNotifier;
    std::unique_ptr<QSocketNotifier> m_signalNotifier;
    // Gone with the object: a handler may end the service and destroy it.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};

}  // namespace Svc
