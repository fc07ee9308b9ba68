#pragma once
// The deadlines of the loop's links in one structure ordered by when they
// are due, behind one system timer armed for the first of them. A server
// in a logon storm holds a deadline for thousands of links at once (the
// handshake of each link whose place was taken back, a client's limit on
// its handshake); a QTimer each cost a timer object, a timer id and the
// dispatcher's entries per link per deadline.
//
// A deadline's call runs once, from the loop, at or after its time; calls
// due together run in time order, ties in the order they were set. A
// deadline set from inside a call runs after that call returns, never
// inside it, even one due at once. There is no cancel: each call asks
// whether it is still wanted (a LaterCall), so a deadline outlives its link
// by at most its own interval. A call that fails is reported and the others
// still run.
//
// Times are milliseconds as the caller gives them (already scaled where the
// caller scales). The loop is the application's thread; without an
// application object the deadlines wait for the first one made.
//
// Owns: its timer (a child of the application object) and the calls.

#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>

class QTimer;

class LoopDeadlines {
public:
    using Call = std::function<void()>;

    static LoopDeadlines& OfTheLoop();

    // call runs ms milliseconds from now.
    void After(int64_t ms, Call call);

private:
    LoopDeadlines() = default;
    // Runs what is due, each call taken out before it runs.
    void RunDue();
    // The timer for the first deadline, when it is not already armed for it or before it.
    void Arm();

    std::multimap<int64_t, Call> m_due;  // by their time on Util::MonotonicMs, ties in the order set
    QPointer<QTimer> m_timer;
    int64_t m_armedFor = 0;  // the time the timer runs to (0: not armed)
};
