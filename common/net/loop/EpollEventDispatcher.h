#pragma once
// An event dispatcher on epoll for processes that hold thousands of sockets.
//
// Qt's own dispatchers rebuild or scan their descriptor set on every wake-up,
// so a service with many connections spends its time in the dispatcher. This
// one keeps one level-triggered epoll entry per descriptor (the read, write
// and exception notifiers of a descriptor merged into its interest mask) and
// its timers in a set ordered by deadline, so a wake-up costs what is ready,
// not what is registered.
//
// Timers: every type is served precisely (millisecond deadlines on the
// monotonic clock). Timers due together fire in deadline order, ties in the
// order they were armed; a timer is re-armed before its event is sent, so its
// handler may kill or restart it, and it is not fired again while its handler
// runs (a nested event loop skips it).
//
// Posted events are sent at the start of each processEvents(); posting from
// any thread wakes the loop through an eventfd. The dispatcher belongs to one
// thread; only wakeUp() and interrupt() may be called from others.
//
// A batch scope, when set, is made before the handlers of one wake-up run
// (the posted events before the wait; then the notifiers, timers and the
// events posted meanwhile) and released after them, never held while the
// loop waits: a server makes the work of one wake-up one pass (its log lines
// written together, its writes committed together).

#include <sys/epoll.h>

#include <QAbstractEventDispatcher>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

class EpollEventDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit EpollEventDispatcher(QObject* parent = nullptr);
    ~EpollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    using QAbstractEventDispatcher::registerTimer;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

    // The changes of the epoll set asked for so far (an epoll_ctl call each): a
    // link whose reading is held and let go should cost none of them.
    uint64_t InterestChanges() const { return m_interestChanges; }
    // The writes to the wake-up eventfd so far: a post from the loop's own
    // pass should cost none.
    uint64_t WakeUpWrites() const { return m_wakeUpWrites.load(); }

    using BatchScope = std::function<std::shared_ptr<void>()>;
    void SetBatchScope(BatchScope scope) { m_batchScope = std::move(scope); }

private:
    // The notifiers of one descriptor; slot 0 read, 1 write, 2 exception.
    struct Watch {
        QSocketNotifier* notifiers[3] = {nullptr, nullptr, nullptr};
        uint32_t generation = 0;  // tells a stale epoll report from a re-registered descriptor
        bool polled = false;       // in the epoll set
        bool alwaysReady = false;  // epoll refuses it (a regular file): ready on every pass
    };
    struct Timer {
        qint64 interval = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject* object = nullptr;
        int64_t deadline = 0;   // ns on the monotonic clock
        uint64_t order = 0;     // arming order, for ties
        uint64_t instance = 0;  // one registration of the id
        bool firing = false;    // its handler is running
    };
    using TimerKey = std::pair<int64_t, uint64_t>;  // deadline, order

    void UpdateWatch(int fd, Watch& watch, bool added);
    void Arm(int timerId, Timer& timer, int64_t deadline);
    void DisarmKey(const Timer& timer);
    int64_t TimeoutNs(int64_t now) const;
    int ActivateNotifiers(const epoll_event* ready, int count);
    int ActivateAlwaysReady();
    bool ActivateNotifier(int fd, uint32_t generation, int slot);
    bool HasNotifier(int fd, int slot) const;
    int ActivateTimers();
    void DrainWakeUps();
    void ReadWakeFd();
    // Marks the thread as running this dispatcher's pass (nested passes restore the outer one's).
    struct PassOnThisThread {
        const EpollEventDispatcher* outer;
        explicit PassOnThisThread(const EpollEventDispatcher* dispatcher) : outer(t_inPassOf) { t_inPassOf = dispatcher; }
        ~PassOnThisThread() { t_inPassOf = outer; }
        PassOnThisThread(const PassOnThisThread&) = delete;
        PassOnThisThread& operator=(const PassOnThisThread&) = delete;
    };
    static thread_local const EpollEventDispatcher* t_inPassOf;

    int m_epoll = -1;
    std::shared_ptr<void> MakeBatch() const { return m_batchScope ? m_batchScope() : nullptr; }

    int m_wakeFd = -1;
    BatchScope m_batchScope;
    std::atomic<bool> m_wakeUpPending{false};
    std::atomic<bool> m_wakeFdWritten{false};  // a write to read before the flag is cleared
    std::atomic<uint64_t> m_wakeUpWrites{0};
    std::atomic<bool> m_interrupted{false};

    std::unordered_map<int, Watch> m_watches;
    uint32_t m_nextGeneration = 1;
    int m_alwaysReady = 0;  // watches that epoll refused
    uint64_t m_interestChanges = 0;

    std::unordered_map<int, Timer> m_timers;
    std::map<TimerKey, int> m_deadlines;  // the timers in firing order
    std::unordered_map<QObject*, std::vector<int>> m_timersByObject;
    uint64_t m_nextOrder = 1;
    uint64_t m_nextInstance = 1;
};
