/*
 * Polls a key source on a timer and calls back when its answer differs from the last one kept.
 */
#include "LinkKeyWatch.h"

#include "GlobalsErrors.h"
#include "SiteLinkKey.h"
#include "Socket.h"

void LinkKeyWatch::Start(KeySource source, Changed changed) {
    m_source = std::move(source);
    m_changed = std::move(changed);
    m_last = m_source();
    m_timer.ThatTime = [this] { Look(); };
    m_timer.SetInterval(IntervalMs);
    m_timer.SetEnabled(true);
}

void LinkKeyWatch::Look() {
    try {
        std::shared_ptr<const SiteLinkKey> now = m_source();
        if (SameKey(now.get(), m_last.get())) return;
        // Stored before the callback runs, so one that throws is not called again for the same
        // key.
        m_last = now;
        if (m_changed) m_changed(now);
    } catch (...) {
        Globals::HandleError("LinkKeyWatch.Look");
    }
}

bool LinkKeyWatch::SameKey(const SiteLinkKey* a, const SiteLinkKey* b) {
    if (!a || !b) return a == b;
    // Compares contents too, since the source may return a new object holding an unchanged key.
    return a == b || a->Key() == b->Key();
}

bool LinkKeyWatch::Outdated(const Socket& link, const std::shared_ptr<const SiteLinkKey>& now) {
    if (link.PlainByRule()) return false;
    return !SameKey(link.KeyOfLink().get(), now.get());
}
