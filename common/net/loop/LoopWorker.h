#pragma once
// Work that must not hold up the event loop (copying and hashing files) on a
// thread of its own, one piece at a time.
//
// Only the loop thread touches databases, hives, the log and sockets: the
// work is handed what it needs (open descriptors, paths, plain values) and
// leaves its results in memory the caller gave it; its completion is posted
// back to the loop thread and runs there after the events queued before it.
// The completion decides whether what the work made is still wanted (the
// owner compares the generation it captured with the current one): when the
// link that asked has gone, it removes what was made and sends nothing.
//
// Cancel() sets the flag the work watches (CancelFlag) to give up early.
// Destroying the worker (or Abandon) cancels and joins the thread; a
// completion still on its way then never runs.
//
// Owns: the thread. Shares: nothing; the work and its completion share what
// their closures hold.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class LoopWorker {
public:
    LoopWorker() = default;
    ~LoopWorker();
    LoopWorker(const LoopWorker&) = delete;
    LoopWorker& operator=(const LoopWorker&) = delete;

    // Raised on the loop thread after each completion: the owner goes on
    // with what waited for the worker.
    std::function<void()> Idle;

    // From the start of a piece of work until its completion has run.
    bool Busy() const { return m_busy; }
    // Runs work on the thread, then done on the loop thread. False (nothing
    // run) while busy or when no thread could be started.
    bool Start(std::function<void()> work, std::function<void()> done);
    // Runs work on the worker when one is given and takes it, else work and
    // then done before this returns. cancel (when given) points at the
    // worker's CancelFlag while the work runs there, and is null otherwise.
    static void StartOrRunHere(LoopWorker* worker, std::function<void()> work, std::function<void()> done,
                               const std::atomic<bool>** cancel = nullptr);
    // Asks the running work to give up (it still completes).
    void Cancel() { m_cancel = true; }
    // Asks the running work to give up and waits for its end; its
    // completion never runs (the owner is going away).
    void Abandon();
    const std::atomic<bool>& CancelFlag() const { return m_cancel; }

private:
    void Complete(const std::function<void()>& done);

    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    bool m_busy = false;
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};
