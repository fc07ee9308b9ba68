#include "EventLedger.h"

#include <algorithm>
#include <cstdio>

namespace {
std::string Clock(double seconds) {
    const int whole = static_cast<int>(seconds);
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
    return text;
}
}  // namespace

void EventLedger::Attempt(const std::string& kind) {
    if (!m_tallies.count(kind)) m_order.push_back(kind);
    ++m_tallies[kind].attempts;
}

void EventLedger::Idle(const std::string& kind) { ++m_tallies[kind].idle; }

void EventLedger::Effect(const std::string& kind) { ++m_tallies[kind].effects; }

void EventLedger::Fail(const std::string& kind, int host, double from, double to, const std::string& what) {
    Tally& tally = m_tallies[kind];
    ++tally.failed;
    const std::string explainedBy = Explain(host, from, to);
    if (!explainedBy.empty()) ++tally.explained;
    m_failures.push_back({from, kind, what, explainedBy});
}

void EventLedger::Expect(const std::string& kind, int host, double now, double within, const std::string& what,
                         std::function<bool()> done) {
    m_pending.push_back({kind, what, host, now, now + within, std::move(done)});
}

void EventLedger::Poll(double now) {
    // A look may carry out work that adds expectations: the list is taken first.
    std::vector<Pending> pending;
    pending.swap(m_pending);
    for (Pending& one : pending) {
        if (one.done()) Effect(one.kind);
        else if (now >= one.deadline) Fail(one.kind, one.host, one.from, now, one.what);
        else m_pending.push_back(std::move(one));
    }
}

void EventLedger::Finish(double now) {
    std::vector<Pending> pending;
    pending.swap(m_pending);
    for (Pending& one : pending) {
        if (one.done()) Effect(one.kind);
        else Fail(one.kind, one.host, one.from, now, one.what + " (not seen by the end of the work)");
    }
}

void EventLedger::Open(const std::string& key, const std::string& what, int host, double at) {
    Close(key, at);
    m_open[key] = m_spans.size();
    m_spans.push_back({what, host, at, -1});
}

void EventLedger::Close(const std::string& key, double at) {
    const auto open = m_open.find(key);
    if (open == m_open.end()) return;
    m_spans[open->second].to = at;
    m_open.erase(open);
}

std::string EventLedger::Explain(int host, double from, double to) const {
    std::vector<std::string> names;
    for (const Span& span : m_spans) {
        if (host >= 0 && span.host != host && span.host != ServerMachine) continue;
        const bool before = span.from > to, after = span.to >= 0 && span.to + Grace < from;
        if (before || after) continue;
        const std::string name = span.what + " (" + Clock(span.from) + "-" + (span.to < 0 ? "" : Clock(span.to)) + ")";
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string EventLedger::Table() const {
    std::string text = "  attempts / effects seen / nothing to do / failed (explained by a fault of the moment)\n";
    for (const std::string& kind : m_order) {
        const Tally& t = m_tallies.at(kind);
        text += "  " + kind + ": " + std::to_string(t.attempts) + " / " + std::to_string(t.effects) + " / " +
                std::to_string(t.idle) + " / " + std::to_string(t.failed) + " (" + std::to_string(t.explained) + ")\n";
    }
    return text;
}

SiteChecks::Outcome EventLedger::Judge() const {
    SiteChecks::Outcome outcome{"actions", true, "", {}};
    size_t unexplained = 0;
    for (const Failure& failure : m_failures) {
        if (!failure.explainedBy.empty()) continue;
        if (++unexplained <= SiteChecks::FindingsShown)
            outcome.findings.push_back(Clock(failure.at) + " " + failure.kind + ": " + failure.what +
                                       ", with no fault on to explain it");
    }
    outcome.passed = unexplained == 0;
    outcome.summary = std::to_string(m_failures.size()) + " failed, " + std::to_string(m_failures.size() - unexplained) +
                      " explained by a fault of the moment" +
                      (unexplained ? "; " + std::to_string(unexplained) + " unexplained" : "");
    return outcome;
}
