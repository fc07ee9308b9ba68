#pragma once
// The service manager of this machine, the caller's side: records of
// installed services in the machine hive, starting a service as a detached
// process, sending it control codes, and reading its status and
// configuration. Every operation returns a Windows error code (0 on success)
// and holds nothing open between calls; any number of processes use it at
// once.
//
// A record is the key RecordKey(name) of HKEY_LOCAL_MACHINE with the values
// Type, Start, ErrorControl, ImagePath (the stored command line), DisplayName,
// ObjectName (the account), Group and DependOnService. Writing and deleting
// records needs write access to the machine hive (root or the admin group),
// as installing a service needs administrative rights.
//
// A started service is a new session (setsid) whose standard streams are
// /dev/null, in the starter's environment, with "/" as its folder. It runs
// as long as it holds the lock of its pid file (ServiceLock.h); the starter
// takes that lock and hands it over to the new process, so the service counts
// as running from the moment StartService returns 0 and a second start is
// refused at once (1056). Where systemd runs the machine (SystemdUnits.h) the
// record is also a unit file, unless a package installed one: installing
// writes and (automatic start) enables it, removing disables and deletes the
// layer's own, starts and stops go through systemctl,
// and systemd starts the service at boot and again after a crash. Elsewhere
// the start type is kept and reported only.
//
// Without systemd, on the machine root "/", a service registered for the
// system account is started only by root: started by anyone else it would run
// without the rights its work needs (5).
//
// Deleting the record of a running service marks it (DeleteFlag); it goes
// when the service stops, and until then new installations and starts are
// refused with 1072. A marked record whose service is no longer running is
// removed by the next operation that meets it.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "IRegistry.h"
#include "ServiceTypes.h"

namespace Svc {

class ServiceManager {
public:
    ServiceManager(Reg::IRegistry& registry, CommandLineSplitter splitter);

    // 1073 when a record of that name exists, 1072 when it is marked for deletion.
    int32_t CreateService(const std::string& name, const ServiceConfig& config);
    // 1060 when there is no record, 1072 when it is already marked.
    int32_t DeleteService(const std::string& name);
    // Starts the stored command line. 0 once the program has been executed
    // (not when it has finished starting up: see StartState); 1056 when
    // running, 1058 when disabled, 1072 when marked, 2/5/193 when the program
    // cannot be run, 5 when the starter lacks the rights of the service's account.
    int32_t StartService(const std::string& name);
    // Where a started service is: still starting, running (its start-up is
    // done), or stopped.
    enum class StartProgress { Starting, Running, Stopped };
    static StartProgress StartState(const std::string& name);
    // Without systemd to start it as its account: true when a start by this
    // user would give the service fewer rights than its account has (the
    // real machine root, the system account, a starter other than root).
    static bool StarterLacksRights(const std::string& machineRoot, uid_t starter, const std::string& account);
    // Code 1 stops the service, 2 to 255 reach its control handler. 1062 when
    // it is not running, 1061 when it cannot take the code yet, 87 for
    // another code.
    int32_t ControlService(const std::string& name, uint32_t code);
    // The stop this caller asked for is no longer wanted (its wait for the
    // service to end gave up): a service that could not take it yet (stopped
    // by a signal, or too busy to read its controls) keeps running once it
    // reads the withdrawal after the stop; one that took the stop goes on
    // ending. Where systemd runs the service, which ends it whatever it
    // does, a start is queued after the stop instead. 1062 when not running.
    int32_t WithdrawStop(const std::string& name);
    // SERVICE_RUNNING or SERVICE_STOPPED.
    int32_t QueryStatus(const std::string& name, uint32_t& currentState);
    int32_t QueryConfig(const std::string& name, ServiceConfig& config);
    int32_t ChangeStartType(const std::string& name, uint32_t startType);
    // The stored command line (what a start without systemd runs); a unit
    // file is left as it is. 1060 when there is no record.
    int32_t ChangeCommandLine(const std::string& name, const std::string& commandLine);

    // True when the service's pid file is locked.
    static bool IsRunning(const std::string& name);

private:
    // 0 when the record exists (marked or not: see marked), 1060 when it does
    // not; removes a marked record whose service has stopped.
    int32_t OpenRecord(const std::string& name, bool* marked = nullptr);
    // The program and arguments of the record's command line.
    std::vector<std::string> CommandLine(const ServiceConfig& config) const;
    // The record's unit file written, reloaded and enabled as its start type says.
    int32_t HandToSystemd(const std::string& name, const ServiceConfig& config);
    int32_t StartProcess(const std::string& name, const ServiceConfig& config);

    Reg::IRegistry& m_registry;
    CommandLineSplitter m_splitter;
};

}  // namespace Svc
