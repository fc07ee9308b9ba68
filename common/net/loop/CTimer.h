#pragma once
// A timer that raises ThatTime every Interval milliseconds while Enabled.
// The next tick is armed only after the handler returns, so ticks come a full
// interval after the handler finished and never nest; a handler may stop,
// change or destroy its own timer. A handler that fails is reported and its
// timer receives no further ticks until Enabled or Interval is written again.
//
// Interval is the documented value; the system timer runs for
// Util::ScaledInterval(Interval) so that tests can shorten every wait at once.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

class CTimer {
public:
    CTimer();
    ~CTimer();
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    std::any Item;  // free for the owner
    std::function<void()> ThatTime;

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool value);
    int32_t Interval() const { return m_interval; }
    void SetInterval(int32_t value);
    // Raises ThatTime now.
    void PulseTimer();
    // True while a system timer runs for this object.
    bool Running() const;

private:
    void Start();
    void Stop();
    void OnTick();

    bool m_enabled = true;
    int32_t m_interval = 0;
    bool m_busy = false;
    std::unique_ptr<QTimer> m_timer;
    std::shared_ptr<CTimer*> m_self;
};
