#pragma once
// Gathers the list re-reads that link messages ask for, so that a burst of
// messages (the snapshot after a login: one message per workstation, helper
// and instance) re-reads each list a few times instead of once per message.
//
// A list asked for is re-read once no link message has arrived for QuietTime
// ms, and at the latest MaximumDelay ms after it was first asked for while
// messages keep coming. Each flush re-reads the lists pending, frontends
// first, then users, then workstations (the order single messages ask for
// them in), then the status strip, whose counts come from the live model.
// Both times are documented values, scaled for tests.
//
// Owns: two single-shot timers. Calls: its host, from the event loop only.

#include <cstdint>
#include <memory>

class QTimer;
class ServiceLinkHost;

class ListRefreshCoalescer {
public:
    static constexpr int32_t QuietTime = 50;
    static constexpr int32_t MaximumDelay = 500;

    enum List : unsigned { Frontends = 1, Users = 2, Workstations = 4, AllLists = 7 };

    explicit ListRefreshCoalescer(ServiceLinkHost& host);
    ~ListRefreshCoalescer();
    ListRefreshCoalescer(const ListRefreshCoalescer&) = delete;
    ListRefreshCoalescer& operator=(const ListRefreshCoalescer&) = delete;

    // The lists (a combination of List) will be re-read.
    void Ask(unsigned lists);
    // A link message arrived: the quiet time starts again.
    void MessageArrived();
    // The lists still waiting (a combination of List).
    unsigned Pending() const { return m_pending; }
    // Re-reads what is pending now.
    void Flush();
    // Forgets what is pending (the host is going away).
    void Cancel();

private:
    ServiceLinkHost& m_host;
    unsigned m_pending = 0;
    std::unique_ptr<QTimer> m_quiet;
    std::unique_ptr<QTimer> m_deadline;
};
