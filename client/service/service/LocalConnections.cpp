/*
 * Keeps one entry per occupied slot and finds connections by slot, generation, user or login time.
 * Accept gives the slot its generation, Attach adds the object later, and Release or Clear takes
 * both away. A connection object may call back into the table while it ends, so the changing
 * methods first bring the table into its new state and let the object go afterwards.
 */
#include "LocalConnections.h"

#include <algorithm>
#include <utility>

#include "ClientConn.h"
#include "LocalLink.h"

void LocalConnections::Accept(int32_t slot) {
    Entry accepted;
    // Incremented before use, so the first connection gets 1, and 0 never names an accepted one.
    accepted.Generation = ++m_lastGeneration;
    // A slot is released before it accepts again; an object still here
    // would belong to an earlier connection.
    std::swap(m_entries[slot], accepted);
}

void LocalConnections::Attach(int32_t slot, std::shared_ptr<ClientConn> connection) {
    const auto found = m_entries.find(slot);
    if (found == m_entries.end()) {
        Accept(slot);
        // Accept has just made the entry, so the index finds it with its new generation.
        m_entries[slot].Connection = std::move(connection);
        return;
    }
    // The generation stays the one given at Accept, so texts handed out before the object was
    // attached still match.
    found->second.Connection = std::move(connection);
}

void LocalConnections::Release(int32_t slot) {
    const auto found = m_entries.find(slot);
    if (found == m_entries.end()) return;
    // The table is consistent before the object's end runs.
    const std::shared_ptr<ClientConn> released = std::move(found->second.Connection);
    // The local pointer still holds the object here; it lets go when the function returns, after
    // the entry has left the table.
    m_entries.erase(found);
}

void LocalConnections::Clear() {
    std::map<int32_t, Entry> released;
    // The table is empty before the first object ends, so a lookup made from such an end finds no
    // half-cleared entries.
    released.swap(m_entries);
    for (auto& [slot, entry] : released) entry.Connection.reset();
}

const LocalConnections::Entry* LocalConnections::EntryOf(int32_t slot) const {
    const auto found = m_entries.find(slot);
    return found == m_entries.end() ? nullptr : &found->second;
}

std::shared_ptr<ClientConn> LocalConnections::Find(int32_t slot) const {
    const Entry* entry = EntryOf(slot);
    return entry ? entry->Connection : nullptr;
}

std::shared_ptr<ClientConn> LocalConnections::FindOfGeneration(int32_t slot, const std::string& generation) const {
    const Entry* entry = EntryOf(slot);
    // If slot 3 was "g7" and has been taken again as "g8", a late reply naming "g7" gets null
    // here.
    if (!entry || !entry->Connection || generation.empty() || generation != GenerationText(slot)) return nullptr;
    return entry->Connection;
}

std::string LocalConnections::GenerationText(int32_t slot) const {
    const Entry* entry = EntryOf(slot);
    return entry ? "g" + std::to_string(entry->Generation) : std::string();
}

std::shared_ptr<ClientConn> LocalConnections::FindHelperOf(const std::string& username) const {
    for (const auto& [slot, entry] : m_entries) {
        const std::shared_ptr<ClientConn>& connection = entry.Connection;
        if (connection && connection->Username() == username &&
            std::string(connection->RemoteType()) == LocalLink::RemoteTypeHelper)
            return connection;
    }
    return nullptr;
}

std::vector<std::shared_ptr<ClientConn>> LocalConnections::LoggedInNewestFirst() const {
    std::vector<std::shared_ptr<ClientConn>> loggedIn;
    for (const auto& [slot, entry] : m_entries)
        if (entry.Connection && !entry.Connection->Username().empty()) loggedIn.push_back(entry.Connection);
    // The list was filled in slot order, and the stable sort keeps that order among equal ticks.
    std::stable_sort(loggedIn.begin(), loggedIn.end(),
                     [](const auto& a, const auto& b) { return a->ConnectedTick() > b->ConnectedTick(); });
    return loggedIn;
}

void LocalConnections::ForEach(const std::function<void(const std::shared_ptr<ClientConn>&)>& visit) const {
    std::vector<std::pair<int32_t, uint64_t>> keys;
    keys.reserve(m_entries.size());
    // Keys are copied instead of iterating over the map, because a visit may erase entries and
    // invalidate the iterator.
    for (const auto& [slot, entry] : m_entries) keys.emplace_back(slot, entry.Generation);
    for (const auto& [slot, generation] : keys) {
        const Entry* entry = EntryOf(slot);
        // If a visit releases slot 2 with generation 5 and a new connection takes it as 6, the key
        // (2, 5) no longer matches and the newcomer is not visited in this walk.
        if (!entry || entry->Generation != generation || !entry->Connection) continue;
        const std::shared_ptr<ClientConn> connection = entry->Connection;  // a visit may release it
        visit(connection);
    }
}
