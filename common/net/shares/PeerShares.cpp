#include "PeerShares.h"

#include <algorithm>

size_t PeerShares::Effective(size_t room) const {
    if (m_limit == 0) return 0;
    return std::min(m_limit, std::max<size_t>(1, room / RoomDivisor));
}

bool PeerShares::Admit(const std::string& peer, size_t room) {
    if (m_limit == 0) return true;
    size_t& held = m_held[peer];
    if (held >= Effective(room)) {
        if (held == 0) m_held.erase(peer);
        return false;
    }
    ++held;
    return true;
}

void PeerShares::Released(const std::string& peer) {
    const auto it = m_held.find(peer);
    if (it == m_held.end()) return;
    // A peer that holds nothing is forgotten: the table stays as small as the peers connected.
    if (--it->second == 0) m_held.erase(it);
}
