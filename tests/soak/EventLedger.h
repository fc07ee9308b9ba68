#pragma once
// The soak's account of what its events did: each attempt, and whether its
// effect was seen on the site (a pid changed, a volume at ENOSPC, a link read
// back down, a release read back from the repository), at once or within a
// bound. An event that found nothing to do is counted apart. An action whose
// effect did not come is a failure; it is explained when a fault was on for
// the same machine (or the server's, which every action needs) at that time
// or shortly before, and the report names that fault; an unexplained one is
// a finding.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "SiteChecks.h"

class EventLedger {
public:
    // The machine a fault or an action is on: the server's (0), a
    // workstation's or the crowd's host.
    static constexpr int ServerMachine = 0;
    // A fault explains failures this long after it ended (the services'
    // retries and the control panel's link need a moment).
    static constexpr double Grace = 30;

    struct Tally {
        int attempts = 0, effects = 0, idle = 0, failed = 0, explained = 0;
    };
    struct Failure {
        double at = 0;
        std::string kind, what, explainedBy;  // explainedBy empty: a finding
    };

    // An event of the kind (its name) carried out.
    void Attempt(const std::string& kind);
    // It found nothing to do (the frontend had no usable version, no window was open).
    void Idle(const std::string& kind);
    void Effect(const std::string& kind);
    // Its effect did not come, for an event of [from, to] on the host.
    void Fail(const std::string& kind, int host, double from, double to, const std::string& what);
    // Its effect is looked for until the deadline (within seconds from now):
    // an effect when done() answers true, a failure after.
    void Expect(const std::string& kind, int host, double now, double within, const std::string& what,
                std::function<bool()> done);
    // The expected effects looked at; at the end every one left is judged.
    void Poll(double now);
    void Finish(double now);

    // A fault on the host from now on, until Close with the same key.
    void Open(const std::string& key, const std::string& what, int host, double at);
    void Close(const std::string& key, double at);
    bool IsOpen(const std::string& key) const { return m_open.count(key) != 0; }
    // The faults that were on for the host (or the server's machine; any
    // machine's for a host below 0) within [from - Grace, to]: their names,
    // "" when none.
    std::string Explain(int host, double from, double to) const;

    // "kind: attempts / effects / nothing to do / failed (explained)" lines.
    std::string Table() const;
    // The failed actions: each unexplained one a finding.
    SiteChecks::Outcome Judge() const;
    const std::map<std::string, Tally>& Tallies() const { return m_tallies; }
    const std::vector<Failure>& Failures() const { return m_failures; }

private:
    struct Span {
        std::string what;
        int host = 0;
        double from = 0, to = -1;  // to < 0: still on
    };
    struct Pending {
        std::string kind, what;
        int host = 0;
        double from = 0, deadline = 0;
        std::function<bool()> done;
    };

    std::map<std::string, Tally> m_tallies;
    std::vector<std::string> m_order;  // kinds in the order first met
    std::vector<Failure> m_failures;
    std::vector<Span> m_spans;
    std::map<std::string, size_t> m_open;  // key -> open span
    std::vector<Pending> m_pending;
};
