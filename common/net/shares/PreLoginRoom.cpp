#include "PreLoginRoom.h"

#include <algorithm>

namespace {
size_t ScaledBound(size_t limit, size_t room, size_t divisor) {
    if (limit == 0) return 0;
    return std::min(limit, std::max<size_t>(1, room / divisor));
}

bool Reached(size_t held, size_t bound) { return bound != 0 && held >= bound; }
}  // namespace

PreLoginRoom::Bounds PreLoginRoom::Effective(size_t room) const {
    return Bounds{ScaledBound(m_bounds.perPeer, room, RoomDivisor), ScaledBound(m_bounds.total, room, TotalRoomDivisor)};
}

std::optional<PreLoginRoom::Evicted> PreLoginRoom::Enter(const std::string& peer, uint64_t serial, int16_t slot,
                                                         size_t room) {
    const Bounds bound = Effective(room);
    std::optional<Evicted> evicted;
    auto own = m_holders.find(peer);
    if (own != m_holders.end() && Reached(own->second.Size(), bound.perPeer)) {
        evicted = EvictFrom(own, Bound::PerPeer);
    } else if (Reached(m_held, bound.total) && !m_bySize.empty()) {
        const std::string& largest = *m_bySize.rbegin()->second;
        evicted = EvictFrom(m_holders.find(largest), Bound::Total);
    }
    own = m_holders.try_emplace(peer).first;
    Resize(own, own->second.Size() + 1);
    own->second.unproven.emplace(serial, slot);
    ++m_held;
    return evicted;
}

void PreLoginRoom::Proven(const std::string& peer, uint64_t serial) {
    const auto holder = m_holders.find(peer);
    if (holder == m_holders.end()) return;
    const auto link = holder->second.unproven.find(serial);
    if (link == holder->second.unproven.end()) return;
    holder->second.proven.emplace(*link);
    holder->second.unproven.erase(link);
}

void PreLoginRoom::Leave(const std::string& peer, uint64_t serial) {
    const auto holder = m_holders.find(peer);
    if (holder == m_holders.end()) return;
    Holder& links = holder->second;
    if (links.unproven.count(serial) == 0 && links.proven.count(serial) == 0) return;
    Resize(holder, links.Size() - 1);
    if (links.unproven.erase(serial) == 0) links.proven.erase(serial);
    --m_held;
    // A peer that holds nothing is forgotten: the table stays as small as the peers connected.
    if (links.Size() == 0) m_holders.erase(holder);
}

void PreLoginRoom::Clear() {
    m_bySize.clear();
    m_holders.clear();
    m_held = 0;
}

size_t PreLoginRoom::HeldBy(const std::string& peer) const {
    const auto holder = m_holders.find(peer);
    return holder == m_holders.end() ? 0 : holder->second.Size();
}

std::pair<uint64_t, int16_t> PreLoginRoom::FirstToGo(const Holder& holder) {
    return holder.unproven.empty() ? *holder.proven.begin() : *holder.unproven.begin();
}

PreLoginRoom::Evicted PreLoginRoom::EvictFrom(Holders::iterator holder, Bound bound) {
    const auto [serial, slot] = FirstToGo(holder->second);
    Evicted evicted{holder->first, serial, slot, bound};
    Leave(evicted.peer, serial);
    return evicted;
}

void PreLoginRoom::Resize(Holders::iterator holder, size_t newSize) {
    m_bySize.erase({holder->second.Size(), &holder->first});
    if (newSize != 0) m_bySize.insert({newSize, &holder->first});
}
