#pragma once
// Gives the heap's free pages back to the system once a burst of work has
// left them free. A logon storm makes and drops millions of short-lived
// messages, rows and lists between the records that stay; what they leave
// free is scattered through the heap, where the allocator keeps it (by
// itself it returns only a free top of the heap). A few times a second the
// owner's loop looks at the heap; once the heap holds steady while
// at least MinimumFreedBytes have come free since the free bytes were
// lowest, the free pages are returned (malloc_trim). During the burst
// itself the heap keeps moving, so nothing is trimmed that would be taken
// again at once: a look trims only when neither the bytes in use nor the
// free bytes moved by SteadyBytes since the last one.
//
// A look walks every free chunk of the heap, so it costs more the larger
// and the more scattered the heap is: it is taken only while the loop
// thread is mostly idle (it spent less than a BusyShare of the time since
// the last check working). A busy loop moves the heap anyway, and a storm
// of many workstations then pays nothing per workstation for the looks.
// The time the thread waited for a processor (the system's run queue, on a
// loaded machine) is not idleness: it counts as neither worked nor idle,
// else a storm on a busy host is walked again and again (some
// milliseconds a look at 5,000 workstations, more the larger the heap).
//
// Before a trim the owner's caches that its next burst can fill again
// (the database's page cache) are let go, so that their pages go back too.
//
// Runs on the loop thread of its owner while it lives.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

class HeapTrim {
public:
    // Looks at the heap every this many milliseconds (real time: this is
    // the process's housekeeping, not one of the service's intervals); a
    // look costs about a millisecond on a large heap, so while the heap
    // holds still the looks grow further apart, up to IdleIntervalMs.
    static constexpr int CheckIntervalMs = 250;
    static constexpr int IdleIntervalMs = 8000;
    // What counts as much freed, and as a heap holding steady.
    static constexpr size_t MinimumFreedBytes = size_t{1} << 20;
    static constexpr size_t SteadyBytes = size_t{256} << 10;
    // The share of a check's interval the loop thread may have worked for
    // the heap to be looked at: a quarter.
    static constexpr int BusyShareDivisor = 4;

    // What one look at the heap saw.
    struct Look {
        size_t inUse;
        size_t free;
    };

    // releaseCaches runs on the loop thread just before each trim.
    explicit HeapTrim(std::function<void()> releaseCaches = {});
    ~HeapTrim();
    HeapTrim(const HeapTrim&) = delete;
    HeapTrim& operator=(const HeapTrim&) = delete;

    // Takes one look; true when it is time to trim (the free bytes then
    // count as the lowest again).
    bool Observe(const Look& look);
    // The wait before the next look: back to CheckIntervalMs when the heap
    // moved, twice the last (up to IdleIntervalMs) while it holds still.
    static int NextIntervalMs(int lastMs, bool heapMoved);
    // Whether a loop thread that worked cpuUs of wallUs, and waited for a
    // processor waitedUs of them, is too busy for a look.
    static bool LoopBusy(int64_t cpuUs, int64_t wallUs, int64_t waitedUs);
    // How often this process trimmed so far.
    static long TrimCount();

private:
    void Check();

    std::function<void()> m_releaseCaches;
    std::unique_ptr<QTimer> m_timer;
    size_t m_lastInUse = 0;
    size_t m_lastFree = 0;
    size_t m_lowestFree = 0;
    bool m_looked = false;
    bool m_moved = true;  // the heap moved between the last two looks
    bool m_checked = false;
    int64_t m_lastCpuUs = 0;   // the loop thread's CPU time at the last check
    int64_t m_lastWallUs = 0;  // and the monotonic clock's time
    int64_t m_lastWaitedUs = 0;  // and the time it had waited for a processor
};
