#pragma once
// The growable, 0-based list of signed 32-bit integers that carries identifier
// lists through the system. Besides the list operations it has a delimited
// decimal text form (stored in database fields, sent in messages: "2,7,8") and
// the set operations that the access rules and the distribution decision use.
// Storage grows as VectorStorage.h describes.
//
// A LongVector is a value: copying it copies the values. Members report their
// failures to the central handler under "LongVector.<member>"; ToString, Find,
// FromString, RemoveLong and Append also pass them on to the caller.

#include <cstdint>
#include <string>

#include "VectorStorage.h"

class LongVector {
public:
    LongVector Clone() const;
    // Adds each value of vecToAdd as Add does (reports and returns on failure).
    void AddAll(const LongVector& vecToAdd, bool AllowDupes = true);

    // The value at Index; error 9 outside 0 to Count - 1, raised to the caller.
    int32_t Item(int32_t Index) const;
    void SetItem(int32_t Index, int32_t NewValue);
    int32_t& operator[](int32_t Index);
    int32_t operator[](int32_t Index) const { return Item(Index); }

    void Clear();
    // Removes the value at Index (ignored outside 0 to Count - 1); later values move down.
    void Remove(int32_t Index);
    int32_t Count() const { return m_storage.Count(); }
    // Last position of the storage, -1 when none is reserved.
    int32_t HighestReserved() const { return m_storage.HighestReserved(); }

    // Appends NewValue; with AllowDupes false nothing happens when it is present.
    void Add(int32_t NewValue, bool AllowDupes = true);
    // Ascending by signed value.
    void Sort();
    void Reverse();

    // The values in decimal joined with Delimiter; "" for an empty list.
    std::string ToString(const std::string& Delimiter) const;
    bool Contains(int32_t Value) const;
    // First position from StartPos on that holds Value, or -1.
    int32_t Find(int32_t StartPos, int32_t Value) const;
    // Replaces the content by the numbers of Text split at the one-character
    // Delimiter as StringVector::FromString splits. An empty Text gives an
    // empty list. Each piece is a decimal integer with an optional sign and
    // optional surrounding blanks; an empty or other piece is error 13 (type
    // mismatch), a number beyond 32 bits error 6 (overflow): the list then
    // holds one position per piece, 0 from the bad piece on.
    void FromString(const std::string& Text, const std::string& Delimiter);
    // Removes every occurrence of Value.
    void RemoveLong(int32_t Value);

    LongVector Copy() const;
    void Append(const LongVector& lv, bool AllowDupes = true);

    // Set operations; this list is never changed. On a reported failure they
    // return an empty list (Equals false).
    // The other list (its order and duplicates kept), then this list's values it lacks, each once.
    LongVector Union(const LongVector& vecOther) const;
    // This list's values that the other contains, in this list's order, each once.
    LongVector Intersection(const LongVector& vecOther) const;
    // This list without every occurrence of each value of the other; order and duplicates kept.
    LongVector Subtract(const LongVector& vecOther) const;
    // Same count and the same value at every position.
    bool Equals(const LongVector& vecOther) const;

private:
    void QuicksortLong();
    void AddValue(int32_t NewValue, bool AllowDupes);

    VectorStorage<int32_t> m_storage;
};
