#pragma once
// The 0-based growable list whose elements are values of any kind (Variant):
// the parameter lists of protocol messages, queues of pending work and lists
// of record objects. Each element keeps its kind; objects are held by
// reference and shared with every other holder, values are copied.
// Storage grows as VectorStorage.h describes.
//
// Reading beyond the end does not fail: Item reports the error under
// "VariantVector.Item" and yields Empty, so a handler that reads a parameter a
// short message lacks sees an empty parameter and an error entry in the log.
// The other trapped members report under "VariantVector.<member>" and return
// normally; SetItem raises error 9 to the caller for a bad position.

#include <cstdint>

#include "Variant.h"
#include "VectorStorage.h"

class VariantVector {
public:
    // The element at Index (the object reference for an object, else a copy);
    // outside 0 to Count - 1 an error report and Empty.
    Variant Item(int32_t Index) const;
    Variant operator[](int32_t Index) const { return Item(Index); }
    // Stores a copy of the value, or the object reference; error 9 outside 0 to Count - 1.
    void SetItem(int32_t Index, const Variant& NewValue);

    void Clear();
    // Removes the element at Index (ignored outside 0 to Count - 1); later elements move down.
    void Remove(int32_t Index);
    int32_t Count() const { return m_storage.Count(); }
    // Last position of the storage, -1 when none is reserved.
    int32_t HighestReserved() const { return m_storage.HighestReserved(); }

    // Appends Value (no duplicate check) and returns its position; -1 after a reported failure.
    int32_t Add(const Variant& Value);
    void Reverse();
    bool Contains(const Variant& Value) const;
    // First position from StartPos on whose element matches Value by
    // Variant::Equals, or -1.
    int32_t Find(int32_t StartPos, const Variant& Value) const;
    // Removes every matching element.
    void RemoveValue(const Variant& Value);

    // The same elements in the same order; objects are shared.
    VariantVector Copy() const;
    // Each element replaced by its object's Clone. An element that is not an
    // object, or whose object cannot clone, is reported and ends the copy:
    // the list built so far is returned.
    VariantVector DeepClone() const;
    // Adds each element of sv in order, as Add does.
    void Append(const VariantVector& sv);

private:
    VectorStorage<Variant> m_storage;
};
