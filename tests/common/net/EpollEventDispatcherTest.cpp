// The epoll dispatcher on its own: each case runs on a thread of its own whose
// event loop is an EpollEventDispatcher, whatever the main thread runs on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QSocketNotifier>
#include <QThread>
#include <QTimerEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EpollEventDispatcher.h"
#include "NetDispatcher.h"

namespace {
using Clock = std::chrono::steady_clock;

// Runs body on a new thread driven by an EpollEventDispatcher and waits for it.
void OnEpollThread(const std::function<void()>& body) {
    // Holds the QThread object for the whole call. The body runs outside the caller's thread, so
    // what it captures by reference stays valid just because this function waits below. An ASSERT
    // that fails inside the body ends the body alone, not the calling test.
    std::unique_ptr<QThread> thread(QThread::create(body));
    // Set before start(): once the thread runs it has a dispatcher already, and another can no
    // longer be installed. The QThread takes ownership, so nothing here deletes it.
    thread->setEventDispatcher(new EpollEventDispatcher);
    thread->start();
    // A dispatcher that fails to return from a wait shows up as a failure after 30 seconds instead
    // of hanging the run.
    ASSERT_TRUE(thread->wait(QDeadlineTimer(30000)));
}

// With no argument, instance() gives the dispatcher of the calling thread, so this and the two
// helpers below must be called from inside the body given to OnEpollThread.
QAbstractEventDispatcher* Dispatcher() { return QAbstractEventDispatcher::instance(); }

// Blocks in the dispatcher (WaitForMoreEvents) until pred() holds or
// timeoutMs pass; a guard timer ends the last wait.
bool Spin(const std::function<bool()>& pred, int timeoutMs = 5000) {
    // Nobody handles this object's timer events; the timer is there to make the dispatcher return.
    // Without it a wait with no other event due would block past the deadline, as the clock is
    // read between passes.
    QObject guard;
    guard.startTimer(timeoutMs);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        // Asks once more, since the condition may have come true between the loop's check and this
        // one.
        if (Clock::now() >= deadline) return pred();
        Dispatcher()->processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The condition never holds, so the loop runs for about the full time and the false it returns
// means nothing.
void SpinFor(int ms) { Spin([] { return false; }, ms); }

// A QObject that hands its timer and custom events to a function.
class Probe : public QObject {
public:
    std::function<void(int timerId)> onTimer;
    // Gets events of type QEvent::User and above. A queued invokeMethod call travels as an event
    // of another type and does not come here.
    std::function<void(QEvent*)> onEvent;

protected:
    void timerEvent(QTimerEvent* e) override {
        if (onTimer) onTimer(e->timerId());
    }
    void customEvent(QEvent* e) override {
        if (onEvent) onEvent(e);
    }
};

// A connected pair of non-blocking sockets: a test writes to fds[1] to make fds[0] readable.
// Non-blocking matters to the handlers that read until nothing is left, which would otherwise hang
// on the last read. A test that closes an end itself must put -1 there, or the destructor closes a
// number that may belong to another descriptor by then.
struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds); }
    ~SocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};
}  // namespace

TEST(EpollEventDispatcher, TimersFireInDeadlineOrderAndReArm) {
    OnEpollThread([] {
        Probe probe;
        std::vector<std::pair<int, Clock::time_point>> fired;
        probe.onTimer = [&](int id) { fired.emplace_back(id, Clock::now()); };
        // Taken before any timer starts, so a time measured from here is never shorter than the
        // time since that timer's own start. The lower bounds on the ticks below rest on this.
        const auto started = Clock::now();
        // Started as 60, 20, 40 ms, an order that differs from that of the deadlines, and with a
        // different timer type each, so firing in order of start would be noticed.
        const int a = probe.startTimer(60, Qt::PreciseTimer);
        const int b = probe.startTimer(20, Qt::CoarseTimer);
        const int c = probe.startTimer(40, Qt::VeryCoarseTimer);

        // What is left of each, asked at one moment: a thread stalled between
        // the starts (a loaded machine) moves the deadlines, not their order's rule.
        std::map<int, int> left;
        const auto infos = Dispatcher()->registeredTimers(&probe);
        ASSERT_EQ(infos.size(), 3);
        for (const auto& info : infos) {
            // Maps the id back to the interval it was started with; an unknown id gives -1, which
            // no interval equals.
            EXPECT_EQ(info.interval, info.timerId == a ? 60 : info.timerId == b ? 20 : info.timerId == c ? 40 : -1);
            left[info.timerId] = Dispatcher()->remainingTime(info.timerId);
            EXPECT_GE(left[info.timerId], 0);
            EXPECT_LE(left[info.timerId], info.interval);
        }

        auto count = [&](int id) {
            int n = 0;
            for (const auto& f : fired) n += f.first == id;
            return n;
        };
        // Two ticks of the 60 ms timer take about 120 ms, which leaves the 40 ms timer ample time
        // for its first firing, needed by the count of three below.
        ASSERT_TRUE(Spin([&] { return count(a) >= 2 && count(b) >= 2; }));
        // First firings come in deadline order.
        std::vector<int> firsts;
        // Keeps an id where it first appears: firings b, c, b, a leave b, c, a.
        for (const auto& f : fired)
            if (std::find(firsts.begin(), firsts.end(), f.first) == firsts.end()) firsts.push_back(f.first);
        ASSERT_EQ(firsts.size(), 3u);
        // Compares neighbours by the time left that was read earlier. With 60, 20 and 40 ms left
        // for a, b and c, the order b, c, a gives 20, 40, 60 and passes.
        for (size_t i = 1; i < firsts.size(); ++i)
            EXPECT_LE(left[firsts[i - 1]], left[firsts[i]]) << "timer " << firsts[i - 1] << " fired before " << firsts[i];
        // Re-armed on its own schedule: tick i (from 0) never comes before
        // i + 1 intervals have passed since the start.
        std::vector<Clock::time_point> ticks;
        for (const auto& f : fired)
            if (f.first == b) ticks.push_back(f.second);
        // A loaded machine may stall the thread past several intervals, and a
        // late timer does not catch up in a burst: two ticks show the re-arm.
        EXPECT_GE(ticks.size(), 2u);
        // In microseconds, with 1 ms of leeway for a timer that fires slightly early: tick 0 must
        // come at 19000 or later, tick 1 at 39000 or later. There is no upper bound, as a loaded
        // machine may be late by any amount.
        for (size_t i = 0; i < ticks.size(); ++i)
            EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(ticks[i] - started).count(),
                      static_cast<long>(i + 1) * 20000 - 1000);

        // Tries both ways out: killing one timer leaves the other two registered, and
        // unregisterTimers then drops those together.
        probe.killTimer(b);
        EXPECT_EQ(Dispatcher()->remainingTime(b), -1);
        EXPECT_EQ(Dispatcher()->registeredTimers(&probe).size(), 2);
        EXPECT_TRUE(Dispatcher()->unregisterTimers(&probe));
        EXPECT_TRUE(Dispatcher()->registeredTimers(&probe).isEmpty());
        const size_t before = fired.size();
        // Longer than the longest interval of 60 ms, so a timer that was still armed would come
        // due here. The guard timer inside SpinFor belongs to another object and does not add to
        // fired.
        SpinFor(80);
        EXPECT_EQ(fired.size(), before);
    });
}

TEST(EpollEventDispatcher, TimerKilledInAHandlerNeverFiresAgain) {
    OnEpollThread([] {
        Probe probe;
        int selfKilled = 0, victimFired = 0, replacementFired = 0;
        int victim = 0, replacement = 0;
        int self = 0;
        probe.onTimer = [&](int id) {
            // Compared first because the new timer may carry the id that self or victim had. Until
            // it is started, replacement is 0, which is no valid timer id.
            if (id == replacement) {
                ++replacementFired;
            } else if (id == self) {
                ++selfKilled;
                probe.killTimer(self);
                probe.killTimer(victim);  // due in the same pass, or the next
                // No timer has the id -1, so a reused id cannot be counted as one of the killed
                // timers.
                self = victim = -1;
                replacement = probe.startTimer(5);  // may take a freed id
            } else if (id == victim) {
                ++victimFired;
            }
        };
        // Both have the same interval and self starts first. The test relies on self being served
        // first: a victim that fired before it would already break the expected count of 0.
        self = probe.startTimer(10);
        victim = probe.startTimer(10);
        // Three firings at 5 ms take about 15 ms, more than the 10 ms interval of the killed
        // timers, so a survivor would have come due meanwhile.
        ASSERT_TRUE(Spin([&] { return replacementFired >= 3; }));
        EXPECT_EQ(selfKilled, 1);
        EXPECT_EQ(victimFired, 0);
    });
}

TEST(EpollEventDispatcher, TimerIsNotFiredAgainInsideItsOwnHandler) {
    OnEpollThread([] {
        Probe probe;
        int depth = 0, maxDepth = 0, ticks = 0, other = 0;
        int slow = 0;
        probe.onTimer = [&](int id) {
            if (id != slow) {
                ++other;
                return;
            }
            ++ticks;
            maxDepth = std::max(maxDepth, ++depth);
            // The nested loop lasts twelve intervals of the slow timer. Were it fired in there,
            // depth would reach 2 and maxDepth would keep that. Counting the tick beforehand makes
            // the first tick the one that nests.
            if (ticks == 1) SpinFor(60);  // a nested loop serves other timers only
            --depth;
        };
        slow = probe.startTimer(5);
        probe.startTimer(5);
        ASSERT_TRUE(Spin([&] { return ticks >= 3; }));
        EXPECT_EQ(maxDepth, 1);
        // Shows that holding back the slow timer did not hold back the other one, which has the
        // same interval.
        EXPECT_GE(other, 3);
    });
}

TEST(EpollEventDispatcher, NotifierDisabledInItsHandlerStaysQuiet) {
    OnEpollThread([] {
        SocketPair pair;
        ASSERT_EQ(::write(pair.fds[1], "x", 1), 1);
        QSocketNotifier reader(pair.fds[0], QSocketNotifier::Read);
        int reads = 0;
        QObject::connect(&reader, &QSocketNotifier::activated, [&] {
            ++reads;
            reader.setEnabled(false);  // the byte stays unread: level-triggered, still ready
        });
        ASSERT_TRUE(Spin([&] { return reads == 1; }));
        // The byte is still in the socket, so a descriptor still watched for reading would report
        // at once and reads would go past 1.
        SpinFor(50);
        EXPECT_EQ(reads, 1);
        // Nothing new is written: the second activation must come from the same unread byte, which
        // shows that enabling the notifier watches the descriptor again.
        reader.setEnabled(true);
        ASSERT_TRUE(Spin([&] { return reads == 2; }));
    });
}

TEST(EpollEventDispatcher, ReadAndWriteNotifiersShareADescriptor) {
    OnEpollThread([] {
        SocketPair pair;
        QSocketNotifier reader(pair.fds[0], QSocketNotifier::Read);
        // An epoll instance takes a descriptor once, so the read and write interests of these two
        // notifiers have to share one registration. Changing one must leave the other as it was.
        QSocketNotifier writer(pair.fds[0], QSocketNotifier::Write);
        int writes = 0;
        std::string got;
        QObject::connect(&writer, &QSocketNotifier::activated, [&] {
            ++writes;
            writer.setEnabled(false);  // the read interest must survive
        });
        QObject::connect(&reader, &QSocketNotifier::activated, [&] {
            char buf[16];
            const ssize_t n = ::read(pair.fds[0], buf, sizeof(buf));
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        });
        // An empty socket buffer is writable at once, so the writer fires with nothing to read
        // yet.
        ASSERT_TRUE(Spin([&] { return writes == 1; }));
        EXPECT_TRUE(got.empty());
        ASSERT_EQ(::write(pair.fds[1], "ping", 4), 4);
        ASSERT_TRUE(Spin([&] { return got == "ping"; }));
        EXPECT_EQ(writes, 1);
        // Disabling the reader keeps nothing watched; enabling the writer again works.
        reader.setEnabled(false);
        writer.setEnabled(true);
        ASSERT_TRUE(Spin([&] { return writes == 2; }));
    });
}

TEST(EpollEventDispatcher, ReportForADescriptorClosedEarlierInThePassIsDropped) {
    OnEpollThread([] {
        SocketPair one, two;
        ASSERT_EQ(::write(one.fds[1], "a", 1), 1);
        ASSERT_EQ(::write(two.fds[1], "b", 1), 1);
        // Pointers into the pairs, so that the handler can mark the descriptor it closed as -1 and
        // the pair's destructor does not close that number a second time.
        int* fds[2] = {&one.fds[0], &two.fds[0]};
        std::unique_ptr<QSocketNotifier> notifiers[2];
        std::unique_ptr<QSocketNotifier> fresh;
        int pipeFds[2] = {-1, -1};
        int calls = 0, stray = 0;
        // Both descriptors are ready in the same wait. Whichever handler runs
        // first deletes the other's notifier, closes its descriptor and
        // watches an idle pipe that will likely take the number over: the
        // other's pending report must reach nobody.
        for (int i = 0; i < 2; ++i) {
            notifiers[i] = std::make_unique<QSocketNotifier>(*fds[i], QSocketNotifier::Read);
            QObject::connect(notifiers[i].get(), &QSocketNotifier::activated, [&, i] {
                ++calls;
                const int other = 1 - i;
                // The notifier goes while its descriptor is still open, so it is unregistered
                // under a number that still means the old socket.
                notifiers[other].reset();
                ::close(*fds[other]);
                *fds[other] = -1;
                // New descriptors take the lowest free number, which is why the one just closed is
                // likely to come back here as the pipe's read end.
                ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
                fresh = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
                QObject::connect(fresh.get(), &QSocketNotifier::activated, [&] { ++stray; });
                // Its own byte stays unread, so without this the same handler would run again and
                // calls would pass 1.
                notifiers[i]->setEnabled(false);
            });
        }
        SpinFor(50);
        EXPECT_EQ(calls, 1);
        // Nothing is ever written to the pipe, so an activation of its notifier could come just
        // from the report meant for the closed socket.
        EXPECT_EQ(stray, 0);
        // The notifier must be gone before the pipe's descriptors are closed below.
        fresh.reset();
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
    });
}

TEST(EpollEventDispatcher, ExcludeSocketNotifiersLeavesReadyDescriptorsAlone) {
    OnEpollThread([] {
        SocketPair pair;
        ASSERT_EQ(::write(pair.fds[1], "x", 1), 1);
        QSocketNotifier reader(pair.fds[0], QSocketNotifier::Read);
        int reads = 0;
        QObject::connect(&reader, &QSocketNotifier::activated, [&] { ++reads; });
        // None of these passes may wait, as WaitForMoreEvents is not among the flags; they return
        // although a ready descriptor is being left out.
        for (int i = 0; i < 5; ++i) Dispatcher()->processEvents(QEventLoop::ExcludeSocketNotifiers);
        EXPECT_EQ(reads, 0);
        // The excluded read was put off, not lost: the next ordinary pass reports it, and returns
        // true because it handled something.
        EXPECT_TRUE(Dispatcher()->processEvents(QEventLoop::AllEvents));
        EXPECT_EQ(reads, 1);
    });
}

TEST(EpollEventDispatcher, PostedEventsAreDeliveredAndAnIdlePassReturns) {
    OnEpollThread([] {
        Probe probe;
        std::vector<int> got;
        // Records the offset from QEvent::User, so an event of type User + 2 is noted as 2.
        probe.onEvent = [&](QEvent* e) { got.push_back(static_cast<int>(e->type()) - QEvent::User); };
        probe.startTimer(30000);  // far away: a pass that waited for it would not return
        const auto start = Clock::now();
        EXPECT_FALSE(Dispatcher()->processEvents(QEventLoop::AllEvents));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

        QCoreApplication::postEvent(&probe, new QEvent(QEvent::Type(QEvent::User + 1)));
        QCoreApplication::postEvent(&probe, new QEvent(QEvent::Type(QEvent::User + 2)));
        bool queued = false;
        // Arrives as a call and not as a custom event, so it sets its own flag and got holds just
        // 1 and 2.
        QMetaObject::invokeMethod(&probe, [&] { queued = true; }, Qt::QueuedConnection);
        EXPECT_TRUE(Dispatcher()->processEvents(QEventLoop::AllEvents));
        EXPECT_EQ(got, (std::vector<int>{1, 2}));
        EXPECT_TRUE(queued);

        // A handler that posts: the waiting pass does not block on it.
        probe.onEvent = [&](QEvent* e) {
            got.push_back(static_cast<int>(e->type()) - QEvent::User);
            // got already holds two entries. The first event makes three, and the handler posts
            // again at sizes 3, 4 and 5, then stops at 6.
            if (got.size() < 6) QCoreApplication::postEvent(&probe, new QEvent(QEvent::Type(QEvent::User + 3)));
        };
        QCoreApplication::postEvent(&probe, new QEvent(QEvent::Type(QEvent::User + 3)));
        ASSERT_TRUE(Spin([&] { return got.size() == 6; }, 5000));
        // Spin's guard would end a blocked wait after 5 seconds. Measured from the first pass, a
        // total below that shows no wait had to be rescued by it.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    });
}

TEST(EpollEventDispatcher, WakeUpAndInterruptFromAnotherThread) {
    // Atomics, because the test's thread reads these while the other thread is still running.
    // OnEpollThread would not do here: it returns once the body is over, and this test has to act
    // during the waits.
    std::atomic<QObject*> target{nullptr};
    std::atomic<int> blocks{0};
    std::atomic<bool> delivered{false}, interruptedReturn{false};
    std::atomic<int> awakes{0};
    std::unique_ptr<QThread> thread(QThread::create([&] {
        Probe probe;
        probe.onEvent = [&](QEvent*) { delivered = true; };
        QAbstractEventDispatcher* d = Dispatcher();
        QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, [&] { ++blocks; });
        QObject::connect(d, &QAbstractEventDispatcher::awake, [&] { ++awakes; });
        // Published after the handlers are connected, so whoever sees a target also has blocks and
        // awakes being counted.
        target = &probe;
        // No timers: only a post from the main thread ends this wait.
        while (!delivered) d->processEvents(QEventLoop::WaitForMoreEvents);
        // Then an interrupt ends the next one.
        d->processEvents(QEventLoop::WaitForMoreEvents);
        interruptedReturn = true;
        // Cleared before probe is destroyed at the end of the body, so no pointer to a dead object
        // is left behind.
        target = nullptr;
    }));
    thread->setEventDispatcher(new EpollEventDispatcher);
    thread->start();
    auto waitFor = [](const std::function<bool()>& pred) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!pred() && Clock::now() < deadline) QThread::msleep(1);
        return pred();
    };
    // Waits until the thread has announced a wait. The post may land just before the thread really
    // sleeps or after; it has to end the wait in both cases.
    ASSERT_TRUE(waitFor([&] { return target.load() != nullptr && blocks.load() >= 1; }));
    QCoreApplication::postEvent(target.load(), new QEvent(QEvent::User));
    // Holds back the interrupt until the event was delivered and a further wait was announced, so
    // that it meets the wait it is meant to end.
    ASSERT_TRUE(waitFor([&] { return delivered.load() && blocks.load() >= 2; }));
    QAbstractEventDispatcher::instance(thread.get())->interrupt();
    // The last wait has no timer and no event coming, so the thread can finish just because the
    // interrupt got through.
    ASSERT_TRUE(thread->wait(QDeadlineTimer(10000)));
    EXPECT_TRUE(interruptedReturn);
    EXPECT_GE(awakes.load(), 2);
}

TEST(EpollEventDispatcher, QuitEndsAThreadsEventLoop) {
    QThread thread;
    thread.setEventDispatcher(new EpollEventDispatcher);
    // A plain QThread runs an event loop of its own, so here the dispatcher is driven by exec()
    // and not by direct calls to processEvents.
    thread.start();
    std::atomic<bool> ran{false};
    auto* inThread = new QObject;
    inThread->moveToThread(&thread);
    // The object lives in the thread and has to be deleted there; the deletion is carried out as
    // the thread finishes.
    QObject::connect(&thread, &QThread::finished, inThread, &QObject::deleteLater);
    // Once this call has run, the loop is known to be turning, so quit() below ends a running loop
    // and not one that has yet to start.
    QMetaObject::invokeMethod(inThread, [&] { ran = true; }, Qt::QueuedConnection);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!ran && Clock::now() < deadline) QThread::msleep(1);
    EXPECT_TRUE(ran);
    thread.quit();
    EXPECT_TRUE(thread.wait(QDeadlineTimer(10000)));
}

TEST(EpollEventDispatcher, InstalledOnlyBeforeTheApplication) {
    // The application object exists here: too late to replace its dispatcher.
    EXPECT_FALSE(Net::InstallServiceEventDispatcher());
    const char* chosen = std::getenv("TESSALY_EVENT_DISPATCHER");
    // An unset variable counts as not epoll. The comparison below works both ways: the epoll run
    // must have this dispatcher and any other run must not.
    const bool epollRun = chosen != nullptr && std::strcmp(chosen, "epoll") == 0;
    // The second run of this program must really be on the epoll dispatcher.
    EXPECT_EQ(qobject_cast<EpollEventDispatcher*>(QAbstractEventDispatcher::instance()) != nullptr, epollRun);
}

TEST(EpollEventDispatcher, APostFromTheLoopsOwnPassWritesNoWakeUpAndAnotherThreadsDoes) {
    OnEpollThread([] {
        // The cast needs no check, as OnEpollThread installed this very type on the thread.
        auto* dispatcher = static_cast<EpollEventDispatcher*>(Dispatcher());
        Probe probe;
        int delivered = 0;
        probe.onEvent = [&](QEvent*) { ++delivered; };
        SocketPair pair;
        QSocketNotifier reader(pair.fds[0], QSocketNotifier::Read);
        QObject::connect(&reader, &QSocketNotifier::activated, [&] {
            char byte;
            // Empties the socket until read fails for want of data; a byte left behind would
            // activate the notifier again and post a second event.
            while (::read(pair.fds[0], &byte, 1) == 1) {
            }
            QCoreApplication::postEvent(&probe, new QEvent(QEvent::User));
        });
        // Lets what the thread's start left pending pass first, so that the count taken next
        // belongs to this test alone.
        SpinFor(5);
        const uint64_t before = dispatcher->WakeUpWrites();
        ASSERT_EQ(::write(pair.fds[1], "x", 1), 1);
        ASSERT_TRUE(Spin([&] { return delivered == 1; }));
        EXPECT_EQ(dispatcher->WakeUpWrites(), before) << "the pass sends its own posts before it waits";
        // Another thread's post still ends the loop's wait.
        std::thread other([&] { QCoreApplication::postEvent(&probe, new QEvent(QEvent::User)); });
        ASSERT_TRUE(Spin([&] { return delivered == 2; }));
        // Joined before the count is read: the event may be delivered while the other thread is
        // still inside postEvent, with its wake-up not yet counted.
        other.join();
        EXPECT_EQ(dispatcher->WakeUpWrites(), before + 1);
        // Nothing is left to end the next wait at once.
        const auto start = Clock::now();
        dispatcher->processEvents(QEventLoop::AllEvents);
        QObject guard;
        // With nothing pending, this timer is what ends the wait, after about 30 ms. A wake-up
        // left unread would end it at once, and the elapsed time would fall short of the 20 ms
        // asked for below.
        guard.startTimer(30);
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
    });
}

TEST(EpollEventDispatcher, PostedEventsAndTheDescriptorsReadyAfterThemShareOneBatch) {
    // A busy loop (a storm's turns, posted, and its reads) has no wait between
    // the two: their writes commit once.
    OnEpollThread([] {
        auto* dispatcher = static_cast<EpollEventDispatcher*>(Dispatcher());
        int made = 0;
        // Points at the id of the scope alive now, or is null. The scope holds a reference to this
        // pointer, so its destructor can clear it.
        const int* current = nullptr;
        struct Scope {
            int id;
            const int*& current;
            Scope(int made, const int*& now) : id(made), current(now) { current = &id; }
            ~Scope() { current = nullptr; }
        };
        // The dispatcher calls this to open a batch and ends the batch by letting go of the object
        // returned. The scopes are numbered from 1.
        dispatcher->SetBatchScope([&] { return std::make_shared<Scope>(++made, current); });
        std::vector<int> batchOf;  // the scope each handler ran in, in order (0: none)
        const auto note = [&] { batchOf.push_back(current ? *current : 0); };
        SocketPair pair;
        QSocketNotifier reader(pair.fds[0], QSocketNotifier::Read);
        QObject::connect(&reader, &QSocketNotifier::activated, [&] {
            char byte;
            while (::read(pair.fds[0], &byte, 1) == 1) {
            }
            note();
        });
        Probe probe;
        probe.onEvent = [&](QEvent*) { note(); };
        // The byte and the posted event are both ready before the single pass below. A scope
        // closed between the two would give 1, 2 and made at 2; a handler run outside any scope
        // would note 0.
        ASSERT_EQ(::write(pair.fds[1], "x", 1), 1);
        QCoreApplication::postEvent(&probe, new QEvent(QEvent::User));
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
        EXPECT_EQ(batchOf, (std::vector<int>{1, 1})) << "the posted event, then the read, in one scope";
        EXPECT_EQ(made, 1);
        EXPECT_EQ(current, nullptr);
        // The function captures locals of this body by reference, and the dispatcher outlives
        // them, so it is taken away before they go.
        dispatcher->SetBatchScope({});
    });
}

TEST(EpollEventDispatcher, ABatchScopeSpansTheHandlersOfOneWakeUpAndNeverAWait) {
    OnEpollThread([] {
        auto* dispatcher = static_cast<EpollEventDispatcher*>(Dispatcher());
        int alive = 0, made = 0;
        struct Scope {
            int& alive;
            explicit Scope(int& count) : alive(count) { ++alive; }
            ~Scope() { --alive; }
        };
        dispatcher->SetBatchScope([&] {
            ++made;
            return std::make_shared<Scope>(alive);
        });
        std::vector<int> aliveInHandlers;
        int aliveWhenBlocking = 0;
        // Adds up the scopes alive at each announced wait, so a single wait entered with one open
        // leaves the sum above 0 for good.
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] { aliveWhenBlocking += alive; });
        SocketPair pair;
        QSocketNotifier reader(pair.fds[0], QSocketNotifier::Read);
        QObject::connect(&reader, &QSocketNotifier::activated, [&] {
            char byte;
            while (::read(pair.fds[0], &byte, 1) == 1) {
            }
            aliveInHandlers.push_back(alive);
            // Posted by a handler: sent within the same wake-up's scope.
            QMetaObject::invokeMethod(dispatcher, [&] { aliveInHandlers.push_back(alive); }, Qt::QueuedConnection);
        });
        Probe probe;
        probe.onTimer = [&](int id) {
            aliveInHandlers.push_back(alive);
            probe.killTimer(id);
        };
        probe.startTimer(10);
        ASSERT_EQ(::write(pair.fds[1], "x", 1), 1);
        // The three entries are the read, the call it posted and the timer. They may fall into
        // different wake-ups, and so into different scopes.
        ASSERT_TRUE(Spin([&] { return aliveInHandlers.size() >= 3; }));
        SpinFor(30);
        // Compares with as many ones as there are entries, here 1, 1, 1. A 0 would be a handler
        // outside a scope, a 2 a scope opened while another was alive.
        EXPECT_EQ(aliveInHandlers, std::vector<int>(aliveInHandlers.size(), 1)) << "one scope, alive in each handler";
        EXPECT_EQ(aliveWhenBlocking, 0) << "no scope is held while the loop waits";
        EXPECT_EQ(alive, 0);
        EXPECT_GT(made, 0);
        dispatcher->SetBatchScope({});
    });
}
