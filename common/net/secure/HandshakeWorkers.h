#pragma once
// Threads that take the handshake steps of a server's secure links off its
// event loop. A server step is mostly the key exchange (some 0.1 ms of
// arithmetic, more once a busy service has pushed the library out of the
// processor's caches): a loop that made thousands of them in a logon storm
// answered its logged-in links that much later, while the machine's other
// processors stood idle. The loop hands a step over with the bytes already
// in its session and goes on; the result comes back to the loop.
//
// The work runs on one of the workers; done runs afterwards on the
// application's thread, from its event loop, in the order the steps end.
// Neither may end its thread by an exception: one that escapes work is
// dropped (done still runs and finds the step not taken), one that escapes
// done is reported.
// What work touches must be left alone by the loop until done runs. A step
// can only be handed over from the application's thread: elsewhere (or with
// no application, or no worker) Run takes nothing and the caller takes the
// step itself.
//
// The workers are started at the first step (one fewer than the machine's
// processors, at least one, at most kMostWorkers) and live as long as the
// process; results that wait when the application has gone are dropped with
// their closures.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QPointer>

class QSocketNotifier;

class HandshakeWorkers {
public:
    static constexpr size_t kMostWorkers = 4;

    static HandshakeWorkers& Instance();
    ~HandshakeWorkers();
    HandshakeWorkers(const HandshakeWorkers&) = delete;
    HandshakeWorkers& operator=(const HandshakeWorkers&) = delete;

    // False (nothing run) when this thread cannot hand work over.
    bool Run(std::function<void()> work, std::function<void()> done);
    // What the loop has done with (an ended link's session) is freed on a
    // worker, with no result for the loop; here when this thread cannot
    // hand work over, or when the workers were never made or have ended.
    static void Release(std::shared_ptr<void> held);

    // The name of every worker thread (/proc/<pid>/task/<tid>/comm).
    static constexpr const char* kThreadName = "handshake";
    size_t WorkerCount() const;

private:
    HandshakeWorkers();
    // True when the loop can take results (this is its thread): the
    // workers are running and the loop watches their bell.
    bool ReadyOnThisThread();
    void StartWorkers();
    // Release on the application's thread: kept for the turn's hand-over.
    void ReleaseWithTheTurn(std::shared_ptr<void> held);
    void HandOverReleased();
    void Work();
    // Under the lock, with a job queued: whether to wake a waiting worker
    // for it (counted as owed until a waiting worker wakes).
    bool WakeOneFor(bool fromWorker);
    void TakeResults();

    struct Job {
        std::function<void()> work;
        std::function<void()> done;
    };
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::vector<std::function<void()>> m_results;
    std::vector<std::thread> m_workers;
    size_t m_waiting = 0;  // workers waiting for a job
    size_t m_wakesOwed = 0;  // of them, woken and not awake yet
    bool m_stopping = false;
    // Rung by a worker when the first of a batch of results is ready.
    int m_bell = -1;
    QPointer<QSocketNotifier> m_bellWatch;  // the application's child
    uint64_t m_bellGeneration = 0;  // counts the watches made (one per application)
    // What the application's thread released this turn, and the watch
    // generation under which its hand-over was posted (0: none posted).
    std::vector<std::shared_ptr<void>> m_released;
    uint64_t m_releasePosted = 0;
};
