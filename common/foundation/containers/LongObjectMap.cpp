/*
 * Keeps objects under 32-bit keys in a vector of slots that is searched from the front. Removing
 * an entry only frees its slot, and Update fills the first free slot before it lets the vector
 * grow. The index-based methods count used slots in vector order, so an index may mean another
 * entry after a Remove or Update.
 */
#include "LongObjectMap.h"

#include "GlobalsErrors.h"
#include "RuntimeError.h"
#include "Variant.h"

LongObjectMap::LongObjectMap() = default;

void LongObjectMap::Clear() {
    // Swapping first leaves the map already empty while the old objects are being released.
    std::vector<Slot> released;
    m_slots.swap(released);
    // The old slots, and with them the objects, go when this returns.
}

int32_t LongObjectMap::Count() const {
    int32_t count = 0;
    for (const Slot& slot : m_slots) count += slot.inUse ? 1 : 0;
    return count;
}

int32_t LongObjectMap::Size() const {
    try {
        return Count();
    } catch (...) {
        Globals::HandleError("LongObjectMap.Size");
    }
    return 0;
}

void LongObjectMap::Update(int32_t Key, ObjectRef Item) {
    try {
        for (Slot& slot : m_slots) {
            if (slot.inUse && slot.key == Key) {
                slot.object.swap(Item);  // the previous object goes with Item when this returns
                return;
            }
        }
        // The first free slots are made only now: the service holds a map per
        // user process, and most of them never hold an entry.
        if (m_slots.empty()) m_slots.resize(InitialSlots);
        // Reusing the first gap means order is not insertion order: with 5, 6, 7, removing 6 and
        // adding 9 gives 5, 9, 7.
        for (Slot& slot : m_slots) {
            if (!slot.inUse) {
                slot.key = Key;
                slot.object = std::move(Item);
                slot.inUse = true;
                return;
            }
        }
        m_slots.push_back(Slot{std::move(Item), Key, true});
    } catch (...) {
        Globals::HandleError("LongObjectMap.Update", true);
    }
}

bool LongObjectMap::Remove(int32_t Key) {
    try {
        for (Slot& slot : m_slots) {
            if (slot.inUse && slot.key == Key) {
                // Held locally so that the slot is already free when this reference is dropped on
                // return.
                const ObjectRef released = std::move(slot.object);
                slot.object.reset();
                slot.key = 0;
                slot.inUse = false;
                return true;
            }
        }
    } catch (...) {
        Globals::HandleError("LongObjectMap.Remove");
    }
    return false;
}

ObjectRef LongObjectMap::Item(int32_t Key) const {
    try {
        for (const Slot& slot : m_slots) {
            if (slot.inUse && slot.key == Key) return slot.object;
        }
    } catch (...) {
        Globals::HandleError("LongObjectMap.Item");
    }
    return {};
}

std::vector<ObjectRef> LongObjectMap::Objects() const {
    std::vector<ObjectRef> objects;
    for (const Slot& slot : m_slots)
        if (slot.inUse) objects.push_back(slot.object);
    return objects;
}

// Turns an entry index into a slot position, raising under the caller's source name when the index
// is negative or not below Count().
size_t LongObjectMap::SlotOfEntry(int32_t Index, const char* source) const {
    if (Index >= 0) {
        int32_t seen = 0;
        for (size_t i = 0; i < m_slots.size(); ++i) {
            // The count advances on used slots only: with used, free, used, index 1 gives slot 2.
            if (m_slots[i].inUse && seen++ == Index) return i;
        }
    }
    RuntimeError::Raise(RuntimeError::SubscriptOutOfRange, source);
}

std::string LongObjectMap::Keys(int32_t Index) const {
    return std::to_string(m_slots[SlotOfEntry(Index, "LongObjectMap.Keys")].key);
}

ObjectRef LongObjectMap::Items(int32_t Index) const { return m_slots[SlotOfEntry(Index, "LongObjectMap.Items")].object; }

void LongObjectMap::SetKeys(int32_t Index, const std::string& NewValue) {
    const size_t at = SlotOfEntry(Index, "LongObjectMap.Keys");
    m_slots[at].key = Variant(NewValue).ToLong();
}

void LongObjectMap::SetItems(int32_t Index, ObjectRef NewValue) {
    const size_t at = SlotOfEntry(Index, "LongObjectMap.Items");
    // The previous object leaves with NewValue, after the slot holds the new one.
    m_slots[at].object.swap(NewValue);
}
