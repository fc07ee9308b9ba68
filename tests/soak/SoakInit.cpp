#include "SoakInit.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace {
volatile sig_atomic_t g_child = 0;

// The caller and the init hand Ctrl-C, SIGTERM and SIGHUP on to the process below them.
void PassOn(int sig) {
    if (g_child > 0) ::kill(g_child, sig);
}

void PassSignalsOn() {
    struct sigaction action {};
    action.sa_handler = PassOn;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Waits for the one child, reaping every other process that ends meanwhile
// (as the namespace's init, every orphan of the site is its child).
int WaitFor(pid_t child) {
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended == child) return ExitCodeOf(status);
        if (ended < 0 && errno != EINTR) return 1;
    }
}

// The folder in which the site makes its temporary folders (its machines'
// roots, homes and runtime folders), named as a test process's temporary
// folder, so that the test programs' sweep finds it should its sweeper
// itself be killed. Open to all, as the temporary folder it stands for: the
// site's users write there too.
std::string MakeSiteFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("tessaly-test-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 01777) != 0) return {};
    return pattern;
}

// Starts the sweeper: a process outside the namespaces that waits until
// every holder of the returned descriptor has gone (the caller, and the
// init and the soak, which inherit it; the programs of the site do not, as
// they run another image), then removes the caller's temporary folders,
// the site's among them. -1 when it could not be started.
int StartSweeper(pid_t& sweeper) {
    int held[2];
    if (::pipe2(held, O_CLOEXEC) != 0) return -1;
    const pid_t caller = ::getpid();
    sweeper = ::fork();
    if (sweeper < 0) return -1;
    if (sweeper == 0) {
        ::close(held[1]);
        // Outlives a Ctrl-C of its process group and its caller's terminal,
        // and holds none of the caller's streams open.
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_IGN);
        const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        for (const int stream : {0, 1, 2}) ::dup2(nothing, stream);
        char byte = 0;
        while (::read(held[0], &byte, 1) != 0 && errno == EINTR) {
        }
        RemoveTempDirsOf(caller);
        ::_exit(0);
    }
    ::close(held[0]);
    return held[1];
}

// The namespace's init: /proc of its own, the soak as its child.
[[noreturn]] void BeInit(int callerAlive, const std::function<int()>& soak) {
    // Killed when the caller goes, killed or not; the kernel then ends the
    // namespace. (Its parent lies outside the namespace, so getppid() says 0:
    // a caller gone before this point shows as the end of its pipe.)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    pollfd caller{callerAlive, POLLIN, 0};
    if (::poll(&caller, 1, 0) != 0) ::_exit(1);
    ::close(callerAlive);
    // The mounts made from here on stay in this mount namespace; /proc shows its pids.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        std::fprintf(stderr, "tessaly-soak: the namespace's /proc could not be mounted\n");
        ::_exit(1);
    }
    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) ::_exit(1);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != self) ::_exit(1);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
        std::fflush(stdout);
        ::_exit(soak());
    }
    g_child = child;
    PassSignalsOn();
    ::_exit(WaitFor(child));
}
}  // namespace

int SoakInit::Run(const std::function<int()>& soak) {
    const std::string siteFolder = MakeSiteFolder();
    pid_t sweeper = 0;
    const int held = siteFolder.empty() ? -1 : StartSweeper(sweeper);
    if (held < 0) {
        std::fprintf(stderr, "tessaly-soak: no temporary folder for the site\n");
        return 1;
    }
    ::setenv("TMPDIR", siteFolder.c_str(), 1);
    const int code = RunInNamespaces(soak);
    // Every process of the namespace has ended: the sweeper removes the folders now.
    ::close(held);
    while (::waitpid(sweeper, nullptr, 0) < 0 && errno == EINTR) {
    }
    return code;
}

int SoakInit::RunInNamespaces(const std::function<int()>& soak) {
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
        std::fprintf(stderr, "tessaly-soak: no PID namespace of its own (needs root)\n");
        return 1;
    }
    // The caller holds the write end while it lives.
    int alive[2];
    if (::pipe2(alive, O_CLOEXEC) != 0) return 1;
    // Signals that come before the init is known wait in the mask.
    sigset_t passed, before;
    ::sigemptyset(&passed);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&passed, sig);
    ::sigprocmask(SIG_BLOCK, &passed, &before);
    std::fflush(stdout);
    const pid_t init = ::fork();
    if (init < 0) return 1;
    if (init == 0) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::close(alive[1]);
        BeInit(alive[0], soak);
    }
    ::close(alive[0]);
    g_child = init;
    PassSignalsOn();
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    int status = 0;
    while (::waitpid(init, &status, 0) < 0 && errno == EINTR) {
    }
    return ExitCodeOf(status);
}
