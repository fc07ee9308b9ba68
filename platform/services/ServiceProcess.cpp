#include "ServiceProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <QSocketNotifier>

#include "OwnerAndMode.h"
#include "PathParts.h"
#include "Registry.h"
#include "ReplacementFile.h"
#include "ServiceLock.h"
#include "ServicePaths.h"
#include "ServiceTypes.h"
#include "UniqueFd.h"

namespace Svc {
namespace {
// The self-pipe of SIGTERM: the handler writes one byte, the event loop reads it.
int g_signalPipe[2] = {-1, -1};

void OnTerminateSignal(int) {
    const int saved = errno;
    const char byte = 1;
    const ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

// The descriptor handed over by the starter when it is a lock on this
// service's pid file; -1 otherwise.
int AdoptStarterLock(const std::string& pidFile) {
    const char* text = std::getenv(LockFdVariable);
    if (!text) return -1;
    const int fd = std::atoi(text);
    // The variable must not reach the service's own children.
    ::unsetenv(LockFdVariable);
    struct stat held{};
    struct stat file{};
    if (fd < 3 || ::fstat(fd, &held) != 0 || ::stat(pidFile.c_str(), &file) != 0) return -1;
    if (held.st_dev != file.st_dev || held.st_ino != file.st_ino) return -1;
    // The starter's exclusive lock is ours through this descriptor; asking for
    // it again on the same open file succeeds at once.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}
}  // namespace

ServiceProcess::ServiceProcess(std::string name, Reg::IRegistry& registry)
    : m_name(std::move(name)), m_registry(registry) {}

ServiceProcess::~ServiceProcess() { Unregister(); }

int32_t ServiceProcess::Register() {
    if (Registered()) return ERROR_SUCCESS;
    if (!ValidServiceName(m_name)) return ERROR_INVALID_NAME;
    const int32_t folder = EnsureRunFolder();
    if (folder != ERROR_SUCCESS) return folder;
    const std::string pidFile = PidFilePath(m_name);
    int fd = AdoptStarterLock(pidFile);
    if (fd < 0) {
        fd = ::open(pidFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return WindowsError(errno);
        if (!LockExclusive(fd)) {
            ::close(fd);
            return ERROR_SERVICE_ALREADY_RUNNING;
        }
    }
    m_lockFd = fd;
    WritePid(m_lockFd, ::getpid());

    // SIGTERM becomes the stop event before the control socket appears: whoever
    // sees the socket may stop the service by either way.
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int32_t code = WindowsError(errno);
        Unregister();
        return code;
    }
    struct sigaction action{};
    action.sa_handler = OnTerminateSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    m_signalNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_signalNotifier.get(), &QSocketNotifier::activated, [this] { ReadSignal(); });

    const int32_t socketResult = OpenControlSocket();
    if (socketResult != ERROR_SUCCESS) {
        Unregister();
        return socketResult;
    }
    return ERROR_SUCCESS;
}

int32_t ServiceProcess::OpenControlSocket() {
    const std::string path = ControlSocketPath(m_name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return ERROR_FILENAME_EXCED_RANGE;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    m_socketFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_socketFd < 0) return WindowsError(errno);
    // A socket left by a service that died is ours to replace: we hold the lock.
    ::unlink(path.c_str());
    // Only the service's own user (and, for a root service, the admin group)
    // may send it control codes; the socket file's mode says so from the start.
    const bool root = ::geteuid() == 0;
    const mode_t previous = ::umask(root ? 0117 : 0177);
    const int bound = ::bind(m_socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    const int bindError = errno;
    ::umask(previous);
    if (bound != 0) {
        ::close(m_socketFd);
        m_socketFd = -1;
        return WindowsError(bindError);
    }
    // The folder is the administrators' to write: the socket file is given
    // its group through a descriptor, never through a link put in its place.
    if (root) {
        const std::string folder = PathParts::FolderOf(path);
        const UniqueFd parent(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const char* name = path.c_str() + folder.size();
        if (!parent.Valid() || OwnerAndMode::Set(parent.Get(), name, S_IFSOCK, 0, Reg::AdminGroupId(m_registry), 0660) != 0)
            (void)OwnerAndMode::Set(parent.Get(), name, S_IFSOCK, 0, 0, 0600);
    }
    m_socketNotifier = std::make_unique<QSocketNotifier>(m_socketFd, QSocketNotifier::Read);
    QObject::connect(m_socketNotifier.get(), &QSocketNotifier::activated, [this] { ReadControl(); });
    return ERROR_SUCCESS;
}

void ServiceProcess::ReadControl() {
    // Every control waiting is read at once (up to a bound; the notifier fires
    // again for the rest), so that a stop that waited while the process could
    // not read (stopped by a signal) meets its withdrawal here.
    constexpr int MostControlsPerReading = 256;
    bool stop = false;
    bool withdrawn = false;
    std::vector<uint32_t> controls;
    for (int read = 0; read < MostControlsPerReading; ++read) {
        unsigned char bytes[8];
        const ssize_t got = ::recv(m_socketFd, bytes, sizeof(bytes), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;  // drained
        if (got != 4) continue;  // not a control code
        const uint32_t code = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                              (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
        if (code == SERVICE_CONTROL_STOP) {
            stop = true;
            withdrawn = false;
        } else if (code == StopWithdrawnCode) {
            withdrawn = withdrawn || stop;
            stop = false;
        } else if (code >= 2 && code <= MaxControlCode) {
            controls.push_back(code);
        }
    }
    // The stop last: a handler may end the service and destroy this object.
    const std::weak_ptr<int> life = m_life;
    for (const uint32_t code : controls) {
        if (OnControl) OnControl(code);
        if (life.expired()) return;
    }
    if (withdrawn && OnStopWithdrawn) OnStopWithdrawn();
    if (life.expired()) return;
    if (stop && OnStop) OnStop();
}

void ServiceProcess::ReadSignal() {
    char bytes[16];
    bool stop = false;
    while (::read(g_signalPipe[0], bytes, sizeof(bytes)) > 0) stop = true;
    if (stop && OnStop) OnStop();
}

void ServiceProcess::ReportRunning() {
    if (!Registered()) return;
    const std::string path = RunningFilePath(m_name);
    const std::string temporary = path + ".new";
    const std::string text = std::to_string(::getpid()) + "\n";
    // Renamed into place: a starter never reads half a number.
    ReplacementFile file;
    if (file.Create(AT_FDCWD, path.c_str(), temporary.c_str(), 0644, ReplacementFile::Leftover::Remove) &&
        file.Write(text.data(), text.size()))
        file.Commit(ReplacementFile::Flush::Skip);
}

void ServiceProcess::Unregister() {
    m_socketNotifier.reset();
    m_signalNotifier.reset();
    if (m_socketFd >= 0) {
        ::close(m_socketFd);
        m_socketFd = -1;
        ::unlink(ControlSocketPath(m_name).c_str());
    }
    if (m_lockFd < 0) return;
    // A record deleted while the service ran goes now, while the lock still
    // keeps new installations at 1072.
    ::unlink(RunningFilePath(m_name).c_str());
    const std::string key = RecordKey(m_name);
    if (m_registry.GetDword(Reg::HKEY_LOCAL_MACHINE, key, ValueDeleteFlag, 0) != 0) {
        std::vector<std::string> children;
        m_registry.EnumKeys(Reg::HKEY_LOCAL_MACHINE, key, children);
        for (const std::string& child : children) m_registry.DeleteKey(Reg::HKEY_LOCAL_MACHINE, key + "\\" + child);
        m_registry.DeleteKey(Reg::HKEY_LOCAL_MACHINE, key);
        // A removed service leaves no pid file behind.
        ::unlink(PidFilePath(m_name).c_str());
    }
    if (::ftruncate(m_lockFd, 0) != 0) {
        // The pid stays in the file; the released lock is what counts.
    }
    ::close(m_lockFd);
    m_lockFd = -1;
    ::signal(SIGTERM, SIG_DFL);
}

}  // namespace Svc
