#include "HeapTrim.h"

#include <fcntl.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

#include <QTimer>

namespace {
std::atomic<long> g_trims{0};
}

HeapTrim::HeapTrim(std::function<void()> releaseCaches)
    : m_releaseCaches(std::move(releaseCaches)), m_timer(std::make_unique<QTimer>()) {
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { Check(); });
    m_timer->start(CheckIntervalMs);
}

HeapTrim::~HeapTrim() = default;

bool HeapTrim::Observe(const Look& look) {
    if (!m_looked) {
        m_looked = true;
        m_lastInUse = look.inUse;
        m_lastFree = look.free;
        m_lowestFree = look.free;
        return false;
    }
    const auto distance = [](size_t a, size_t b) { return a > b ? a - b : b - a; };
    // Steady: neither the bytes in use nor the free bytes moved much since
    // the last look. In a storm the links that close free about as much as
    // the new ones take, so the bytes in use alone may hold still.
    const bool steady = distance(look.inUse, m_lastInUse) < SteadyBytes && distance(look.free, m_lastFree) < SteadyBytes;
    m_moved = !steady;
    m_lastInUse = look.inUse;
    m_lastFree = look.free;
    m_lowestFree = std::min(m_lowestFree, look.free);
    if (!steady || look.free - m_lowestFree < MinimumFreedBytes) return false;
    // Trimmed pages still count as free: only what comes free after this
    // trim counts towards the next one.
    m_lowestFree = look.free;
    return true;
}

int HeapTrim::NextIntervalMs(int lastMs, bool heapMoved) {
    return heapMoved ? CheckIntervalMs : std::min(lastMs * 2, IdleIntervalMs);
}

bool HeapTrim::LoopBusy(int64_t cpuUs, int64_t wallUs, int64_t waitedUs) {
    return cpuUs * BusyShareDivisor > wallUs - waitedUs;
}

namespace {
int64_t Microseconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// The calling thread's time spent runnable but waiting for a processor, as
// the scheduler counts it (0 where the system does not tell).
int64_t WaitedForProcessorUs() {
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[96];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    // "<on the processor, ns> <waiting for one, ns> <time slices>"
    unsigned long long running = 0, waiting = 0;
    if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) return 0;
    return static_cast<int64_t>(waiting / 1000);
}
}  // namespace

void HeapTrim::Check() {
    const int64_t cpuUs = Microseconds(CLOCK_THREAD_CPUTIME_ID), wallUs = Microseconds(CLOCK_MONOTONIC);
    const int64_t waitedUs = WaitedForProcessorUs();
    const bool busy =
        m_checked && LoopBusy(cpuUs - m_lastCpuUs, wallUs - m_lastWallUs, waitedUs - m_lastWaitedUs);
    m_checked = true;
    m_lastCpuUs = cpuUs;
    m_lastWallUs = wallUs;
    m_lastWaitedUs = waitedUs;
    if (busy) {
        m_moved = true;
        m_timer->setInterval(CheckIntervalMs);
        return;
    }
    // The main heap's bytes in use and free; the one loop thread allocates there.
    const struct mallinfo2 info = ::mallinfo2();
    const bool trim = Observe({info.uordblks, info.fordblks});
    m_timer->setInterval(NextIntervalMs(m_timer->interval(), m_moved));
    if (!trim) return;
    if (m_releaseCaches) m_releaseCaches();
    ::malloc_trim(0);
    ++g_trims;
}

long HeapTrim::TrimCount() { return g_trims.load(); }
