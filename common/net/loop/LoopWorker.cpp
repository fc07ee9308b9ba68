/*
 * Runs one piece of work at a time on a thread and brings its completion back through the
 * application's event queue. Complete joins the thread, clears the busy mark, runs done and then
 * raises Idle. A queued completion holds m_life weakly and does nothing once that token is
 * replaced or released.
 */
#include "LoopWorker.h"

#include <QCoreApplication>
#include <QMetaObject>

LoopWorker::~LoopWorker() {
    m_life.reset();
    m_cancel = true;
    if (m_thread.joinable()) m_thread.join();
}

void LoopWorker::Abandon() {
    // A new token expires the one a queued completion holds, yet leaves the worker fit for another
    // Start.
    m_life = std::make_shared<int>(0);
    m_cancel = true;
    if (m_thread.joinable()) m_thread.join();
    m_busy = false;
}

bool LoopWorker::Start(std::function<void()> work, std::function<void()> done) {
    QCoreApplication* app = QCoreApplication::instance();
    if (m_busy || app == nullptr) return false;
    if (m_thread.joinable()) m_thread.join();
    m_cancel = false;
    const std::weak_ptr<int> life = m_life;
    try {
        m_thread = std::thread([this, app, life, work = std::move(work), done = std::move(done)] {
            work();
            // Posted to the application object: it outlives every worker.
            QMetaObject::invokeMethod(
                app,
                [this, life, done] {
                    if (!life.expired()) Complete(done);
                },
                Qt::QueuedConnection);
        });
    } catch (...) {
        return false;
    }
    m_busy = true;
    return true;
}

void LoopWorker::StartOrRunHere(LoopWorker* worker, std::function<void()> work, std::function<void()> done,
                                const std::atomic<bool>** cancel) {
    if (worker != nullptr) {
        if (cancel) *cancel = &worker->CancelFlag();
        // Start gets copies, so both calls are still whole for the fallback below if it refuses.
        if (worker->Start(work, done)) return;
        if (cancel) *cancel = nullptr;
    }
    work();
    done();
}

void LoopWorker::Complete(const std::function<void()>& done) {
    // The thread posted this as its last act.
    if (m_thread.joinable()) m_thread.join();
    m_busy = false;
    // done may destroy or abandon the worker, so the token is tested before any member is read
    // again.
    const std::weak_ptr<int> life = m_life;
    if (done) done();
    if (!life.expired() && !m_busy && Idle) Idle();
}
