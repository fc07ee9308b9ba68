/*
 * Installs, starts, stops, configures and removes the program's own service through one shared
 * Svc::ServiceManager. The functions return 0 or an error code, or a neutral value such as 0,
 * false or an empty string when a query fails, and most catch exceptions and pass them to
 * HandleError. Configuration queries go through GetServiceConfig, which fills a process-wide
 * record that the getters then read. StartService also watches the start-up and, if the service
 * ends early, keeps a report with its latest log entries for StartFailureReport.
 */
#include "ServiceControl.h"

#include <strings.h>
#include <sys/stat.h>

#include <deque>
#include <regex>
#include <fstream>

#include <chrono>
#include <thread>

#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsUpdate.h"
#include "MachineRoot.h"
#include "Places.h"
#include "ProgramHooks.h"
#include "Registry.h"
#include "RegistryKeys.h"
#include "ServiceManager.h"
#include "SystemdUnits.h"
#include "UtilCommandLine.h"
#include "UtilIdentity.h"
#include "UtilPaths.h"
#include "UtilText.h"
#include "UtilTime.h"
#include "UtilTimeScale.h"
#include "cRegistry.h"

namespace ServiceControl {
namespace {
const std::string& Name() { return Globals::Hooks().ServiceName; }

// Holds the result of the last successful GetServiceConfig for the whole process.
ServiceConfigRecord& StoredConfig() {
    static ServiceConfigRecord record;
    return record;
}

bool SameText(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

// Emptied at the beginning of each StartService and filled by WaitForStartUp when the service ends
// early.
std::string& FailureReport() {
    static std::string report;
    return report;
}

constexpr int32_t ERROR_PROCESS_ABORTED = 1067;
// Counts entries, not lines: an error report of thirty lines takes one of the ten places.
constexpr size_t ReportedLogLines = 10;

// A missing file gives 0, so a log that the service creates during its start is read from the
// beginning.
int64_t FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

// True for the first line of a log entry ("yyyy-mm-dd hh:nn:ss [..."); the
// other lines of an error report continue the entry above them.
bool StartsLogEntry(const std::string& line) {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[)");
    return std::regex_search(line, stamp);
}

// The service's own entries that its start added to the log (the service
// writes to the same file, beside the same executable), error reports whole:
// their number and source come with the description that says what failed.
std::string ServiceLinesSince(int64_t offset) {
    // Binary mode keeps the offset in step with the byte size that stat reported; the carriage
    // returns are removed by hand below.
    std::ifstream log(Globals::LogFilePath(), std::ios::binary);
    if (!log) return {};
    log.seekg(offset);
    const std::string mark = "[" + Globals::Hooks().ProgramTag + " Service ";
    std::deque<std::string> entries;
    bool inServiceEntry = false;
    std::string line;
    while (std::getline(log, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!StartsLogEntry(line)) {
            // The flag is true only after an entry has been pushed, and trimming drops the oldest
            // one, so back() is the entry this line belongs to.
            if (inServiceEntry) entries.back() += "\r\n" + line;
            continue;
        }
        // Entries written by other roles of the program to the same log lack this mark; they are
        // skipped together with their continuation lines.
        inServiceEntry = line.find(mark) != std::string::npos;
        if (!inServiceEntry) continue;
        entries.push_back(line);
        // Dropping from the front leaves the last ten entries.
        if (entries.size() > ReportedLogLines) entries.pop_front();
    }
    std::string text;
    // Each entry is preceded by a line break, so the text can be appended directly to the heading
    // that WaitForStartUp writes.
    for (const std::string& each : entries) text += "\r\n" + each;
    return text;
}

// Waits for the start-up of a service whose start was accepted. On the
// systemd road the service may not hold its lock yet when the start returns;
// elsewhere the lock is its own from the start on, so a free lock means it
// has ended.
int32_t WaitForStartUp(int64_t logOffset) {
    using Progress = Svc::ServiceManager::StartProgress;
    // The steady clock keeps the limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Util::ScaledInterval(StartWaitMs));
    // Off the systemd road the service counts as seen from the beginning, so the first state that
    // is neither Running nor Starting means it has ended. On the systemd road such a state is
    // ignored until Starting has been observed or the time is up.
    bool seenAlive = !Svc::SystemdRoad();
    for (;;) {
        const Progress progress = Svc::ServiceManager::StartState(Name());
        if (progress == Progress::Running) return 0;
        const bool late = std::chrono::steady_clock::now() >= deadline;
        if (progress == Progress::Starting) {
            // A service still starting at the deadline is reported as started; a slow start is not
            // treated as a failure.
            if (late) return 0;
            seenAlive = true;
        } else if (seenAlive || late) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string lines = ServiceLinesSince(logOffset);
    // Without any service entry in the log the report names just the log file, so the caller has
    // something to show in either case.
    FailureReport() = lines.empty()
                          ? "The service ended during its start-up; its log: " + Globals::LogFilePath()
                          : "The service ended during its start-up; its last log lines (" + Globals::LogFilePath() +
                                "):" + lines;
    Globals::LogMessage(FailureReport());
    return ERROR_PROCESS_ABORTED;
}
}  // namespace

const std::string& StartFailureReport() { return FailureReport(); }

const ServiceConfigRecord& ServiceConfig() { return StoredConfig(); }

// Takes parameters off the front until only blanks remain: "/opt/a b/prog" -service_mode, with the
// path in quotes, gives the two elements /opt/a b/prog and -service_mode.
std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> params;
    std::string rest = commandLine;
    while (!Util::Trim(rest).empty()) {
        params.push_back(Util::GetFirstParam(rest));
        rest = Util::RemoveFirstParam(rest);
    }
    return params;
}

// Created at the first call and shared by all functions here. It is handed SplitCommandLine, so
// the manager divides command lines by the same rules as this code.
Svc::ServiceManager& Manager() {
    static Svc::ServiceManager manager(Reg::MachineRegistry(), SplitCommandLine);
    return manager;
}

// During an update step the running file is the temporary executable, so the installed path from
// UpdateTargetPath takes precedence. The quotes keep a path with blanks in one parameter.
std::string ServiceCommandLine() {
    const std::string& target = Globals::UpdateTargetPath();
    return "\"" + MachineRoot::AsSeenInside(target.empty() ? Util::Self() : target) + "\" -service_mode";
}

std::string GetDomainName() {
    try {
        // The logon domain is the part of DOMAIN\login in front of the backslash.
        const std::string user = Util::FullUsername();
        const auto slash = user.find('\\');
        // A user name without a backslash yields an empty domain.
        return slash == std::string::npos ? std::string() : user.substr(0, slash);
    } catch (...) {
        Globals::HandleError("ServiceControl.GetDomainName");
        return {};
    }
}

namespace {
// A record written by an installation of the earlier layout names a program
// that its upgrade removed: it now names this one, so that a start without
// systemd runs the program that is there.
void FollowEarlierProgram() {
    Svc::ServiceConfig config;
    if (Manager().QueryConfig(Name(), config) != 0) return;
    const std::vector<std::string> params = SplitCommandLine(config.BinaryPathName);
    const std::string earlier = MachineRoot::AsSeenInside(Places::EarlierPrograms() + Name());
    // Only a record whose first parameter is exactly the earlier program's path is changed; a
    // record naming anything else is left alone.
    if (params.empty() || params.front() != earlier) return;
    const std::string now = ServiceCommandLine();
    // The whole command line is replaced, so parameters in the old record are not carried over.
    // Only a successful change is logged.
    if (Manager().ChangeCommandLine(Name(), now) == 0)
        Globals::LogMessage("The service's record named the program of an earlier installation (" + earlier +
                            "); it names " + now);
}
}  // namespace

int32_t InstallService(const std::string& account, const std::string& password, bool autoStart,
                       const std::string& dependencies, bool interactive) {
    const int32_t result = InstallServiceNT(account, password, autoStart, dependencies, interactive);
    if (result == Svc::ERROR_SERVICE_EXISTS) FollowEarlierProgram();
    // The hook is told true for a new installation and false for one that was there already; after
    // other errors it is not called.
    if ((result == 0 || result == Svc::ERROR_SERVICE_EXISTS) && Globals::Hooks().ServiceControl_ServiceInstalled)
        Globals::Hooks().ServiceControl_ServiceInstalled(result == 0);
    return result;
}

int32_t InstallServiceNT(const std::string& account, const std::string& /*password*/, bool autoStart,
                         const std::string& dependencies, bool interactive) {
    int32_t result = 0;
    try {
        std::string startName = account;
        // An account without a domain gets the current user's: "backup" becomes "DOMAIN\backup".
        // LocalSystem and names that already contain a backslash stay as they are.
        if (startName != "LocalSystem" && startName.find('\\') == std::string::npos)
            startName = GetDomainName() + "\\" + startName;
        Svc::ServiceConfig config;
        config.ServiceType = Svc::SERVICE_WIN32_OWN_PROCESS | (interactive ? Svc::SERVICE_INTERACTIVE_PROCESS : 0);
        config.StartType = autoStart ? Svc::SERVICE_AUTO_START : Svc::SERVICE_DEMAND_START;
        config.ErrorControl = Svc::SERVICE_ERROR_NORMAL;
        config.BinaryPathName = ServiceCommandLine();
        config.DisplayName = Globals::Hooks().ServiceDisplayName;
        config.UnitTemplate = Globals::Hooks().ServiceUnitTemplate;
        config.ServiceStartName = startName;
        // The dependency list: names separated by NUL characters.
        size_t start = 0;
        // Works by the string's size, so the NUL characters have to be part of the std::string.
        // Empty names are skipped: for a, NUL, NUL, b the second round finds start and end both at
        // 2 and adds nothing, then b is taken from index 3.
        while (start < dependencies.size()) {
            size_t end = dependencies.find('\0', start);
            if (end == std::string::npos) end = dependencies.size();
            if (end > start) config.Dependencies.push_back(dependencies.substr(start, end - start));
            start = end + 1;
        }
        // The password is not kept: systemd runs the service as its account,
        // elsewhere it runs as the user who starts it; no secret is written
        // to the machine hive.
        result = Manager().CreateService(Name(), config);
    } catch (...) {
        Globals::HandleError("ServiceControl.InstallServiceNT");
    }
    return result;
}

int32_t UninstallService() {
    const int32_t result = DeleteService();
    // Unlike the installation hook, this one is called after a failure too and learns the outcome
    // from its argument.
    if (Globals::Hooks().ServiceControl_ServiceRemoved) Globals::Hooks().ServiceControl_ServiceRemoved(result == 0);
    return result;
}

int32_t DeleteService() {
    int32_t result = 0;
    try {
        // The stop is not waited for: a running service is only marked and
        // goes when it has stopped.
        Manager().ControlService(Name(), Svc::SERVICE_CONTROL_STOP);
        // Only this call decides the returned code. The code of the stop request is dropped, so a
        // service that is not running can be removed as well.
        result = Manager().DeleteService(Name());
    } catch (...) {
        Globals::HandleError("ServiceControl.DeleteService");
    }
    return result;
}

int32_t StartService() {
    int32_t result = 0;
    try {
        // Cleared first so that StartFailureReport does not show the report of an earlier attempt.
        FailureReport().clear();
        // Must be measured before the start; taken later, it could lie behind the first entries
        // the service writes.
        const int64_t logOffset = FileSize(Globals::LogFilePath());
        result = Manager().StartService(Name());
        // Only an accepted start is watched. Other codes, such as the one for a service that runs
        // already, are returned at once.
        if (result == 0) result = WaitForStartUp(logOffset);
    } catch (...) {
        Globals::HandleError("ServiceControl.StartService");
    }
    return result;
}

int32_t StopService() {
    int32_t result = 0;
    try {
        result = Manager().ControlService(Name(), Svc::SERVICE_CONTROL_STOP);
    } catch (...) {
        Globals::HandleError("ServiceControl.StopService");
    }
    return result;
}

int32_t WithdrawStop() {
    int32_t result = 0;
    try {
        result = Manager().WithdrawStop(Name());
    } catch (...) {
        Globals::HandleError("ServiceControl.WithdrawStop");
    }
    return result;
}

int32_t SetAutoStart(bool autoStart) {
    int32_t result = 0;
    try {
        result = SetStartupType(autoStart ? Svc::SERVICE_AUTO_START : Svc::SERVICE_DEMAND_START);
    } catch (...) {
        Globals::HandleError("ServiceControl.SetAutoStart");
    }
    return result;
}

int32_t SetStartupType(int32_t startType) {
    int32_t result = 0;
    try {
        result = Manager().ChangeStartType(Name(), static_cast<uint32_t>(startType));
    } catch (...) {
        Globals::HandleError("ServiceControl.SetStartupType");
    }
    return result;
}

int32_t GetServiceConfig() {
    int32_t result = 0;
    try {
        Svc::ServiceConfig config;
        result = Manager().QueryConfig(Name(), config);
        // The record is overwritten only on success. After a failed query it still holds older
        // values, so callers must check the returned code before reading it.
        if (result == 0) {
            ServiceConfigRecord& record = StoredConfig();
            record.ServiceType = config.ServiceType;
            record.StartType = config.StartType;
            record.ErrorControl = config.ErrorControl;
            record.BinaryPathName = config.BinaryPathName;
            record.ServiceStartName = config.ServiceStartName;
        }
    } catch (...) {
        Globals::HandleError("ServiceControl.GetServiceConfig");
    }
    return result;
}

int32_t GetServiceStatus() {
    try {
        uint32_t state = 0;
        // A status that cannot be queried is reported as 0, which GetServiceInstalled takes to
        // mean that no service is installed.
        if (Manager().QueryStatus(Name(), state) == 0) return static_cast<int32_t>(state);
    } catch (...) {
        Globals::HandleError("ServiceControl.GetServiceStatus");
    }
    return 0;
}

bool GetAutoStart() {
    try {
        // The query stands on the left of && so that StartType is read only after it has been
        // refreshed.
        return GetServiceConfig() == 0 && StoredConfig().StartType == Svc::SERVICE_AUTO_START;
    } catch (...) {
        Globals::HandleError("ServiceControl.GetAutoStart");
    }
    return false;
}

int32_t GetStartupType() {
    try {
        // A result of 0 can also mean that the configuration could not be read.
        if (GetServiceConfig() == 0) return static_cast<int32_t>(StoredConfig().StartType);
    } catch (...) {
        Globals::HandleError("ServiceControl.GetStartupType");
    }
    return 0;
}

// Returns the registered command line, parameters included, so a caller that wants just the
// program must take the first parameter. It is empty when the query fails.
std::string ServicePath() {
    try {
        if (GetServiceConfig() == 0) return StoredConfig().BinaryPathName;
    } catch (...) {
        Globals::HandleError("ServiceControl.ServicePath");
    }
    return {};
}

bool SendControlEvent(int32_t code) {
    try {
        // Refused before the cast, which would turn -1 into 4294967295.
        if (code < 0) return false;
        return Manager().ControlService(Name(), static_cast<uint32_t>(code)) == 0;
    } catch (...) {
        Globals::HandleError("ServiceControl.SendControlEvent");
    }
    return false;
}

bool GetServiceInstalled() {
    try {
        return GetServiceStatus() != 0;
    } catch (...) {
        Globals::HandleError("ServiceControl.GetServiceInstalled");
    }
    return false;
}

// Brings the service to the wanted state in one call: a differing registration is removed, the
// service is installed, its event source registered and the service started. An existing
// installation or a running service is accepted, so the call can be repeated.
int32_t SilentInstallService() {
    int32_t outcome = 0;
    try {
        const std::string registered = ServicePath();
        // The complete command lines are compared, ignoring case, so a different program path or
        // different parameters lead to a new registration.
        if (!registered.empty() && !SameText(registered, ServiceCommandLine())) {
            StopService();
            UninstallService();
        }
        const int64_t deadline = Util::GetTickCountEx() + Util::ScaledInterval(5000);
        int32_t result = InstallService("LocalSystem", "", true, "", false);
        // After the removal above, the old service may stay marked for deletion until it has
        // stopped. Only that result is retried, every 500 ms for up to five seconds (both scaled);
        // other results leave the loop at once.
        while (Util::GetTickCountEx() < deadline && result == Svc::ERROR_SERVICE_MARKED_FOR_DELETE) {
            std::this_thread::sleep_for(std::chrono::milliseconds(Util::ScaledInterval(500)));
            result = InstallService("LocalSystem", "", true, "", false);
        }
        RegisterEventLogSource();
        const int32_t started = StartService();
        // An installation that was there already counts, as does a service
        // that runs already.
        if (result != 0 && result != Svc::ERROR_SERVICE_EXISTS)
            outcome = result;
        else if (started != 0 && started != Svc::ERROR_SERVICE_ALREADY_RUNNING)
            outcome = started;
    } catch (...) {
        Globals::HandleError("ServiceControl.SilentInstallService");
        // An exception must not look like success, so a code that is still 0 is replaced.
        if (outcome == 0) outcome = 1064;
    }
    return outcome;
}

int32_t SetWritableFolders(const std::string& purpose, const std::vector<std::string>& folders) {
    try {
        // The purpose becomes a file name, for example "backup" gives "backup.conf", so different
        // purposes pass different names.
        return Svc::SetWritableFolders(Name(), purpose + ".conf", folders);
    } catch (...) {
        Globals::HandleError("ServiceControl.SetWritableFolders");
    }
    return 1064;
}

int32_t SilentUninstallService() {
    StopService();
    // DeleteService sends a stop request of its own; only the result of the removal is returned.
    return UninstallService();
}

std::string NTServiceControlPath() {
    cRegistry reg;
    reg.ClassKey(cRegistry::HKEY_CLASSES_ROOT);
    reg.SectionKey(RegistryKeys::NTServiceControlServer);
    reg.ValueKey("");
    // With this default a missing registration gives an empty path.
    reg.Default(std::string());
    return cRegistry::ToText(reg.Value());
}

void RegisterEventLogSource() {
    // Every step is tried; a failure of one does not stop the next.
    cRegistry reg;
    reg.ClassKey(cRegistry::HKEY_LOCAL_MACHINE);
    reg.SectionKey(std::string(RegistryKeys::EventLogApplication) + Name());
    // The key is set once above, and each block changes only the value's name, type and content.
    // Separate try blocks let the second value be written when the first fails.
    try {
        reg.ValueKey(RegistryKeys::EventMessageFile);
        reg.ValueType(Reg::REG_SZ);
        reg.Value(NTServiceControlPath());
    } catch (...) {
    }
    try {
        reg.ValueKey(RegistryKeys::TypesSupported);
        reg.ValueType(Reg::REG_DWORD);
        reg.Value(int32_t{7});
    } catch (...) {
    }
}

bool InitService9x() { return false; }
}  // namespace ServiceControl
