/*
 * Keeps per-peer link counts and decides whether one more link fits. Admit raises both counts,
 * LoggedIn lowers the first, and Released lowers what the link still holds, so each admitted link
 * needs one Released.
 */
#include "PeerShares.h"

#include <algorithm>

namespace {
size_t Bound(size_t limit, size_t room) {
    if (limit == 0) return 0;
    // With room 100 a limit of 40 becomes 25 and a limit of 10 stays; with room 3 the quotient is
    // 0 and the bound 1, so a peer holding nothing is still admitted.
    return std::min(limit, std::max<size_t>(1, room / PeerShares::RoomDivisor));
}

bool Over(size_t held, size_t bound) { return bound != 0 && held >= bound; }
}  // namespace

PeerShares::Limits PeerShares::Effective(size_t room) const {
    return Limits{Bound(m_limits.notLoggedIn, room), Bound(m_limits.total, room)};
}

bool PeerShares::Admit(const std::string& peer, size_t room) {
    // Without limits nothing is counted, and the later calls find no entry for the peer.
    if (m_limits.notLoggedIn == 0 && m_limits.total == 0) return true;
    const Limits bound = Effective(room);
    Held& held = m_held[peer];
    if (Over(held.notLoggedIn, bound.notLoggedIn) || Over(held.total, bound.total)) {
        ++m_refused[peer];
        return false;
    }
    ++held.notLoggedIn;
    ++held.total;
    return true;
}

void PeerShares::LoggedIn(const std::string& peer) {
    const auto it = m_held.find(peer);
    if (it != m_held.end() && it->second.notLoggedIn > 0) --it->second.notLoggedIn;
}

void PeerShares::Released(const std::string& peer, bool loggedIn) {
    const auto it = m_held.find(peer);
    if (it == m_held.end()) return;
    // A logged-in link already left this count in LoggedIn.
    if (!loggedIn && it->second.notLoggedIn > 0) --it->second.notLoggedIn;
    if (it->second.total > 0) --it->second.total;
    // A peer that holds nothing is forgotten: the table stays as small as the peers connected.
    if (it->second.total == 0) m_held.erase(it);
}

std::vector<std::pair<std::string, int64_t>> PeerShares::TakeRefusals() {
    std::vector<std::pair<std::string, int64_t>> refusals(m_refused.begin(), m_refused.end());
    m_refused.clear();
    std::sort(refusals.begin(), refusals.end());
    return refusals;
}
