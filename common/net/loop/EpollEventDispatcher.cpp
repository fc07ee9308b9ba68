#include "EpollEventDispatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QtDebug>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {
constexpr int64_t kNsPerMs = 1000000;
// Whole milliseconds of a span, rounded up (a wait never ends before it).
int64_t WholeMsUp(int64_t ns) { return (ns + kNsPerMs - 1) / kNsPerMs; }
// Reports taken per wait: more ready descriptors stay ready (level-triggered)
// and come with the next pass.
constexpr int kMaxReady = 256;
// The wake-up eventfd's tag; descriptor watches carry generations from 1.
constexpr uint64_t kWakeTag = 0;

int64_t NowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint64_t Tag(int fd, uint32_t generation) { return (uint64_t(generation) << 32) | uint32_t(fd); }

int SlotOf(QSocketNotifier::Type type) {
    switch (type) {
        case QSocketNotifier::Read: return 0;
        case QSocketNotifier::Write: return 1;
        default: return 2;
    }
}
}  // namespace

EpollEventDispatcher::EpollEventDispatcher(QObject* parent) : QAbstractEventDispatcher(parent) {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_epoll < 0 || m_wakeFd < 0) qFatal("EpollEventDispatcher: cannot create epoll or eventfd: %s", std::strerror(errno));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeTag;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &ev) != 0)
        qFatal("EpollEventDispatcher: cannot watch the wake-up eventfd: %s", std::strerror(errno));
}

EpollEventDispatcher::~EpollEventDispatcher() {
    ::close(m_wakeFd);
    ::close(m_epoll);
}

// ---- Descriptors ----

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
    const int fd = static_cast<int>(notifier->socket());
    if (fd < 0) return;
    const int slot = SlotOf(notifier->type());
    auto [it, added] = m_watches.try_emplace(fd);
    Watch& watch = it->second;
    if (added) {
        watch.generation = m_nextGeneration++;
        if (m_nextGeneration == 0) m_nextGeneration = 1;
    }
    if (watch.notifiers[slot] != nullptr && watch.notifiers[slot] != notifier)
        qWarning("EpollEventDispatcher: a second notifier of the same type for descriptor %d replaces the first", fd);
    watch.notifiers[slot] = notifier;
    UpdateWatch(fd, watch, added);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
    const int fd = static_cast<int>(notifier->socket());
    const auto it = m_watches.find(fd);
    if (it == m_watches.end()) return;
    const int slot = SlotOf(notifier->type());
    if (it->second.notifiers[slot] != notifier) return;
    it->second.notifiers[slot] = nullptr;
    UpdateWatch(fd, it->second, false);
}

// Brings the epoll entry of a descriptor in line with its notifiers; a watch
// without notifiers is removed.
void EpollEventDispatcher::UpdateWatch(int fd, Watch& watch, bool added) {
    uint32_t events = 0;
    if (watch.notifiers[0]) events |= EPOLLIN;
    if (watch.notifiers[1]) events |= EPOLLOUT;
    if (watch.notifiers[2]) events |= EPOLLPRI;
    if (events == 0) {
        // The descriptor may be closed already; the kernel then dropped it itself.
        if (watch.polled) {
            ++m_interestChanges;
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        }
        if (watch.alwaysReady) --m_alwaysReady;
        m_watches.erase(fd);
        return;
    }
    if (watch.alwaysReady) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = Tag(fd, watch.generation);
    int op = added || !watch.polled ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    ++m_interestChanges;
    int rc = ::epoll_ctl(m_epoll, op, fd, &ev);
    // A descriptor closed and opened again behind our back has left the set
    // (ENOENT), or an earlier registration is still in it (EEXIST).
    if (rc != 0 && op == EPOLL_CTL_MOD && errno == ENOENT) rc = ::epoll_ctl(m_epoll, op = EPOLL_CTL_ADD, fd, &ev);
    else if (rc != 0 && op == EPOLL_CTL_ADD && errno == EEXIST) rc = ::epoll_ctl(m_epoll, op = EPOLL_CTL_MOD, fd, &ev);
    if (rc == 0) {
        watch.polled = true;
    } else if (errno == EPERM) {
        // Regular files cannot be polled: they are always ready.
        watch.polled = false;
        watch.alwaysReady = true;
        ++m_alwaysReady;
    } else {
        watch.polled = false;
        qWarning("EpollEventDispatcher: cannot watch descriptor %d: %s", fd, std::strerror(errno));
    }
}

bool EpollEventDispatcher::HasNotifier(int fd, int slot) const {
    const auto it = m_watches.find(fd);
    return it != m_watches.end() && it->second.notifiers[slot] != nullptr;
}

// Sends the activation to the notifier registered now for fd and slot; the
// generation check skips a report about a descriptor that a handler earlier in
// the same pass closed and whose number a new registration took over.
bool EpollEventDispatcher::ActivateNotifier(int fd, uint32_t generation, int slot) {
    const auto it = m_watches.find(fd);
    if (it == m_watches.end() || it->second.generation != generation) return false;
    QSocketNotifier* notifier = it->second.notifiers[slot];
    if (notifier == nullptr) return false;
    QEvent event(QEvent::SockAct);
    QCoreApplication::sendEvent(notifier, &event);
    return true;
}

int EpollEventDispatcher::ActivateNotifiers(const epoll_event* ready, int count) {
    int activated = 0;
    for (int i = 0; i < count; ++i) {
        const uint64_t tag = ready[i].data.u64;
        if (tag == kWakeTag) {
            // Drained before the posted events are sent; a write that came
            // after the drain had read the eventfd (a wake-up of another
            // thread at that moment) is read here, or every wait would end
            // at once.
            if (!m_wakeUpPending.load()) ReadWakeFd();
            continue;
        }
        const int fd = static_cast<int>(uint32_t(tag));
        const uint32_t generation = uint32_t(tag >> 32);
        const uint32_t events = ready[i].events;
        // Errors and hang-ups go to the reader, which sees them on its next
        // read; to the writer as well when nobody reads, so that a
        // level-triggered report is always taken by someone.
        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) activated += ActivateNotifier(fd, generation, 0);
        if ((events & (EPOLLOUT | EPOLLERR)) || ((events & EPOLLHUP) && !HasNotifier(fd, 0)))
            activated += ActivateNotifier(fd, generation, 1);
        if (events & EPOLLPRI) activated += ActivateNotifier(fd, generation, 2);
    }
    return activated;
}

int EpollEventDispatcher::ActivateAlwaysReady() {
    std::vector<std::pair<int, uint32_t>> files;
    for (const auto& [fd, watch] : m_watches)
        if (watch.alwaysReady) files.emplace_back(fd, watch.generation);
    int activated = 0;
    for (const auto& [fd, generation] : files) {
        activated += ActivateNotifier(fd, generation, 0);
        activated += ActivateNotifier(fd, generation, 1);
    }
    return activated;
}

// ---- Timers ----

void EpollEventDispatcher::DisarmKey(const Timer& timer) {
    if (timer.order != 0) m_deadlines.erase(TimerKey(timer.deadline, timer.order));
}

void EpollEventDispatcher::Arm(int timerId, Timer& timer, int64_t deadline) {
    DisarmKey(timer);
    timer.deadline = deadline;
    timer.order = m_nextOrder++;
    m_deadlines.emplace(TimerKey(timer.deadline, timer.order), timerId);
}

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) {
    if (timerId <= 0 || object == nullptr) return;
    if (m_timers.count(timerId)) unregisterTimer(timerId);
    if (interval < 0) interval = 0;
    Timer& timer = m_timers[timerId];
    timer.interval = interval;
    timer.type = timerType;
    timer.object = object;
    timer.instance = m_nextInstance++;
    Arm(timerId, timer, NowNs() + interval * kNsPerMs);
    m_timersByObject[object].push_back(timerId);
}

bool EpollEventDispatcher::unregisterTimer(int timerId) {
    const auto it = m_timers.find(timerId);
    if (it == m_timers.end()) return false;
    DisarmKey(it->second);
    const auto owner = m_timersByObject.find(it->second.object);
    if (owner != m_timersByObject.end()) {
        std::vector<int>& ids = owner->second;
        for (size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] == timerId) {
                ids[i] = ids.back();
                ids.pop_back();
                break;
            }
        }
        if (ids.empty()) m_timersByObject.erase(owner);
    }
    m_timers.erase(it);
    return true;
}

bool EpollEventDispatcher::unregisterTimers(QObject* object) {
    const auto owner = m_timersByObject.find(object);
    if (owner == m_timersByObject.end()) return false;
    for (const int timerId : owner->second) {
        const auto it = m_timers.find(timerId);
        if (it == m_timers.end()) continue;
        DisarmKey(it->second);
        m_timers.erase(it);
    }
    m_timersByObject.erase(owner);
    return true;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollEventDispatcher::registeredTimers(QObject* object) const {
    QList<TimerInfo> list;
    const auto owner = m_timersByObject.find(object);
    if (owner == m_timersByObject.end()) return list;
    for (const int timerId : owner->second) {
        const Timer& timer = m_timers.at(timerId);
        list.append(TimerInfo(timerId, static_cast<int>(timer.interval), timer.type));
    }
    return list;
}

int EpollEventDispatcher::remainingTime(int timerId) {
    const auto it = m_timers.find(timerId);
    if (it == m_timers.end()) return -1;
    const int64_t left = it->second.deadline - NowNs();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<int64_t>(WholeMsUp(left), INT_MAX));
}

// Nanoseconds until the first deadline, -1 without timers. The wait takes
// them as they are: a wait in whole milliseconds, rounded up so as never to
// end early, makes every timer half a millisecond late on average (a block
// paced every 15 ms came every 15.6).
int64_t EpollEventDispatcher::TimeoutNs(int64_t now) const {
    if (m_deadlines.empty()) return -1;
    return std::max<int64_t>(0, m_deadlines.begin()->first.first - now);
}

namespace {
timespec SpanOf(int64_t ns) { return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}; }

// epoll_wait with a timeout in nanoseconds (-1: none); a kernel without
// epoll_pwait2 gets whole milliseconds, rounded up.
int WaitForEvents(int epoll, epoll_event* ready, int size, int64_t timeoutNs) {
    static std::atomic<bool> precise{true};
    if (precise.load(std::memory_order_relaxed)) {
        const timespec span = SpanOf(timeoutNs);
        const int count = ::epoll_pwait2(epoll, ready, size, timeoutNs < 0 ? nullptr : &span, nullptr);
        if (count >= 0 || errno != ENOSYS) return count;
        precise.store(false, std::memory_order_relaxed);
    }
    const int64_t ms = timeoutNs < 0 ? -1 : std::min<int64_t>(WholeMsUp(timeoutNs), INT_MAX);
    return ::epoll_wait(epoll, ready, size, static_cast<int>(ms));
}
}  // namespace

// The timer event is made here, so its type is never in doubt. The sanitized
// build leaves it unchecked: that check reads the type's table through a
// pipe, which a service whose descriptors are used up cannot make, and its
// false report stopped the service there.
__attribute__((no_sanitize("vptr"))) int EpollEventDispatcher::ActivateTimers() {
    if (m_deadlines.empty()) return 0;
    const int64_t now = NowNs();
    if (m_deadlines.begin()->first.first > now) return 0;
    // The timers due now, taken before any handler runs: a handler may kill,
    // start or restart timers, and a re-armed zero-interval timer waits for
    // the next pass.
    std::vector<std::pair<int, uint64_t>> due;
    for (auto it = m_deadlines.begin(); it != m_deadlines.end() && it->first.first <= now; ++it)
        due.emplace_back(it->second, m_timers.at(it->second).instance);
    int fired = 0;
    for (const auto& [timerId, instance] : due) {
        auto it = m_timers.find(timerId);
        if (it == m_timers.end() || it->second.instance != instance) continue;  // killed, or the id reused
        Timer& timer = it->second;
        if (timer.firing || timer.deadline > now) continue;
        int64_t next = timer.deadline + timer.interval * kNsPerMs;
        if (next <= now) next = now + timer.interval * kNsPerMs;  // late: no burst of catch-up ticks
        Arm(timerId, timer, next);
        timer.firing = true;
        QObject* object = timer.object;
        QTimerEvent event(timerId);
        QCoreApplication::sendEvent(object, &event);
        ++fired;
        it = m_timers.find(timerId);
        if (it != m_timers.end() && it->second.instance == instance) it->second.firing = false;
    }
    return fired;
}

// ---- The loop ----

thread_local const EpollEventDispatcher* EpollEventDispatcher::t_inPassOf = nullptr;

void EpollEventDispatcher::wakeUp() {
    // A handler of this loop's own pass posts without a write: the pass
    // sends what is posted before it waits (a storm's turns and notices
    // cost the loop a write and a read of the eventfd each pass).
    if (t_inPassOf == this) {
        m_wakeUpPending.store(true);
        return;
    }
    // One write until the loop has taken it: posting many events costs one.
    if (!m_wakeUpPending.exchange(true)) {
        m_wakeFdWritten.store(true);
        ++m_wakeUpWrites;
        const uint64_t one = 1;
        while (::write(m_wakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
    }
}

void EpollEventDispatcher::interrupt() {
    m_interrupted.store(true);
    wakeUp();
}

void EpollEventDispatcher::DrainWakeUps() {
    // Drained before the flag is cleared: a wake-up that comes between finds
    // the flag still set and its event is sent by the sendPostedEvents() that
    // follows; one that comes after writes the eventfd again.
    if (m_wakeFdWritten.exchange(false)) ReadWakeFd();
    m_wakeUpPending.store(false);
}

void EpollEventDispatcher::ReadWakeFd() {
    uint64_t count = 0;
    while (::read(m_wakeFd, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    const PassOnThisThread pass(this);
    const bool woken = m_wakeUpPending.load();
    if (woken) DrainWakeUps();
    // One batch for the posted events and the descriptors ready after them
    // while the loop has no wait between them (a busy loop: a logon storm's
    // turns and reads), so that their writes commit once, not once each;
    // it ends before any wait.
    std::shared_ptr<void> batch = MakeBatch();
    QCoreApplication::sendPostedEvents();
    // An interrupt stays set until a pass sees it, so that one sent while the
    // loop was between passes is not lost.
    if (m_interrupted.exchange(false)) return woken;

    const bool withTimers = !(flags & QEventLoop::X11ExcludeTimers);
    const bool withNotifiers = !(flags & QEventLoop::ExcludeSocketNotifiers);
    int64_t timeout = 0;
    if ((flags & QEventLoop::WaitForMoreEvents) && !m_wakeUpPending.load() &&
        !(withNotifiers && m_alwaysReady > 0))
        timeout = withTimers ? TimeoutNs(NowNs()) : -1;

    epoll_event ready[kMaxReady];
    int count = 0;
    if (withNotifiers) {
        // What is ready already joins the batch; only a loop with nothing
        // ready waits, the batch ended first.
        count = WaitForEvents(m_epoll, ready, kMaxReady, 0);
        if (count == 0 && timeout != 0) {
            batch.reset();
            emit aboutToBlock();
            count = WaitForEvents(m_epoll, ready, kMaxReady, timeout);
            emit awake();
        }
    } else if (timeout != 0) {
        // Descriptors are not to be served: wait for a wake-up or a timer only.
        batch.reset();
        emit aboutToBlock();
        pollfd wake{m_wakeFd, POLLIN, 0};
        const timespec span = SpanOf(timeout);
        ::ppoll(&wake, 1, timeout < 0 ? nullptr : &span, nullptr);
        emit awake();
    }
    if (count < 0) count = 0;  // EINTR
    if (m_interrupted.exchange(false)) return woken;

    if (!batch) batch = MakeBatch();
    int activated = 0;
    if (withNotifiers) {
        activated += ActivateNotifiers(ready, count);
        if (m_alwaysReady > 0) activated += ActivateAlwaysReady();
    }
    if (withTimers) activated += ActivateTimers();
    // Events posted while the loop waited (from another thread, or by the
    // handlers above) are sent before the pass ends.
    if (m_wakeUpPending.load()) {
        DrainWakeUps();
        QCoreApplication::sendPostedEvents();
        return true;
    }
    return activated > 0 || woken;
}
