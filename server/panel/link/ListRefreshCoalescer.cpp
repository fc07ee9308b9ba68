/*
 * Two single-shot timers lead to the same Flush: the quiet one is restarted by requests and
 * messages, the deadline runs on from the first request. Flush and Cancel stop both, so a new
 * request starts a new cycle.
 */
#include "ListRefreshCoalescer.h"

#include <QTimer>

#include "GlobalsErrors.h"
#include "ServiceLinkHost.h"
#include "UtilTimeScale.h"

namespace {
std::unique_ptr<QTimer> SingleShot(int32_t interval) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(static_cast<int>(Util::ScaledInterval(interval)));
    return timer;
}
}  // namespace

ListRefreshCoalescer::ListRefreshCoalescer(ServiceLinkHost& host)
    : m_host(host), m_quiet(SingleShot(QuietTime)), m_deadline(SingleShot(MaximumDelay)) {
    QObject::connect(m_quiet.get(), &QTimer::timeout, [this] { Flush(); });
    QObject::connect(m_deadline.get(), &QTimer::timeout, [this] { Flush(); });
}

ListRefreshCoalescer::~ListRefreshCoalescer() = default;

void ListRefreshCoalescer::Ask(unsigned lists) {
    // Unknown bits are dropped, so a nonzero m_pending means there is a list to re-read.
    lists &= AllLists;
    if (!lists) return;
    // Tested before the new bits are added, as later requests must not push the deadline back.
    // With messages every 20 ms the quiet timer keeps restarting, and the deadline flushes at 500
    // ms.
    if (!m_pending) m_deadline->start();
    m_pending |= lists;
    m_quiet->start();
}

void ListRefreshCoalescer::MessageArrived() {
    if (m_pending) m_quiet->start();
}

void ListRefreshCoalescer::Cancel() {
    m_pending = 0;
    m_quiet->stop();
    m_deadline->stop();
}

void ListRefreshCoalescer::Flush() {
    const unsigned lists = m_pending;
    // Taken before the re-reads: a list asked for while they run waits for
    // the next flush.
    Cancel();
    try {
        if (lists & Frontends) m_host.RefreshFrontends();
        if (lists & Users) m_host.RefreshUsers();
        if (lists & Workstations) m_host.RefreshWorkstations();
        // The counts on the status strip follow the model at once.
        m_host.UpdateStatus();
    } catch (...) {
        Globals::HandleError("ListRefreshCoalescer.Flush");
    }
}
