// Preloaded into the programs of one test machine (LD_PRELOAD): their wall
// clock runs at a step from the machine's, as a workstation's clock does
// after someone set it or its time service jumped. The monotonic clocks are
// left alone, as the kernel leaves them when the wall clock is set. Set:
//   TESSALY_CLOCK_STEP_FILE  a file holding the step in seconds (a signed decimal
//                            number; a missing or unreadable file is a step of 0).
// The file is read again at most every 50 ms, so a test steps the clock of
// running programs by replacing the file (written beside it, then renamed).
// Changed: clock_gettime of CLOCK_REALTIME and its coarse and alarm forms,
// gettimeofday and time.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {
using ClockGetTimeFn = int (*)(clockid_t, struct timespec*);

ClockGetTimeFn g_clockGetTime = nullptr;
const char* g_file = nullptr;
std::atomic<long long> g_stepSeconds{0};
std::atomic<long long> g_nextReadNs{0};
constexpr long long kReadEveryNs = 50LL * 1000 * 1000;

__attribute__((constructor)) void Load() {
    g_clockGetTime = reinterpret_cast<ClockGetTimeFn>(::dlsym(RTLD_NEXT, "clock_gettime"));
    g_file = std::getenv("TESSALY_CLOCK_STEP_FILE");
}

long long MonotonicNs() {
    struct timespec now {};
    g_clockGetTime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The step, from the file when its time has come (no allocation, no stdio:
// the clock is read from signal handlers and from inside the allocator).
long long StepSeconds() {
    if (g_file == nullptr || g_clockGetTime == nullptr) return 0;
    const long long now = MonotonicNs();
    long long next = g_nextReadNs.load(std::memory_order_relaxed);
    if (now < next || !g_nextReadNs.compare_exchange_strong(next, now + kReadEveryNs)) return g_stepSeconds.load();
    const int fd = ::open(g_file, O_RDONLY | O_CLOEXEC);
    long long step = 0;
    if (fd >= 0) {
        char text[32] = {};
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n > 0) step = std::strtoll(text, nullptr, 10);
    }
    g_stepSeconds.store(step);
    return step;
}

bool IsWallClock(clockid_t clock) {
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE || clock == CLOCK_REALTIME_ALARM;
}
}  // namespace

extern "C" {
int clock_gettime(clockid_t clock, struct timespec* value) {
    if (g_clockGetTime == nullptr) g_clockGetTime = reinterpret_cast<ClockGetTimeFn>(::dlsym(RTLD_NEXT, "clock_gettime"));
    const int rc = g_clockGetTime(clock, value);
    if (rc == 0 && IsWallClock(clock)) value->tv_sec += static_cast<time_t>(StepSeconds());
    return rc;
}

int gettimeofday(struct timeval* value, void* zone) {
    (void)zone;
    struct timespec now {};
    const int rc = clock_gettime(CLOCK_REALTIME, &now);
    if (rc == 0) {
        value->tv_sec = now.tv_sec;
        value->tv_usec = static_cast<suseconds_t>(now.tv_nsec / 1000);
    }
    return rc;
}

time_t time(time_t* value) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    if (value != nullptr) *value = now.tv_sec;
    return now.tv_sec;
}
}
