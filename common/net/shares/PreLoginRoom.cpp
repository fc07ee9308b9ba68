/*
 * Holds the waiting links by serial, by peer and by network, with a sorted set of network
 * standings beside them. Enter first demotes proven links that stayed silent, evicts at most one
 * link when a bound is met, then files the newcomer. Proven and Demote move a link between the two
 * kinds through Unfile and File, and Leave takes it out of the tables. Two deques keep times in
 * order and are expired from the front, which relies on callers passing a clock that does not go
 * back.
 */
#include "PreLoginRoom.h"

#include <algorithm>
#include <functional>

#include "PeerNetwork.h"

namespace {
size_t ScaledBound(size_t limit, size_t room, size_t divisor) {
    if (limit == 0) return 0;
    // At least 1, so that a tiny room still lets a link in: with limit 100 and divisor 4, room 40
    // gives 10 and room 3 gives 1.
    return std::min(limit, std::max<size_t>(1, room / divisor));
}

bool Reached(size_t held, size_t bound) { return bound != 0 && held >= bound; }
}  // namespace

// Sorts the network to evict from last. With equal sizes, one that has an unproven link sorts
// after one that has none, and then the smaller (older) first serial sorts later. The key's
// address only settles a full tie.
bool PreLoginRoom::Readiness::operator()(const Standing& a, const Standing& b) const {
    if (a.size != b.size) return a.size < b.size;
    if (a.unproven != b.unproven) return !a.unproven;
    if (a.first != b.first) return a.first > b.first;
    return std::less<const std::string*>()(a.network, b.network);
}

PreLoginRoom::Bounds PreLoginRoom::Effective(size_t room) const {
    return Bounds{ScaledBound(m_bounds.perPeer, room, RoomDivisor), ScaledBound(m_bounds.total, room, TotalRoomDivisor)};
}

bool PreLoginRoom::CoolingDown(const std::string& peer, size_t room, int64_t nowMs) {
    // Expired entries go first, so that finding the peer in the map below means its rest still
    // lasts.
    ForgetCooled(nowMs);
    if (m_coolingUntil.count(peer) == 0) return false;
    const Bounds bound = Effective(room);
    if (!Reached(m_links.size(), bound.total)) return false;
    // Past its own share a link takes its own peer's place, which it may.
    const auto own = m_peers.find(peer);
    return own == m_peers.end() || !Reached(own->second.Size(), bound.perPeer);
}

bool PreLoginRoom::HasPlace(size_t room, const MayGo& mayGo) const {
    return !Reached(m_links.size(), Effective(room).total) || FirstThatMayGo(mayGo).has_value();
}

std::optional<uint64_t> PreLoginRoom::FirstThatMayGo(const MayGo& mayGo) const {
    size_t looked = 0;
    for (auto standing = m_byReadiness.rbegin(); standing != m_byReadiness.rend(); ++standing) {
        const Links& links = m_networks.at(*standing->network);
        size_t ofNetwork = 0;
        for (const std::set<uint64_t>* kind : {&links.unproven, &links.proven}) {
            for (const uint64_t serial : *kind) {
                if (!mayGo || mayGo(m_links.at(serial).slot, serial)) return serial;
                if (++looked >= MostLooked) return std::nullopt;
                // A network whose links may not go uses up 32 looks at most, so the search reaches
                // at least 8 networks before the 256 in all are spent, if there are that many.
                if (++ofNetwork >= LookedPerNetwork) break;
            }
            if (ofNetwork >= LookedPerNetwork) break;
        }
    }
    return std::nullopt;
}

std::optional<PreLoginRoom::Evicted> PreLoginRoom::Enter(const std::string& peer, uint64_t serial, int32_t slot,
                                                         size_t room, int64_t nowMs, const MayGo& mayGo) {
    // Must come before the choice below: a proven link whose greeting is overdue has to count as
    // unproven when the first to go is picked.
    Demote(nowMs);
    const Bounds bound = Effective(room);
    std::optional<Evicted> evicted;
    const auto own = m_peers.find(peer);
    // The peer's own share is tested before the total, so a peer at its share trades its own link
    // even in a full room. MayGo is not asked here, and no cool-down starts.
    if (own != m_peers.end() && Reached(own->second.Size(), bound.perPeer)) {
        evicted = Evict(own->second.FirstToGo(), Bound::PerPeer);
    } else if (Reached(m_links.size(), bound.total)) {
        if (const std::optional<uint64_t> first = FirstThatMayGo(mayGo)) {
            evicted = Evict(*first, Bound::Total);
            CoolDown(evicted->peer, nowMs);
        }
    }
    Link link{peer, PeerNetwork::Of(peer), slot};
    // Filed before the move below empties the link's strings.
    File(serial, link);
    m_links.emplace(serial, std::move(link));
    return evicted;
}

void PreLoginRoom::Proven(uint64_t serial, int64_t nowMs) {
    Demote(nowMs);
    const auto link = m_links.find(serial);
    if (link == m_links.end() || link->second.proven) return;
    // Unfile picks the set by the link's proven flag, so it has to run before the flag changes;
    // the other way round the serial would stay behind in the unproven set.
    Unfile(serial, link->second);
    link->second.proven = true;
    File(serial, link->second);
    if (!link->second.spoke) m_awaitingGreeting.emplace_back(nowMs, serial);
}

void PreLoginRoom::Spoke(uint64_t serial) {
    const auto link = m_links.find(serial);
    if (link != m_links.end()) link->second.spoke = true;
}

void PreLoginRoom::Leave(uint64_t serial) {
    const auto link = m_links.find(serial);
    if (link == m_links.end()) return;
    Unfile(serial, link->second);
    m_links.erase(link);
}

void PreLoginRoom::Clear() {
    m_byReadiness.clear();
    m_links.clear();
    m_peers.clear();
    m_networks.clear();
    m_awaitingGreeting.clear();
    m_coolingUntil.clear();
    m_coolingOrder.clear();
}

void PreLoginRoom::File(uint64_t serial, const Link& link) {
    Links& own = m_peers[link.peer];
    (link.proven ? own.proven : own.unproven).insert(serial);
    const auto network = m_networks.try_emplace(link.network).first;
    // The standing is a key computed from the network's links, so the old one is erased before
    // they change; afterwards it could no longer be found. A network just added has no standing
    // yet, and FirstToGo must not be called on its empty sets.
    if (network->second.Size() != 0) m_byReadiness.erase(StandingOf(network));
    (link.proven ? network->second.proven : network->second.unproven).insert(serial);
    m_byReadiness.insert(StandingOf(network));
}

void PreLoginRoom::Unfile(uint64_t serial, const Link& link) {
    // A holder that holds nothing is forgotten: the tables stay as small as the peers connected.
    const auto own = m_peers.find(link.peer);
    if (own != m_peers.end()) {
        (link.proven ? own->second.proven : own->second.unproven).erase(serial);
        if (own->second.Size() == 0) m_peers.erase(own);
    }
    const auto network = m_networks.find(link.network);
    if (network == m_networks.end()) return;
    m_byReadiness.erase(StandingOf(network));
    (link.proven ? network->second.proven : network->second.unproven).erase(serial);
    // Erasing the network is possible only because its standing, which points at the network's
    // key, has already left the set.
    if (network->second.Size() == 0) m_networks.erase(network);
    else m_byReadiness.insert(StandingOf(network));
}

PreLoginRoom::Standing PreLoginRoom::StandingOf(Holders::iterator network) {
    const Links& links = network->second;
    // The pointer to the key stays valid when the table rehashes, as unordered_map does not move
    // its elements.
    return Standing{links.Size(), !links.unproven.empty(), links.FirstToGo(), &network->first};
}

PreLoginRoom::Evicted PreLoginRoom::Evict(uint64_t serial, Bound bound) {
    const Link& link = m_links.at(serial);
    // Copied out first, because Leave destroys the link that the reference names.
    Evicted evicted{link.peer, serial, link.slot, bound};
    Leave(serial);
    return evicted;
}

void PreLoginRoom::Demote(int64_t nowMs) {
    // Links were queued in the order they were proven, so the first one still within GreetingMs
    // ends the search.
    while (!m_awaitingGreeting.empty() && nowMs - m_awaitingGreeting.front().first >= GreetingMs) {
        const uint64_t serial = m_awaitingGreeting.front().second;
        m_awaitingGreeting.pop_front();
        const auto link = m_links.find(serial);
        // The queue is not cleaned when a link leaves or speaks; its entry is dropped here when
        // its time comes.
        if (link == m_links.end() || !link->second.proven || link->second.spoke) continue;
        Unfile(serial, link->second);
        link->second.proven = false;
        File(serial, link->second);
    }
}

void PreLoginRoom::CoolDown(const std::string& peer, int64_t nowMs) {
    const int64_t until = nowMs + CoolDownMs;
    m_coolingUntil[peer] = until;
    m_coolingOrder.emplace_back(until, peer);
    if (m_coolingOrder.size() <= MostCooling) return;
    const auto& [oldestUntil, oldest] = m_coolingOrder.front();
    const auto cooling = m_coolingUntil.find(oldest);
    // A peer evicted again has a later time in the map than in its older queue entry. With entries
    // for 1500 and 1800, dropping the first must leave the map's 1800 in force.
    if (cooling != m_coolingUntil.end() && cooling->second == oldestUntil) m_coolingUntil.erase(cooling);
    m_coolingOrder.pop_front();
}

void PreLoginRoom::ForgetCooled(int64_t nowMs) {
    while (!m_coolingOrder.empty() && m_coolingOrder.front().first <= nowMs) {
        const auto& [until, peer] = m_coolingOrder.front();
        const auto cooling = m_coolingUntil.find(peer);
        if (cooling != m_coolingUntil.end() && cooling->second == until) m_coolingUntil.erase(cooling);
        // Popped last, since until and peer refer into the front entry.
        m_coolingOrder.pop_front();
    }
}
