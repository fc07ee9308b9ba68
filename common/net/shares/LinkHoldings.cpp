#include "LinkHoldings.h"

void LinkHoldings::Change(int32_t slot, size_t was, size_t now) {
    if (was == now) return;
    // A link's holding changes at nearly every read of a busy stream: its
    // entry moves to its new place (or to the spare and back) without a
    // block of the heap each time.
    if (was > 0) {
        m_spare = m_bySize.extract({was, slot});
        m_total -= was;
    }
    if (now > 0) {
        if (m_spare.empty()) {
            m_bySize.emplace(now, slot);
        } else {
            m_spare.value() = {now, slot};
            m_bySize.insert(std::move(m_spare));
            m_spare = {};
        }
        m_total += now;
    }
}

void LinkHoldings::Clear() {
    m_bySize.clear();
    m_spare = {};
    m_total = 0;
}
