#include "LoopDeadlines.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "GlobalsErrors.h"
#include "TimeScale.h"

LoopDeadlines& LoopDeadlines::OfTheLoop() {
    static LoopDeadlines deadlines;
    return deadlines;
}

void LoopDeadlines::After(int64_t ms, Call call) {
    // Most deadlines are later than all before them (now plus a constant): set at the end.
    m_due.emplace_hint(m_due.end(), Util::MonotonicMs() + std::max<int64_t>(ms, 0), std::move(call));
    Arm();
}

void LoopDeadlines::Arm() {
    if (!m_timer) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        // A child of the application goes with it (a test's next one makes its own).
        m_timer = new QTimer(app);
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_timer, &QTimer::timeout, [this] {
            m_armedFor = 0;
            RunDue();
        });
        m_armedFor = 0;
    }
    if (m_due.empty()) return;
    const int64_t first = m_due.begin()->first;
    if (m_armedFor != 0 && m_armedFor <= first) return;
    m_armedFor = first;
    m_timer->start(static_cast<int>(std::max<int64_t>(first - Util::MonotonicMs(), 0)));
}

void LoopDeadlines::RunDue() {
    // Taken out before any runs: what the calls set meanwhile waits for the next pass.
    std::multimap<int64_t, Call> due;
    const int64_t now = Util::MonotonicMs();
    while (!m_due.empty() && m_due.begin()->first <= now) due.insert(due.end(), m_due.extract(m_due.begin()));
    Arm();
    for (auto& [time, call] : due) {
        try {
            call();
        } catch (...) {
            Globals::HandleError("LoopDeadlines.RunDue");
        }
    }
}
