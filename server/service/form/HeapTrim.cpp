#include "HeapTrim.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>

#include <QTimer>

namespace {
std::atomic<long> g_trims{0};
}

HeapTrim::HeapTrim() : m_timer(std::make_unique<QTimer>()) {
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { Check(); });
    m_timer->start(CheckIntervalMs);
}

HeapTrim::~HeapTrim() = default;

bool HeapTrim::Observe(const Look& look) {
    if (!m_looked) {
        m_looked = true;
        m_lastInUse = look.inUse;
        m_lowestFree = look.free;
        return false;
    }
    const size_t moved = look.inUse > m_lastInUse ? look.inUse - m_lastInUse : m_lastInUse - look.inUse;
    m_lastInUse = look.inUse;
    m_lowestFree = std::min(m_lowestFree, look.free);
    if (moved >= SteadyInUseBytes || look.free - m_lowestFree < MinimumFreedBytes) return false;
    // Trimmed pages still count as free: only what comes free after this
    // trim counts towards the next one.
    m_lowestFree = look.free;
    return true;
}

void HeapTrim::Check() {
    // The main heap's bytes in use and free; the one loop thread allocates there.
    const struct mallinfo2 info = ::mallinfo2();
    if (!Observe({info.uordblks, info.fordblks})) return;
    ::malloc_trim(0);
    ++g_trims;
}

long HeapTrim::TrimCount() { return g_trims.load(); }
