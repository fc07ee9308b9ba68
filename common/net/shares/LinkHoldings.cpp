#include "LinkHoldings.h"

void LinkHoldings::Change(int16_t slot, size_t was, size_t now) {
    if (was == now) return;
    if (was > 0) {
        m_bySize.erase({was, slot});
        m_total -= was;
    }
    if (now > 0) {
        m_bySize.emplace(now, slot);
        m_total += now;
    }
}

void LinkHoldings::Clear() {
    m_bySize.clear();
    m_total = 0;
}
