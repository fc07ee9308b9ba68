#include "CTimer.h"

#include <QTimer>

#include "GlobalsErrors.h"
#include "TimeScale.h"

CTimer::CTimer() : m_self(std::make_shared<CTimer*>(this)) {}

CTimer::~CTimer() {
    *m_self = nullptr;
    Stop();
}

bool CTimer::Running() const { return m_timer && m_timer->isActive(); }

void CTimer::Start() {
    if (!m_timer) {
        m_timer = std::make_unique<QTimer>();
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        std::weak_ptr<CTimer*> self = m_self;
        QObject::connect(m_timer.get(), &QTimer::timeout, [self] {
            if (auto alive = self.lock(); alive && *alive) (*alive)->OnTick();
        });
    }
    m_timer->start(Util::ScaledInterval(m_interval));
}

void CTimer::Stop() {
    if (!m_timer) return;
    m_timer->stop();
    // Not deleted here: a handler may stop its own timer while the QTimer is
    // still inside its timeout signal.
    m_timer.release()->deleteLater();
}

void CTimer::SetEnabled(bool value) {
    try {
        if (value == m_enabled) return;
        m_enabled = value;
        if (m_interval == 0) return;
        if (value) Start();
        else Stop();
    } catch (...) {
        Globals::HandleError("CTimer.Enabled");
    }
}

void CTimer::SetInterval(int32_t value) {
    try {
        if (value == m_interval) return;
        m_interval = value;
        Stop();
        if (value != 0 && m_enabled) Start();
    } catch (...) {
        Globals::HandleError("CTimer.Interval");
    }
}

void CTimer::PulseTimer() {
    if (ThatTime) ThatTime();
}

void CTimer::OnTick() {
    if (m_busy) return;  // a tick during the handler is dropped
    m_busy = true;
    std::weak_ptr<CTimer*> self = m_self;
    bool failed = false;
    try {
        PulseTimer();
    } catch (...) {
        failed = true;
    }
    const auto alive = self.lock();
    if (!alive || !*alive) return;  // the handler destroyed its timer
    m_busy = false;
    if (failed) {
        // No further ticks until Enabled or Interval is written.
        Stop();
        return;
    }
    // Re-arm a full interval after the handler, unless it stopped or changed
    // the timer (a changed interval has already started a fresh count).
    if (m_enabled && m_interval != 0 && !Running()) Start();
}
