#pragma once
// A map from signed 32-bit keys (connection, child and instance numbers) to
// shared objects: the tables of connections, user-side processes and running
// frontend instances, which are enumerated to send to every member.
//
// The map is a table of slots searched linearly from position 0; there is no
// hashing or ordering by key. A new map, and Clear, start with 11 free slots;
// the table grows by one slot when an entry is added and no slot is free, and
// never shrinks except through Clear. Free slots are reused, lowest first.
// The first 11 free slots take no memory until the first entry comes (an
// empty map costs no more than an empty vector).
// At most one slot in use holds a given key.
//
// Enumerate as: for i from 0 to Count() - 1, take Items(i) (and Keys(i)); the
// entries come in slot order. An entry may hold no object.
//
// The map holds a reference to each object: objects live at least as long as
// their entries. An object released by Remove, Clear or a replacing Update
// ends only after the map is consistent again, so its destructor may use the map.

#include <cstdint>
#include <string>
#include <vector>

#include "QAVObject.h"

class LongObjectMap {
public:
    LongObjectMap();

    // Releases every object; back to 11 free slots.
    void Clear();
    // Number of entries in use.
    int32_t Count() const;
    // The same as Count (reports a failure and answers 0).
    int32_t Size() const;
    // Inserts or replaces the entry for Key (reports a failure and raises it again).
    void Update(int32_t Key, ObjectRef Item);
    // Removes the entry for Key; false when there is none.
    bool Remove(int32_t Key);
    void SetItem(int32_t Key, ObjectRef Item) { Update(Key, std::move(Item)); }
    // The object of the entry for Key; none when there is no entry.
    ObjectRef Item(int32_t Key) const;

    // Positional access to the entries in use, 0 to Count() - 1; anything
    // else is error 9, raised to the caller.
    // The key of entry Index as decimal text.
    std::string Keys(int32_t Index) const;
    ObjectRef Items(int32_t Index) const;
    // Sets the key of entry Index to the number in the text (error 13 when it is none).
    void SetKeys(int32_t Index, const std::string& NewValue);
    void SetItems(int32_t Index, ObjectRef NewValue);

    // The objects of the entries in use, in slot order: a walk over the whole
    // map in one pass (each Items call searches from slot 0 again).
    std::vector<ObjectRef> Objects() const;

    // Number of slots in the table, free ones included.
    int32_t SlotCount() const {
        return m_slots.empty() ? InitialSlots : static_cast<int32_t>(m_slots.size());
    }

private:
    // The fields of a slot are key, object and in-use mark; the object comes
    // first in memory so that a slot takes 24 bytes rather than 32.
    struct Slot {
        ObjectRef object;
        int32_t key = 0;
        bool inUse = false;
    };
    static constexpr int InitialSlots = 11;

    // The slot of the (Index + 1)-th entry in use.
    size_t SlotOfEntry(int32_t Index, const char* source) const;

    std::vector<Slot> m_slots;
};
