#pragma once
// The table of the local peers: one entry for each slot of the local server
// that holds an accepted connection, with the connection's generation and,
// once its "HELLO" is accepted, its connection object (ClientConnUI or
// ClientConnHelper).
//
// A generation is given once per accepted connection for the life of the
// service; a reply that names a slot's generation ("g" + the number) reaches
// the slot only while the slot still holds that connection, never a newer
// process that took the same slot.
//
// Invariants: a slot has at most one entry; an entry is made when its slot
// accepts a connection and goes when the slot is released, and the object
// goes with it (its end reports the connection's end to the server), so a
// later connection in the same slot never finds an earlier one's object;
// generations only grow. The table is changed only through Accept, Attach,
// Release and Clear.
//
// Callers reach a connection by its slot, by its slot and generation, or by
// its user, and walk the table with ForEach, which looks each connection up
// again by its key just before visiting it: a connection that ended during an
// earlier visit is not visited.
//
// Owns: the entries and, through them, the connection objects. Shares: each
// object with whoever is handling one of its messages.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ClientConn;

class LocalConnections {
public:
    // The slot has accepted a connection: a new generation, no object yet.
    void Accept(int32_t slot);
    // The slot's connection object after its "HELLO" (a slot that was never
    // accepted gets a generation too).
    void Attach(int32_t slot, std::shared_ptr<ClientConn> connection);
    // The slot is released; its object goes once no caller still holds it.
    void Release(int32_t slot);
    // Every slot is released (the local server has gone), in slot order.
    void Clear();

    // The slot's connection object; none for a free slot or before "HELLO".
    std::shared_ptr<ClientConn> Find(int32_t slot) const;
    // The slot's object while the slot holds the connection of that
    // generation text; none for an empty text or another generation.
    std::shared_ptr<ClientConn> FindOfGeneration(int32_t slot, const std::string& generation) const;
    // "g" + the slot's generation; "" for a free slot.
    std::string GenerationText(int32_t slot) const;
    // The helper in the lowest slot whose user is exactly this one (letter
    // case counts), logged in or not; none.
    std::shared_ptr<ClientConn> FindHelperOf(const std::string& username) const;
    // The logged-in connections, the newest login first (slot order among
    // logins of the same moment).
    std::vector<std::shared_ptr<ClientConn>> LoggedInNewestFirst() const;

    // Visits every connection object in slot order (see above).
    void ForEach(const std::function<void(const std::shared_ptr<ClientConn>&)>& visit) const;
    // The same for the objects of one kind (ClientConnUI, ClientConnHelper).
    template <class Kind>
    void ForEachOf(const std::function<void(const std::shared_ptr<Kind>&)>& visit) const {
        ForEach([&visit](const std::shared_ptr<ClientConn>& connection) {
            if (const auto ofKind = std::dynamic_pointer_cast<Kind>(connection)) visit(ofKind);
        });
    }

private:
    struct Entry {
        uint64_t Generation = 0;
        std::shared_ptr<ClientConn> Connection;
    };

    const Entry* EntryOf(int32_t slot) const;

    std::map<int32_t, Entry> m_entries;
    uint64_t m_lastGeneration = 0;
};
