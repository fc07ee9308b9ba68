/*
 * Installs, removes, starts, stops and reports services from three kinds of state: the record in
 * the machine hive, the systemd unit file and the files in the run folder. Operations on a record
 * go through OpenRecord first, which checks the name and clears away a marked record whose service
 * has ended. Whether a service runs is read from the lock on its pid file, so separate processes
 * agree on it. On the systemd road starts go through systemctl; elsewhere StartProcess takes the
 * lock and passes it to a detached grandchild. Controls travel as datagrams, with SIGTERM as the
 * fallback for a stop.
 */
#include "ServiceManager.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "MachineRoot.h"
#include "Registry.h"
#include "RegistryPaths.h"
#include "ServiceLock.h"
#include "ServicePaths.h"
#include "SystemdUnits.h"

extern char** environ;

namespace Svc {
namespace {
using Reg::HKEY_LOCAL_MACHINE;

// Works depth first, children before their parent, and stops at the first failure, so the key
// itself stays while a child could not be deleted. A failed enumeration counts as no children;
// DeleteKey then decides the result.
int32_t DeleteTree(Reg::IRegistry& registry, const std::string& key) {
    std::vector<std::string> children;
    if (registry.EnumKeys(HKEY_LOCAL_MACHINE, key, children) == Reg::ERROR_SUCCESS) {
        for (const std::string& child : children) {
            const int32_t result = DeleteTree(registry, key + "\\" + child);
            if (result != Reg::ERROR_SUCCESS) return result;
        }
    }
    return registry.DeleteKey(HKEY_LOCAL_MACHINE, key);
}

// Writes all of buffer, retrying interrupted writes (safe after fork).
void WriteAll(int fd, const void* buffer, size_t size) {
    const char* data = static_cast<const char*>(buffer);
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        // An error ends the writing without a report; the reading side notices it, because ReadAll
        // returns false when the pipe closes early.
        if (written <= 0) return;
        data += written;
        size -= static_cast<size_t>(written);
    }
}

// Reads exactly size bytes; false at end of file or error.
bool ReadAll(int fd, void* buffer, size_t size) {
    char* data = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR) continue;
        // End of file is an answer here, not just a failure: StartProcess takes it on the exec
        // pipe as the sign that the program was executed.
        if (got <= 0) return false;
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// Sends one control code to the service's socket; an errno value, 0 when sent.
int SendControlDatagram(const std::string& name, uint32_t code) {
    const std::string path = ControlSocketPath(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating NUL, which the copy below includes through the
    // + 1.
    if (path.size() >= sizeof(address.sun_path)) return ENAMETOOLONG;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking, so a service that does not read its controls makes the send fail with EAGAIN
    // once its queue is full instead of hanging the caller.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno;
    // Lowest byte first on every machine, as ReadControl puts it together again: code 128 goes out
    // as 80 00 00 00 in hexadecimal.
    const unsigned char bytes[4] = {static_cast<unsigned char>(code), static_cast<unsigned char>(code >> 8),
                                    static_cast<unsigned char>(code >> 16), static_cast<unsigned char>(code >> 24)};
    const ssize_t sent = ::sendto(fd, bytes, sizeof(bytes), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                                  sizeof(address));
    // Taken before close, which could overwrite errno.
    const int err = sent == static_cast<ssize_t>(sizeof(bytes)) ? 0 : errno;
    ::close(fd);
    return err;
}
// The pid a file holds as its first number, 0 when none.
pid_t PidIn(const std::string& path) {
    std::ifstream in(path);
    long pid = 0;
    // An empty file, text that is no number, or a missing file all end here, as do zero and
    // negative numbers.
    if (!(in >> pid) || pid <= 0) return 0;
    return static_cast<pid_t>(pid);
}

// True when systemd runs that process as the service's unit (its control
// group names the unit), so that a stop through systemd reaches it.
bool RunByUnit(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cgroup");
    std::stringstream text;
    text << in.rdbuf();
    // The "/" before and the line feed after make the unit the last part of the group's path: a
    // longer name ending in this one does not match, nor does a group below the unit. For a
    // process that is gone the text is empty and the answer false.
    return text.str().find("/" + UnitName(name) + "\n") != std::string::npos;
}

// The files of a service that is gone for good.
void RemoveRunFiles(const std::string& name) {
    ::unlink(RunningFilePath(name).c_str());
    ::unlink(PidFilePath(name).c_str());
}
}  // namespace

// The registry is kept by reference and must outlive the manager. The splitter may be empty;
// CommandLine handles that case.
ServiceManager::ServiceManager(Reg::IRegistry& registry, CommandLineSplitter splitter)
    : m_registry(registry), m_splitter(std::move(splitter)) {}

bool ServiceManager::IsRunning(const std::string& name) {
    return ValidServiceName(name) && ServiceLocked(PidFilePath(name));
}

int32_t ServiceManager::OpenRecord(const std::string& name, bool* marked) {
    if (marked) *marked = false;
    // Checked before the key is built, since a "\" in the name would lead to a different key.
    if (!ValidServiceName(name)) return ERROR_INVALID_NAME;
    const std::string key = RecordKey(name);
    if (m_registry.OpenKey(HKEY_LOCAL_MACHINE, key) != Reg::ERROR_SUCCESS) return ERROR_SERVICE_DOES_NOT_EXIST;
    // A record without the flag reads as the default 0, that is, not marked.
    if (m_registry.GetDword(HKEY_LOCAL_MACHINE, key, ValueDeleteFlag, 0) != 0) {
        if (!IsRunning(name)) {
            // The service stopped without removing its record: finish the deletion now.
            DeleteTree(m_registry, key);
            return ERROR_SERVICE_DOES_NOT_EXIST;
        }
        if (marked) *marked = true;
    }
    return ERROR_SUCCESS;
}

int32_t ServiceManager::CreateService(const std::string& name, const ServiceConfig& config) {
    bool marked = false;
    // Only ERROR_SERVICE_DOES_NOT_EXIST lets the installation go on; it also comes back when a
    // marked leftover has just been cleared away.
    const int32_t open = OpenRecord(name, &marked);
    if (open == ERROR_INVALID_NAME) return open;
    if (open == ERROR_SUCCESS) return marked ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS;
    if (config.BinaryPathName.empty()) return ERROR_INVALID_PARAMETER;

    const std::string key = RecordKey(name);
    int32_t result = m_registry.CreateKey(HKEY_LOCAL_MACHINE, key);
    // The first failure stays in result and turns the later calls into no-ops, so one check after
    // the last value covers them all.
    auto set = [&](const char* value, const Reg::RegValue& data) {
        if (result == Reg::ERROR_SUCCESS) result = m_registry.SetValue(HKEY_LOCAL_MACHINE, key, value, data);
    };
    set(ValueType, Reg::RegValue::Dword(config.ServiceType));
    set(ValueStart, Reg::RegValue::Dword(config.StartType));
    set(ValueErrorControl, Reg::RegValue::Dword(config.ErrorControl));
    set(ValueImagePath, Reg::RegValue::String(config.BinaryPathName, Reg::REG_EXPAND_SZ));
    set(ValueDisplayName, Reg::RegValue::String(config.DisplayName.empty() ? name : config.DisplayName));
    set(ValueObjectName, Reg::RegValue::String(config.ServiceStartName.empty() ? "LocalSystem"
                                                                                 : config.ServiceStartName));
    if (!config.LoadOrderGroup.empty()) set(ValueGroup, Reg::RegValue::String(config.LoadOrderGroup));
    if (!config.Dependencies.empty()) set(ValueDependOnService, Reg::RegValue::MultiString(config.Dependencies));
    // systemd is told only once the whole record is written; a failure there undoes the record
    // too.
    if (result == Reg::ERROR_SUCCESS) result = HandToSystemd(name, config);
    if (result != Reg::ERROR_SUCCESS) {
        // No half-written record stays behind.
        DeleteTree(m_registry, key);
        RemoveUnitFile(name);
        return result;
    }
    return ERROR_SUCCESS;
}

std::vector<std::string> ServiceManager::CommandLine(const ServiceConfig& config) const {
    // Without a splitter the whole string is the program and there are no arguments: "/bin/x -v"
    // would be looked up as a file of exactly that name.
    return m_splitter ? m_splitter(config.BinaryPathName) : std::vector<std::string>{config.BinaryPathName};
}

int32_t ServiceManager::HandToSystemd(const std::string& name, const ServiceConfig& config) {
    // A package's unit is the one systemd runs: a unit of ours in /etc would
    // hide it and the drop-ins an administrator made for it.
    const int32_t written = PackagedUnitPath(name).empty()
                                ? WriteUnitFile(name, UnitFileText(name, config, CommandLine(config)))
                                : ERROR_SUCCESS;
    // Off the road the file is only there to be looked at.
    if (!SystemdRoad()) return ERROR_SUCCESS;
    // A failed write counts only on the systemd road; elsewhere the installation succeeds without
    // the file.
    if (written != ERROR_SUCCESS) return written;
    // The reload comes first so that systemd knows the new file before enable names it. Start
    // types other than automatic are not enabled here.
    int32_t result = Systemctl({"daemon-reload"});
    if (result == ERROR_SUCCESS && config.StartType == SERVICE_AUTO_START) result = Systemctl({"enable", UnitName(name)});
    return result;
}

// Takes the unit away first, then either deletes the record or, while the service still runs, only
// marks it. The process itself is not stopped here.
int32_t ServiceManager::DeleteService(const std::string& name) {
    bool marked = false;
    const int32_t open = OpenRecord(name, &marked);
    if (open != ERROR_SUCCESS) return open;
    if (marked) return ERROR_SERVICE_MARKED_FOR_DELETE;
    const std::string key = RecordKey(name);
    if (SystemdRoad()) {
        // Whatever systemd answers, the record and the unit file go.
        Systemctl({"disable", UnitName(name)});
        // Removed after disable and before the reload, so that systemd drops the unit when it
        // reads its files again.
        RemoveUnitFile(name);
        Systemctl({"daemon-reload"});
    } else {
        RemoveUnitFile(name);
    }
    // Should the service end between this check and the write, the mark lands on a stopped
    // service; the next OpenRecord then finishes the deletion.
    if (IsRunning(name)) return m_registry.SetValue(HKEY_LOCAL_MACHINE, key, ValueDeleteFlag, Reg::RegValue::Dword(1));
    const int32_t result = DeleteTree(m_registry, key);
    if (result == ERROR_SUCCESS) RemoveRunFiles(name);
    return result;
}

int32_t ServiceManager::QueryConfig(const std::string& name, ServiceConfig& config) {
    const int32_t open = OpenRecord(name);
    if (open != ERROR_SUCCESS) return open;
    const std::string key = RecordKey(name);
    // Cleared only after the record was found: on an error the caller's config is unchanged, and
    // on success no old dependencies remain in it.
    config = ServiceConfig{};
    // Missing numbers are read as an own-process service, started on demand, with normal error
    // control.
    config.ServiceType = m_registry.GetDword(HKEY_LOCAL_MACHINE, key, ValueType, SERVICE_WIN32_OWN_PROCESS);
    config.StartType = m_registry.GetDword(HKEY_LOCAL_MACHINE, key, ValueStart, SERVICE_DEMAND_START);
    config.ErrorControl = m_registry.GetDword(HKEY_LOCAL_MACHINE, key, ValueErrorControl, SERVICE_ERROR_NORMAL);
    config.BinaryPathName = m_registry.GetString(HKEY_LOCAL_MACHINE, key, ValueImagePath);
    config.LoadOrderGroup = m_registry.GetString(HKEY_LOCAL_MACHINE, key, ValueGroup);
    config.ServiceStartName = m_registry.GetString(HKEY_LOCAL_MACHINE, key, ValueObjectName);
    config.DisplayName = m_registry.GetString(HKEY_LOCAL_MACHINE, key, ValueDisplayName);
    Reg::RegValue dependencies;
    if (m_registry.GetValue(HKEY_LOCAL_MACHINE, key, ValueDependOnService, dependencies) == Reg::ERROR_SUCCESS)
        config.Dependencies = dependencies.AsMultiString();
    return ERROR_SUCCESS;
}

int32_t ServiceManager::ChangeStartType(const std::string& name, uint32_t startType) {
    const int32_t open = OpenRecord(name);
    if (open != ERROR_SUCCESS) return open;
    // Must come before the range check: in the Windows API this value is 0xFFFFFFFF, far above
    // SERVICE_DISABLED (4), and would be refused there.
    if (startType == SERVICE_NO_CHANGE) return ERROR_SUCCESS;
    if (startType > SERVICE_DISABLED) return ERROR_INVALID_PARAMETER;
    const int32_t result =
        m_registry.SetValue(HKEY_LOCAL_MACHINE, RecordKey(name), ValueStart, Reg::RegValue::Dword(startType));
    if (result != ERROR_SUCCESS || !SystemdRoad()) return result;
    // Demand start and disabled are both "disable" to systemd, which only concerns the start at
    // boot; the record keeps them apart, and StartService refuses the disabled one. If systemctl
    // fails, the record already holds the new type.
    return Systemctl({startType == SERVICE_AUTO_START ? "enable" : "disable", UnitName(name)});
}

int32_t ServiceManager::ChangeCommandLine(const std::string& name, const std::string& commandLine) {
    const int32_t open = OpenRecord(name);
    if (open != ERROR_SUCCESS) return open;
    // Stored without a look at the program: one that cannot be run shows only at the next start.
    return m_registry.SetValue(HKEY_LOCAL_MACHINE, RecordKey(name), ValueImagePath, Reg::RegValue::String(commandLine, Reg::REG_EXPAND_SZ));
}

int32_t ServiceManager::QueryStatus(const std::string& name, uint32_t& currentState) {
    currentState = 0;
    const int32_t open = OpenRecord(name);
    if (open != ERROR_SUCCESS) return open;
    // A service that is still starting up counts as running, since the lock is held from the
    // start; StartState tells the two apart.
    currentState = IsRunning(name) ? SERVICE_RUNNING : SERVICE_STOPPED;
    return ERROR_SUCCESS;
}

// Tries up to three ways in turn: systemd for a stop, then the control socket, then SIGTERM, again
// for a stop only. The pid comes from the locked file and may be 0 when it holds no readable
// number.
int32_t ServiceManager::ControlService(const std::string& name, uint32_t code) {
    const int32_t open = OpenRecord(name);
    if (open != ERROR_SUCCESS) return open;
    if (code < 1 || code > MaxControlCode) return ERROR_INVALID_PARAMETER;
    pid_t pid = 0;
    if (!ServiceLocked(PidFilePath(name), &pid)) return ERROR_SERVICE_NOT_ACTIVE;
    if (code == SERVICE_CONTROL_STOP && SystemdRoad()) {
        // Stopped through systemd, which then does not restart it; a process
        // that systemd does not run as the unit (started by hand) is stopped
        // directly as well.
        const int32_t stopped = Systemctl({"stop", "--no-block", UnitName(name)});
        if (stopped == ERROR_SUCCESS && pid > 0 && RunByUnit(pid, name)) return ERROR_SUCCESS;
    }
    const int err = SendControlDatagram(name, code);
    if (err == 0) return ERROR_SUCCESS;
    // A refused sender gets this answer at once and the signal is not tried.
    if (err == EACCES || err == EPERM) return ERROR_ACCESS_DENIED;
    // The service has not opened its control socket yet (it is still
    // starting): a stop still reaches it as SIGTERM; other codes must wait.
    if (code != SERVICE_CONTROL_STOP) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    // kill with pid 0 would signal the caller's own process group, and pid 1 is the init process.
    if (pid <= 1) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    // ESRCH means the process ended after the lock was looked at.
    if (::kill(pid, SIGTERM) != 0) return errno == ESRCH ? ERROR_SERVICE_NOT_ACTIVE : WindowsError(errno);
    return ERROR_SUCCESS;
}

int32_t ServiceManager::WithdrawStop(const std::string& name) {
    const int32_t open = OpenRecord(name);
    if (open != ERROR_SUCCESS) return open;
    pid_t pid = 0;
    if (!ServiceLocked(PidFilePath(name), &pid)) return ERROR_SERVICE_NOT_ACTIVE;
    if (SystemdRoad() && pid > 0 && RunByUnit(pid, name)) return Systemctl({"start", "--no-block", UnitName(name)});
    // Datagrams arrive in order, so ReadControl meets this code after the stop it cancels. There
    // is no signal to fall back on: SIGTERM can only ask for a stop.
    const int err = SendControlDatagram(name, StopWithdrawnCode);
    if (err == 0) return ERROR_SUCCESS;
    if (err == EACCES || err == EPERM) return ERROR_ACCESS_DENIED;
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
}

int32_t ServiceManager::StartService(const std::string& name) {
    bool marked = false;
    const int32_t open = OpenRecord(name, &marked);
    if (open != ERROR_SUCCESS) return open;
    if (marked) return ERROR_SERVICE_MARKED_FOR_DELETE;
    ServiceConfig config;
    const int32_t query = QueryConfig(name, config);
    if (query != ERROR_SUCCESS) return query;
    if (config.StartType == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
    // An early answer only; between two starters without systemd the exclusive lock in
    // StartProcess decides.
    if (IsRunning(name)) return ERROR_SERVICE_ALREADY_RUNNING;
    if (SystemdRoad()) {
        ::unlink(RunningFilePath(name).c_str());
        return Systemctl({"start", UnitName(name)});
    }
    // Asked only here, because systemd itself starts the service as its account.
    if (StarterLacksRights(MachineRoot::Path(), ::geteuid(), config.ServiceStartName)) return ERROR_ACCESS_DENIED;
    return StartProcess(name, config);
}

bool ServiceManager::StarterLacksRights(const std::string& machineRoot, uid_t starter, const std::string& account) {
    const bool systemAccount = account.empty() || account == "LocalSystem";
    // For example "/", "LocalSystem" and user 1000 give true; the same with user 0, or with
    // another machine root, gives false. The account name is compared with case.
    return machineRoot == "/" && systemAccount && starter != 0;
}

ServiceManager::StartProgress ServiceManager::StartState(const std::string& name) {
    pid_t pid = 0;
    if (!ValidServiceName(name) || !ServiceLocked(PidFilePath(name), &pid)) return StartProgress::Stopped;
    // Running needs the same pid in both files: 4711 in each is Running, while a missing or older
    // .running file is Starting. The test for pid > 0 keeps two unreadable files, 0 and 0, from
    // passing as a match.
    return pid > 0 && PidIn(RunningFilePath(name)) == pid ? StartProgress::Running : StartProgress::Starting;
}

// Takes the pid-file lock, forks twice and hands the locked descriptor to the grandchild. One pipe
// brings back the grandchild's pid, the other the error of a failed start, and the method returns
// once the program was executed or has failed.
int32_t ServiceManager::StartProcess(const std::string& name, const ServiceConfig& config) {
    const std::vector<std::string> args = CommandLine(config);
    if (args.empty() || args.front().empty()) return ERROR_FILE_NOT_FOUND;

    const int32_t folder = EnsureRunFolder();
    if (folder != ERROR_SUCCESS) return folder;
    const std::string pidFile = PidFilePath(name);
    // O_NOFOLLOW refuses a symbolic link in place of the pid file.
    const int lockFd = ::open(pidFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (lockFd < 0) return WindowsError(errno);
    if (!LockExclusive(lockFd)) {
        ::close(lockFd);
        return ERROR_SERVICE_ALREADY_RUNNING;
    }
    // Anyone may read which process runs the service; only root writes it.
    if (::geteuid() == 0 && ::fchown(lockFd, 0, Reg::AdminGroupId(m_registry)) == 0) ::fchmod(lockFd, 0644);
    // What a service that ended left: this start is not running yet.
    ::unlink(RunningFilePath(name).c_str());

    // Everything the children need is prepared before fork: after it only
    // async-signal-safe calls run.
    std::vector<char*> argv;
    // These pointers lead into args, which must stay alive and unchanged until the fork.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    constexpr int ServiceLockFd = 3;
    const std::string lockVariable = std::string(LockFdVariable) + "=" + std::to_string(ServiceLockFd);
    const std::string prefix = std::string(LockFdVariable) + "=";
    std::vector<char*> envp;
    for (char** entry = environ; entry && *entry; ++entry) {
        // An inherited entry is dropped: with two of the same name, getenv in the service could
        // find the old descriptor number.
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) envp.push_back(*entry);
    }
    envp.push_back(const_cast<char*>(lockVariable.c_str()));
    envp.push_back(nullptr);

    // pidPipe carries one number, the service's pid or a negative errno. execPipe carries an
    // errno, or nothing at all when execve succeeds and close-on-exec shuts its last write end.
    int pidPipe[2];
    int execPipe[2];
    if (::pipe2(pidPipe, O_CLOEXEC) != 0) {
        // Converted before the close calls, which may change errno.
        const int32_t code = WindowsError(errno);
        ::close(lockFd);
        return code;
    }
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
        const int32_t code = WindowsError(errno);
        ::close(pidPipe[0]);
        ::close(pidPipe[1]);
        ::close(lockFd);
        return code;
    }

    // Both children share the open file behind lockFd, and a flock belongs to that open file, so
    // the lock lasts until the last copy is closed.
    const pid_t child = ::fork();
    if (child == 0) {
        // The intermediate child: a new session, then the service itself in a
        // grandchild, so the service is nobody's child and never a zombie.
        ::setsid();
        const pid_t service = ::fork();
        if (service != 0) {
            // The sign tells the cases apart: pid 4711 is sent as 4711, a fork failing with EAGAIN
            // (11 on Linux) as -11.
            const int32_t value = service > 0 ? service : -errno;
            WriteAll(pidPipe[1], &value, sizeof(value));
            ::_exit(0);
        }
        // Keep the two descriptors the service needs above the standard ones.
        const int lockHigh = ::fcntl(lockFd, F_DUPFD_CLOEXEC, 10);
        // F_DUPFD_CLOEXEC picks a free number from 10 up, so the dup2 calls onto 0 to 3 below
        // cannot overwrite this copy or the lock's.
        const int execHigh = ::fcntl(execPipe[1], F_DUPFD_CLOEXEC, 10);
        const int null = ::open("/dev/null", O_RDWR);
        bool descriptorsMoved = false;
        // A start that fails lets go of the lock before it reports, so the
        // starter finds the service stopped as soon as it learns of the failure.
        const auto failStart = [&](int32_t err) {
            // Before the move, number 3 may be some other descriptor, even the pipe the error is
            // to go through, so it is closed only afterwards.
            if (descriptorsMoved) ::close(ServiceLockFd);
            if (lockHigh >= 0) ::close(lockHigh);
            if (!descriptorsMoved || lockFd > 2) ::close(lockFd);  // 0-2 are /dev/null by then
            WriteAll(execHigh >= 0 ? execHigh : execPipe[1], &err, sizeof(err));
            ::_exit(127);
        };
        if (lockHigh < 0 || execHigh < 0 || null < 0) failStart(errno);
        descriptorsMoved = true;
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::dup2(lockHigh, ServiceLockFd);  // inherited by the program (no close-on-exec)
        ::close_range(ServiceLockFd + 1, ~0U, CLOSE_RANGE_CLOEXEC);
        // The signal mask survives execve: a SIGTERM blocked in the starter would stay blocked in
        // the service and a stop by signal would not arrive.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Ignored signals also stay ignored across execve, so they are set back to their defaults.
        for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) ::signal(sig, SIG_DFL);
        if (::chdir("/") != 0) failStart(errno);
        ::execve(argv[0], argv.data(), envp.data());
        // Reached only when execve failed, since on success it does not return.
        failStart(errno);
    }
    ::close(pidPipe[1]);
    ::close(execPipe[1]);
    // The parent's write ends had to be closed before the reads below; with one still open here, a
    // read would wait forever for end of file.
    int32_t result = ERROR_SUCCESS;
    if (child < 0) {
        result = WindowsError(errno);
    } else {
        int status = 0;
        // Collects the intermediate child, which exits right after the second fork, so this wait
        // does not last as long as the service.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        int32_t servicePid = 0;
        if (!ReadAll(pidPipe[0], &servicePid, sizeof(servicePid)) || servicePid <= 0) {
            // Without any number from the child, servicePid is still 0 and the start is reported
            // as access denied.
            result = servicePid < 0 ? WindowsError(-servicePid) : ERROR_ACCESS_DENIED;
        } else {
            int32_t execError = 0;
            // True means an errno arrived, for example ENOENT for a missing program; end of file
            // means the program was executed.
            if (ReadAll(execPipe[0], &execError, sizeof(execError))) {
                result = WindowsError(execError);
            } else {
                // Gives status queries the pid before the service has come up; its own Register
                // later writes the same number.
                WritePid(lockFd, servicePid);
            }
        }
    }
    ::close(pidPipe[0]);
    ::close(execPipe[0]);
    // The service holds the lock through its own descriptor from here on; when
    // it could not be started, this releases the lock again.
    ::close(lockFd);
    return result;
}

}  // namespace Svc
