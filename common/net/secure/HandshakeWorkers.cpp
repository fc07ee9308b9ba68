#include "HandshakeWorkers.h"

#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>

#include "GlobalsErrors.h"

namespace {
// Between the construction and the destruction of the one instance: a link
// that ends before it or after it (at the process's exit) frees its own.
std::atomic<bool> g_workersLive{false};
}  // namespace

HandshakeWorkers::HandshakeWorkers() { g_workersLive = true; }

HandshakeWorkers& HandshakeWorkers::Instance() {
    // The library that the steps use is set up first, so that its clean-up
    // at exit comes after this object's (statics end in the reverse order):
    // the workers are joined while the library still frees each thread's
    // own state (its error queue, its random generators) as the thread ends.
    // Asked for its figures before any step, the workers were made first and
    // outlived the library, and every worker's state was lost at exit.
    [[maybe_unused]] static const bool libraryFirst = OPENSSL_init_ssl(0, nullptr) == 1;
    static HandshakeWorkers workers;
    return workers;
}

HandshakeWorkers::~HandshakeWorkers() {
    g_workersLive = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers) worker.join();
    if (m_bell != -1) ::close(m_bell);
}

bool HandshakeWorkers::Run(std::function<void()> work, std::function<void()> done) {
    if (!ReadyOnThisThread()) return false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(Job{std::move(work), std::move(done)});
        wake = WakeOneFor(false);
    }
    // In a storm the workers go from one step to the next without waiting:
    // a wake-up for nobody is a system call the loop pays for each step.
    if (wake) m_wake.notify_one();
    return true;
}

void HandshakeWorkers::Release(std::shared_ptr<void> held) {
    // An SSL object and its keys are many small blocks: freeing them took
    // some 12 us of the loop for each link of a storm.
    if (held && g_workersLive) Instance().ReleaseWithTheTurn(std::move(held));
}

void HandshakeWorkers::ReleaseWithTheTurn(std::shared_ptr<void> held) {
    if (!ReadyOnThisThread()) return;  // freed here, as held goes
    // What the loop lets go of in one turn goes to a worker in one job at
    // the next: a job of its own for each ended link cost the loop a job's
    // two closures, the queue's lock and often a worker's wake-up.
    m_released.push_back(std::move(held));
    if (m_releasePosted == m_bellGeneration) return;
    m_releasePosted = m_bellGeneration;
    QTimer::singleShot(0, m_bellWatch, [this] { HandOverReleased(); });
}

void HandshakeWorkers::HandOverReleased() {
    m_releasePosted = 0;
    if (m_released.empty()) return;
    std::vector<std::shared_ptr<void>> batch;
    batch.swap(m_released);
    Run([batch = std::move(batch)]() mutable { batch.clear(); }, nullptr);
}

bool HandshakeWorkers::ReadyOnThisThread() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return false;
    if (m_workers.empty()) StartWorkers();
    if (m_workers.empty()) return false;
    if (!m_bellWatch) {
        // A new application (a test's) watches the bell afresh.
        m_bellWatch = new QSocketNotifier(m_bell, QSocketNotifier::Read, app);
        // A hand-over posted with an earlier application's watch went with it.
        ++m_bellGeneration;
        QObject::connect(m_bellWatch, &QSocketNotifier::activated, [this] { TakeResults(); });
    }
    return true;
}

void HandshakeWorkers::StartWorkers() {
    m_bell = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_bell == -1) return;
    const size_t processors = std::max(1u, std::thread::hardware_concurrency());
    const size_t count = std::clamp<size_t>(processors - 1, 1, kMostWorkers);
    try {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = 0; i < count; ++i) m_workers.emplace_back([this] { Work(); });
    } catch (...) {
        // Fewer threads than asked for still serve; none means steps run on the loop.
    }
}

void HandshakeWorkers::Work() {
    // Named for the thread lists of ps and top (and the benches, which read their CPU there).
    ::pthread_setname_np(::pthread_self(), kThreadName);
    for (;;) {
        Job job;
        bool wakeNext = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_waiting;
            while (!m_stopping && m_jobs.empty()) {
                m_wake.wait(lock);
                // Whatever woke it, a wake owed is no longer: one counted
                // too few costs a wake-up more, one too many a job that waits.
                if (m_wakesOwed > 0) --m_wakesOwed;
            }
            --m_waiting;
            if (m_stopping) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            wakeNext = WakeOneFor(true);
        }
        if (wakeNext) m_wake.notify_one();
        // A job that throws must not end the thread (and the process with
        // it): its owner learns of the failure through what done finds.
        try {
            job.work();
        } catch (...) {
        }
        if (!job.done) continue;
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            first = m_results.empty();
            m_results.push_back(std::move(job.done));
        }
        // One ring per batch: the loop takes every result that is ready.
        if (first) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t rung = ::write(m_bell, &one, sizeof one);
        }
    }
}

bool HandshakeWorkers::WakeOneFor(bool fromWorker) {
    // The loop hands the steps of a pass over in a burst: it wakes one
    // worker, and each worker that takes a job wakes the next while jobs
    // remain, so that the loop pays one wake-up (a system call, and on a
    // virtual machine the host's wake of an idle processor) per burst, not
    // one per step.
    if (m_jobs.empty() || m_waiting <= m_wakesOwed) return false;
    if (!fromWorker && m_wakesOwed > 0) return false;
    ++m_wakesOwed;
    return true;
}

void HandshakeWorkers::TakeResults() {
    uint64_t rings = 0;
    [[maybe_unused]] const ssize_t heard = ::read(m_bell, &rings, sizeof rings);
    std::vector<std::function<void()>> results;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        results.swap(m_results);
    }
    // No exception crosses the event loop, nor keeps the results after it from their owners.
    for (std::function<void()>& done : results) {
        try {
            done();
        } catch (...) {
            Globals::HandleError("HandshakeWorkers.TakeResults");
        }
    }
}

size_t HandshakeWorkers::WorkerCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_workers.size();
}
