#include "support/HangWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "support/ProcFiles.h"

namespace {
using namespace std::chrono_literals;

// gdb attaches to this many processes at once: enough to show a test with a
// few helpers in one go, few enough not to stall a loaded machine when a test
// with hundreds of processes (the soak) hangs.
constexpr size_t kAtOnce = 4;
// The thread needs little (it reads /proc and what gdb wrote); a megabyte
// leaves room for the larger frames of a sanitized build.
constexpr size_t kStackSize = 1024 * 1024;

std::chrono::nanoseconds Now() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void SleepUntil(std::chrono::nanoseconds moment) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(moment);
    const timespec until{static_cast<time_t>(seconds.count()), static_cast<long>((moment - seconds).count())};
    while (::clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// To standard error whole, as the test's own output goes on around it.
void Write(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const ssize_t written = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        at += static_cast<size_t>(written);
    }
}

// "12.3", whatever locale a test has set: gdb's bound is given in it too.
std::string Seconds(std::chrono::nanoseconds span, int decimals = 1) {
    const long long scale = decimals == 1 ? 10 : 1000;
    const long long units = std::max<long long>(span.count(), 0) / (1000000000LL / scale);
    std::string fraction = std::to_string(units % scale);
    fraction.insert(0, static_cast<size_t>(decimals) - fraction.size(), '0');
    return std::to_string(units / scale) + "." + fraction;
}

// "pid 123 (name), S, parent 100: program arguments"
std::string Describe(pid_t pid) {
    return "pid " + std::to_string(pid) + " (" + ProcFiles::NameOf(pid).value_or("?") + "), " +
           std::string(1, ProcFiles::StateOf(pid).value_or('?')) + ", parent " +
           std::to_string(ProcFiles::ParentOf(pid).value_or(0)) + ": " + ProcFiles::CommandOf(pid).value_or("");
}

// A program from the system's folders: a test may have put programs of its own first on its PATH.
std::string SystemProgram(const std::string& name) {
    for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::string path = std::string(folder) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// One gdb showing the stacks of one process.
//
// While gdb looks at the test's own process, every thread of it is stopped,
// this watch's too. So gdb is bounded by timeout(1), a process of its own,
// which kills it at the watch's deadline whatever happens here: a gdb still
// attached when the run kills the test would keep the test unreaped. And gdb
// writes into a file in memory, not a pipe that nobody reads meanwhile.
class StackReading {
public:
    explicit StackReading(pid_t process) : m_process(process) {}
    StackReading(StackReading&& other) noexcept
        : m_process(other.m_process), m_bound(std::exchange(other.m_bound, -1)),
          m_ended(std::exchange(other.m_ended, -1)), m_output(std::exchange(other.m_output, -1)) {}
    StackReading(const StackReading&) = delete;
    StackReading& operator=(const StackReading&) = delete;
    StackReading& operator=(StackReading&& other) noexcept {
        std::swap(m_process, other.m_process);
        std::swap(m_bound, other.m_bound);
        std::swap(m_ended, other.m_ended);
        std::swap(m_output, other.m_output);
        return *this;
    }
    // timeout(1) ends gdb by the deadline it was given, and then itself.
    ~StackReading() {
        if (m_bound > 0) {
            while (::waitpid(m_bound, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        for (const int fd : {m_ended, m_output}) {
            if (fd >= 0) ::close(fd);
        }
    }

    // False when gdb could not be started.
    bool Start(const std::string& bound, const std::string& debugger, std::chrono::milliseconds within) {
        m_output = ::memfd_create("stacks", MFD_CLOEXEC);
        if (m_output < 0) return false;
        const std::string seconds = Seconds(std::max<std::chrono::nanoseconds>(within, 100ms), 3);
        const std::string target = std::to_string(m_process);
        const char* argv[] = {bound.c_str(), "-s", "KILL", seconds.c_str(), debugger.c_str(), "-nx", "-batch",
                              "-iex", "set debuginfod enabled off", "-iex", "set print thread-events off",
                              "-ex", "thread apply all bt", "-p", target.c_str(), nullptr};
        // Nothing of what the test set in its own environment (a preloaded
        // library, a path of its own) reaches gdb; its home is the test's.
        const char* home = std::getenv("HOME");
        const std::string homeSetting = std::string("HOME=") + (home ? home : "/nonexistent");
        const char* envp[] = {"PATH=/usr/bin:/bin", "LC_ALL=C", homeSetting.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, m_output, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, m_output, STDERR_FILENO);
        // The test's descriptors stay with the test: gdb holding a pipe open
        // could keep a waiting end of it from seeing the close.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        const int spawned = ::posix_spawn(&m_bound, bound.c_str(), &actions, nullptr, const_cast<char**>(argv),
                                          const_cast<char**>(envp));
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            m_bound = -1;
            return false;
        }
        m_ended = static_cast<int>(::syscall(SYS_pidfd_open, m_bound, 0));
        return m_ended >= 0;
    }
    // Readable once gdb has ended.
    int Ended() const { return m_ended; }

    // Once gdb has ended: what it wrote, under the process it looked at.
    void Show() {
        int status = 0;
        while (::waitpid(m_bound, &status, 0) < 0 && errno == EINTR) {
        }
        m_bound = -1;
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(m_output, buffer, sizeof buffer, at);
            if (got <= 0) break;
            text.append(buffer, static_cast<size_t>(got));
            at += got;
        }
        // timeout(1) says 124 or 128 + 9 when it had to end gdb.
        const bool cut = !WIFEXITED(status) || WEXITSTATUS(status) == 124 || WEXITSTATUS(status) == 137;
        Write("---- Stacks of " + Describe(m_process) + "\n" + text +
              (cut ? "---- (gdb was stopped unfinished: the time-out is near)\n" : ""));
    }

private:
    pid_t m_process;
    pid_t m_bound = -1;  // timeout(1), gdb's parent
    int m_ended = -1;
    int m_output = -1;
};
}  // namespace

std::chrono::milliseconds HangWatch::Lead(std::chrono::milliseconds timeout) {
    return std::min<std::chrono::milliseconds>(30s, timeout * 3 / 4);
}

void HangWatch::StartFromEnvironment() {
    const char* setting = std::getenv("TESSALY_TEST_TIMEOUT");
    if (setting == nullptr) return;
    char* end = nullptr;
    const double seconds = std::strtod(setting, &end);
    if (end == setting || *end != '\0' || !(seconds >= 1)) return;
    const std::chrono::milliseconds timeout(static_cast<long long>(seconds * 1000));
    // A program that started itself anew keeps the start of its process, as the run's clock does.
    const pid_t self = ::getpid();
    const std::chrono::nanoseconds started(ProcFiles::StartOf(self).value_or(Now().count()));
    // Reachable from a global, so that the leak check does not count it.
    static HangWatch* const watch = new HangWatch(self, started + timeout, timeout);

    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    ::pthread_attr_setstacksize(&attributes, kStackSize);
    sigset_t every, before;
    ::sigfillset(&every);
    ::pthread_sigmask(SIG_SETMASK, &every, &before);
    pthread_t thread;
    ::pthread_create(&thread, &attributes, &HangWatch::Thread, watch);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::pthread_attr_destroy(&attributes);
}

HangWatch::HangWatch(pid_t test, Clock timeOut, std::chrono::milliseconds timeout)
    : m_test(test), m_timeOut(timeOut), m_timeout(timeout) {}

void* HangWatch::Thread(void* watch) {
    static_cast<const HangWatch*>(watch)->Run();
    return nullptr;
}

void HangWatch::Run() const {
    SleepUntil(m_timeOut - Lead(m_timeout));
    // The watch runs in the process it watches: a forked child of the test
    // carries no copy of this thread, so this is the test's own process.
    ShowStacks(ProcessesOfTheTest());
}

std::vector<pid_t> HangWatch::ProcessesOfTheTest() const {
    const std::vector<pid_t> every = ProcFiles::EveryProcess();
    std::multimap<pid_t, pid_t> children;
    for (const pid_t pid : every) {
        if (const auto parent = ProcFiles::ParentOf(pid)) children.emplace(*parent, pid);
    }
    std::vector<pid_t> processes{m_test};
    std::set<pid_t> taken{m_test};
    for (size_t next = 0; next < processes.size(); ++next) {
        const auto [first, last] = children.equal_range(processes[next]);
        for (auto child = first; child != last; ++child) {
            if (taken.insert(child->second).second) processes.push_back(child->second);
        }
    }
    const std::string test = std::to_string(m_test);
    for (const pid_t pid : every) {
        if (taken.count(pid)) continue;
        const auto environment = ProcFiles::EnvironmentOf(pid);
        if (environment && ProcFiles::ValueIn(*environment, "TESSALY_TEST_PROCESS") == test) processes.push_back(pid);
    }
    return processes;
}

void HangWatch::ShowStacks(const std::vector<pid_t>& processes) const {
    const auto left = m_timeOut - Now();
    std::string list;
    for (const pid_t pid : processes) list += "  " + Describe(pid) + "\n";
    Write("\n==== This test still runs " + Seconds(left) + " s before its time-out (" + Seconds(m_timeout) +
          " s). Its processes, then the stacks of their threads:\n" + list);
    // Where only an ancestor may trace (Yama), gdb, the test's child, may trace the test.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);

    // The stacks must be out before the run stops the test.
    const auto until = m_timeOut - Lead(m_timeout) / 4;
    const std::string bound = SystemProgram("timeout");
    const std::string debugger = SystemProgram("gdb");
    size_t next = 0;
    if (bound.empty() || debugger.empty()) {
        Write("---- No stacks: gdb is not installed (scripts/install-deps installs it).\n");
        next = processes.size();
    }
    std::vector<StackReading> reading;
    for (;;) {
        // The test's own process alone first: it matters most, and no gdb of
        // its children ends (a signal to the test) while it is looked at.
        while (reading.size() < (next <= 1 ? 1 : kAtOnce) && next < processes.size() && Now() < until) {
            const pid_t process = processes[next++];
            if (ProcFiles::StateOf(process).value_or('Z') == 'Z') continue;
            StackReading one(process);
            const auto within = std::chrono::duration_cast<std::chrono::milliseconds>(until - Now());
            if (one.Start(bound, debugger, within)) reading.push_back(std::move(one));
            else Write("---- No stacks of " + Describe(process) + ": gdb could not be started.\n");
        }
        if (reading.empty()) break;
        // Each gdb ends by the deadline; the second after it is only a guard.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until + 1s - Now());
        std::vector<pollfd> ended;
        for (const StackReading& one : reading) ended.push_back({one.Ended(), POLLIN, 0});
        const int ready = ::poll(ended.data(), ended.size(), static_cast<int>(std::max(wait, 0ms).count()));
        if (ready == 0 || (ready < 0 && errno != EINTR)) break;
        for (size_t i = ended.size(); i-- > 0;) {
            if (ended[i].revents == 0) continue;
            reading[i].Show();
            reading.erase(reading.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (StackReading& one : reading) one.Show();
    reading.clear();
    std::string unshown;
    for (; next < processes.size(); ++next) unshown += " " + std::to_string(processes[next]);
    if (!unshown.empty()) Write("---- No time was left for the stacks of:" + unshown + "\n");
    Write("==== End of the stacks of pid " + std::to_string(m_test) + ".\n");
}
